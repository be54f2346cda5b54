#pragma once

// The 256-bit vector steps the encoder's kernels are written on. Included
// only by the files built with AVX2, which share their flags.

#include <immintrin.h>

#include <cstdint>

namespace Jpeg::Avx2 {

// Two results of a 16-bit multiply-add over the low and the high interleave
// of two vectors: `low` holds lanes 0-3 and 8-11, `high` lanes 4-7 and 12-15.
struct MaddPair
{
    __m256i low, high;
};

inline __m256i weightPair(int p, int q)
{
    return _mm256_set1_epi32(int((std::uint32_t(std::uint16_t(q)) << 16) | std::uint16_t(p)));
}

// p x + q y in 32 bits for the 16 lanes of x and y, in interleave order.
inline MaddPair maddPairs16(__m256i x, __m256i y, __m256i weights)
{
    return {_mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), weights),
            _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), weights)};
}

inline MaddPair maddPairs16(__m256i x, __m256i y, int p, int q) { return maddPairs16(x, y, weightPair(p, q)); }

// The upper 16 bits of each 32-bit value back in lane order (the pack
// within 128-bit halves undoes the interleave).
inline __m256i oddLanes16(__m256i a, __m256i b)
{
    return _mm256_packs_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
}

inline __m256i oddLanes16(MaddPair v) { return oddLanes16(v.low, v.high); }

inline __m256i descalePack18(__m256i a, __m256i b)
{
    return _mm256_packs_epi32(_mm256_srai_epi32(a, 18), _mm256_srai_epi32(b, 18));
}

inline __m256i descalePack18(MaddPair v) { return descalePack18(v.low, v.high); }

// 32768 v of 16 signed 16-bit lanes in the interleave order of a
// multiply-add, added to its results.
inline MaddPair addTimes32768(MaddPair sums, __m256i v, __m256i offset)
{
    const __m256i low = _mm256_slli_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16), 15);
    const __m256i high = _mm256_slli_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16), 15);
    return {_mm256_add_epi32(_mm256_add_epi32(sums.low, low), offset),
            _mm256_add_epi32(_mm256_add_epi32(sums.high, high), offset)};
}

// Fused chroma of 16 lanes of 2 x 2 channel sums (each 0..1020).
inline __m256i cbFused16(__m256i sr, __m256i sg, __m256i sb, int bias)
{
    return descalePack18(addTimes32768(maddPairs16(sr, sg, -11059, -21709), sb, _mm256_set1_epi32(131068 + bias)));
}

inline __m256i crFused16(__m256i sr, __m256i sg, __m256i sb, int bias)
{
    return descalePack18(addTimes32768(maddPairs16(sg, sb, -27439, -5329), sr, _mm256_set1_epi32(131068 + bias)));
}

// Per-pixel chroma terms of 16 lanes of channel values 0..255.
inline __m256i cbPerPixel16(__m256i r, __m256i g, __m256i b)
{
    return oddLanes16(addTimes32768(maddPairs16(r, g, -11059, -21709), b, _mm256_set1_epi32(32767)));
}

inline __m256i crPerPixel16(__m256i r, __m256i g, __m256i b)
{
    return oddLanes16(addTimes32768(maddPairs16(g, b, -27439, -5329), r, _mm256_set1_epi32(32767)));
}

// Level-shifted luma of 16 lanes: 38470 G does not fit a signed 16-bit
// weight, so G is weighed twice, 22086 with R and 16384 with B.
inline __m256i luma16(__m256i r, __m256i g, __m256i b)
{
    const MaddPair rg = maddPairs16(r, g, 19595, 22086);
    const MaddPair bg = maddPairs16(b, g, 7471, 16384);
    const __m256i offset = _mm256_set1_epi32(-8355841);
    return oddLanes16(_mm256_add_epi32(_mm256_add_epi32(rg.low, bg.low), offset),
                      _mm256_add_epi32(_mm256_add_epi32(rg.high, bg.high), offset));
}

// Cr of 8 lanes of 32-bit values: from 2 x 2 channel sums, and per pixel
// with a scalar added before the shift.
inline __m256i crFused32(__m256i sr, __m256i sg, __m256i sb, int bias)
{
    const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(sr, 15), _mm256_mullo_epi32(sg, _mm256_set1_epi32(-27439)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(sb, _mm256_set1_epi32(-5329)),
                                                                    _mm256_set1_epi32(131068 + bias))),
                             18);
}

inline __m256i crPerPixel32(__m256i r, __m256i g, __m256i b, int a)
{
    const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(r, 15), _mm256_mullo_epi32(g, _mm256_set1_epi32(-27439)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(-5329)),
                                                                    _mm256_set1_epi32(32767 + a))),
                             16);
}

// Lane 2i from x, lane 2i + 1 from lane 2i of y.
inline __m256i interleaveEven16(__m256i x, __m256i y) { return _mm256_blend_epi16(x, _mm256_slli_epi32(y, 16), 0xAA); }

// The low halves of a and b, and their high halves.
inline void swapHalves(__m256i a, __m256i b, __m256i *low, __m256i *high)
{
    *low = _mm256_permute2x128_si256(a, b, 0x20);
    *high = _mm256_permute2x128_si256(a, b, 0x31);
}

// The 32 bytes of eight pixels as four 8-byte values (the 64-bit lanes):
// bytes 0, 1, 2 and 3 of each pixel, in pixel order.
inline __m256i splitChannels(__m256i pixels)
{
    const __m256i byChannel = _mm256_shuffle_epi8(
        pixels, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6,
                                 10, 14, 3, 7, 11, 15));
    return _mm256_permutevar8x32_epi32(byChannel, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Eight bytes into eight 32-bit lanes, zero-extended.
inline __m256i widenBytes(const std::uint8_t *bytes)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes)));
}

// The 8 x 8 matrix of 32-bit values held in eight vectors, transposed in
// place.
inline void transpose8x8InPlace(__m256i r[8])
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // swapHalves of (u0, u4), (u1, u5), (u2, u6), (u3, u7), written out so
    // that the rows stay in registers.
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The same for eight vectors at eight separate addresses.
inline void transpose8x8InPlace(__m256i *r0, __m256i *r1, __m256i *r2, __m256i *r3, __m256i *r4, __m256i *r5,
                                __m256i *r6, __m256i *r7)
{
    __m256i *const rows[8] = {r0, r1, r2, r3, r4, r5, r6, r7};
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_si256(rows[i]);
    transpose8x8InPlace(r);
    for (int i = 0; i < 8; ++i)
        _mm256_storeu_si256(rows[i], r[i]);
}

// Byte 0 alone set ({0xFF, 0, 0, 0} as 64-bit lanes), and byte 31 alone
// (the top byte of the fourth lane): where a one-byte shift puts the byte
// that comes in and finds the byte that carries out.
inline __m256i lowByteMask() { return _mm256_set_epi64x(0, 0, 0, 0xFF); }
inline __m256i topByteMask() { return _mm256_set_epi64x(static_cast<long long>(0xFF00000000000000ull), 0, 0, 0); }

// The vector moved one byte towards higher addresses across all 32 bytes;
// byte 0 becomes 0, 0xFF, or byte 31 of the previous vector.
inline __m256i shiftInZero(__m256i v)
{
    // Zeros below the low half: byte 15 crosses into the high half.
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 15);
}

inline __m256i shiftInFF(__m256i v) { return _mm256_or_si256(shiftInZero(v), lowByteMask()); }

inline __m256i shiftInCarry(__m256i v, __m256i previous)
{
    // The fourth lane, now holding only byte 31, moves to the first and its
    // top byte to the bottom.
    const __m256i carried = _mm256_permute4x64_epi64(_mm256_and_si256(previous, topByteMask()), 0x03);
    return _mm256_or_si256(shiftInZero(v), _mm256_srli_epi64(carried, 56));
}

} // namespace Jpeg::Avx2
