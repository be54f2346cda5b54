/*
 * SSE coding kernels: Huffman coding of quantised blocks, the count of 0xFF bytes in the coded
 * words, and byte stuffing. huffmanEncodeBlocks hands BatchOps to the shared batched encoder.
 * loadZigzag packs a block into signed bytes in zig-zag order when every AC magnitude is below 128
 * and returns false otherwise, and fullRangeMask gives the 16-bit non-zero map. The prepare
 * functions turn up to 32 entries of a SymbolBatch into symbols, extra bits and code lengths, and
 * return how many symbols one append can take. stuffBytes walks the words from the end, carrying a
 * byte shift from chunk to chunk.
 */
#include "Kernels/BatchedHuffmanCoder.h"
#include "Kernels/KernelEntries.h"
#include "Kernels/Stuffing.h"
#include "Kernels/ZigzagBitMasks.h"

#include <immintrin.h>

namespace Jpeg::Sse {

namespace {

// Mask sets of the eight chunks of 8 natural positions.
constexpr ZigzagBitMasks<8> zigzagBitMasks = makeZigzagBitMasks<8>();

// The OR of the eight 16-bit lanes: the two 64-bit halves, then the word
// folded by 32 and by 16 bits.
inline std::uint16_t orFold16(__m128i v)
{
    std::uint64_t folded = std::uint64_t(_mm_cvtsi128_si64(v)) | std::uint64_t(_mm_extract_epi64(v, 1));
    folded |= folded >> 32;
    folded |= folded >> 16;
    return std::uint16_t(folded);
}

// The non-zero map of a block (bit z - 1 for zig-zag position z) and its
// coded values (v, or v - 1 when negative) in natural order.
std::uint64_t nonZeroMap(const std::int16_t *block, std::int16_t *coded)
{
    // words[w] gathers the mask bits for output bits 16w..16w + 15 across eight 16-bit lanes;
    // orFold16 merges the lanes at the end.
    const __m128i zero = _mm_setzero_si128();
    __m128i words[4] = {zero, zero, zero, zero};
    for (int c = 0; c < 8; ++c) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * c));
        // Adding the sign (0 or -1) gives the coded form, v - 1 for negatives; the DC lane is
        // coded too.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coded + 8 * c), _mm_add_epi16(chunk, _mm_srai_epi16(chunk, 15)));
        const __m128i isZero = _mm_cmpeq_epi16(chunk, zero);
        const auto *masks = reinterpret_cast<const __m128i *>(zigzagBitMasks.lanes[c]);
        for (int w = 0; w < 4; ++w)
            words[w] = _mm_or_si128(words[w], _mm_andnot_si128(isZero, _mm_load_si128(masks + w)));
    }
    return std::uint64_t(orFold16(words[0])) | (std::uint64_t(orFold16(words[1])) << 16)
        | (std::uint64_t(orFold16(words[2])) << 32) | (std::uint64_t(orFold16(words[3])) << 48);
}

// Natural indices of zig-zag positions 1..63, then the DC's (cleared).
alignas(16) const std::uint8_t zigzagGather[64] = {
    1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41,
    34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30,
    37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 0};

inline __m128i load128(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
inline void store128(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// source[index] for 16 byte indices, one shuffle per 16-byte quarter.
template <int FirstQuarter>
inline __m128i lookupBytes(const __m128i *quarters, __m128i indices)
{
    // pshufb reads only the low four bits of each index, so bits 4 and 5 choose the quarter. Each
    // quarter is shuffled in full and kept only in lanes whose index falls in it: index 37 (0x25)
    // takes byte 5 of quarter 2, which is source[37]. Quarters below FirstQuarter are not read, so
    // indices into them yield 0.
    const __m128i high = _mm_and_si128(indices, _mm_set1_epi8(0x30));
    __m128i result = _mm_setzero_si128();
    for (int q = FirstQuarter; q < 4; ++q) {
        const __m128i chosen = _mm_cmpeq_epi8(high, _mm_set1_epi8(char(q << 4)));
        result = _mm_or_si128(result, _mm_and_si128(_mm_shuffle_epi8(quarters[q], indices), chosen));
    }
    return result;
}

// One half (16 lanes from `offset`) of a batch; returns the symbols per
// append it allows.
template <int FirstQuarter>
int prepareHalf(const HuffmanCodeTable &ac, SymbolBatch &batch, const __m128i *quarters, int offset)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i value = lookupBytes<FirstQuarter>(quarters, load128(batch.indices + offset));
    // Negatives are coded as v - 1, so flipping every bit of a negative byte gives |v|: -3 is
    // coded as 0xFC, and 0xFC ^ 0xFF = 3.
    const __m128i magnitude = _mm_xor_si128(value, _mm_cmpgt_epi8(zero, value));
    const __m128i low = _mm_and_si128(magnitude, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(magnitude, 4), nibble);
    // size is the bit length of the magnitude: 4 plus the high nibble's length when that nibble is
    // non-zero, else the low nibble's length. For 37 (0x25) the high nibble 2 gives 6.
    const __m128i sizeFromHigh = _mm_setr_epi8(4, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8);
    const __m128i sizeFromLow = _mm_setr_epi8(0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4);
    const __m128i size = _mm_blendv_epi8(_mm_shuffle_epi8(sizeFromHigh, high), _mm_shuffle_epi8(sizeFromLow, low),
                                         _mm_cmpeq_epi8(high, zero));
    // Has the low size bits set; OR-ing the two lookups works because the high-nibble mask already
    // covers all four low bits. For 37 it is 0x07 | 0x3F = 0x3F; for -3 (0xFC) it is 0x03, leaving
    // extra bits 00.
    const __m128i extraMask = _mm_or_si128(
        _mm_shuffle_epi8(_mm_setr_epi8(0, 1, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15), low),
        _mm_shuffle_epi8(_mm_setr_epi8(0, 0x1F, 0x3F, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, -1, -1, -1, -1, -1, -1, -1, -1),
                         high));
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Lanes at or past the batch count are zeroed in every output stored below.
    const __m128i valid = _mm_cmpgt_epi8(_mm_set1_epi8(char(std::min(16, batch.count - offset))), lane);

    const __m128i runs = _mm_and_si128(_mm_and_si128(load128(batch.runs + offset), nibble), valid);
    store128(batch.runs + offset, runs);
    // Runs were masked to a nibble, so the 16-bit shift by 4 cannot spill into the next byte and
    // acts as a byte shift.
    store128(batch.symbols + offset, _mm_or_si128(_mm_and_si128(size, valid), _mm_slli_epi16(runs, 4)));
    store128(batch.extraBits + offset, _mm_and_si128(_mm_and_si128(value, extraMask), valid));

    __m128i lengths = zero;
    // A signed byte's magnitude is at most 127, so size never exceeds 7. Each lane takes its
    // length from the table row for its size, indexed by run; lanes of size 0 get none here.
    for (int s = 1; s <= 7; ++s) {
        const __m128i row = _mm_shuffle_epi8(load128(ac.runLength[s - 1]), runs);
        lengths = _mm_or_si128(lengths, _mm_and_si128(row, _mm_cmpeq_epi8(size, _mm_set1_epi8(char(s)))));
    }
    lengths = _mm_and_si128(lengths, valid);
    // Even bytes hold the sum of lanes 2k and 2k + 1; odd bytes keep their own length.
    store128(batch.pairLengths + offset, _mm_add_epi8(lengths, _mm_srli_epi16(lengths, 8)));
    // Shifts within each 64-bit half by 8, 16 and 32 bits build suffix sums: byte j of sum8 holds
    // lanes j..7 of its half, so bytes 0 and 8 are the totals of the two groups of eight.
    const __m128i sum2 = _mm_add_epi8(lengths, _mm_srli_epi64(lengths, 8));
    const __m128i sum4 = _mm_add_epi8(sum2, _mm_srli_epi64(sum2, 16));
    const __m128i sum8 = _mm_add_epi8(sum4, _mm_srli_epi64(sum4, 32));
    store128(batch.groupLengths + offset, sum8);

    // Signed bytes: a group total of 128 or more always has a later sum of
    // 64..127 in its group, so the test cannot pass wrongly.
    const __m128i limit = _mm_set1_epi8(64);
    // Returns 8 when every byte of sum8, and so every group of eight, is below 64; 4 when the same
    // holds for sum4; otherwise 2.
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(limit, sum8)) == 0xFFFF)
        return 8;
    if (_mm_movemask_epi8(_mm_cmpgt_epi8(limit, sum4)) == 0xFFFF)
        return 4;
    return 2;
}

// A batch of 32 as two halves of 16; a half past the count stays as it is
// and the writers never reach it.
template <int FirstQuarter>
inline __attribute__((always_inline)) int prepareBatch(const HuffmanCodeTable &ac, SymbolBatch &batch,
                                                        const std::int8_t *source)
{
    __m128i quarters[4];
    // Only the quarters the lookups read are loaded; with FirstQuarter 2 that is source bytes
    // 32..63.
    for (int q = FirstQuarter; q < 4; ++q)
        quarters[q] = load128(source + 16 * q);
    const int first = prepareHalf<FirstQuarter>(ac, batch, quarters, 0);
    if (batch.count <= 16)
        return first;
    return std::min(first, prepareHalf<FirstQuarter>(ac, batch, quarters, 16));
}

struct BatchOps
{
    // Returns false, with zz and mask left unwritten, when any AC magnitude is 128 or more. The DC
    // lane is zeroed first so it never counts, and _mm_abs_epi16 leaves -32768 as 0x8000, so that
    // value fails the test too.
    static bool loadZigzag(const std::int16_t *block, std::int8_t *zz, std::uint64_t &mask)
    {
        __m128i v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = load128(block + 8 * k);
        v[0] = _mm_and_si128(v[0], _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
        __m128i any = _mm_abs_epi16(v[0]);
        for (int k = 1; k < 8; ++k)
            any = _mm_or_si128(any, _mm_abs_epi16(v[k]));
        if (!_mm_testz_si128(any, _mm_set1_epi16(std::int16_t(0xFF80))))
            return false;
        __m128i quarters[4];
        for (int q = 0; q < 4; ++q) {
            const __m128i a = v[2 * q], b = v[2 * q + 1];
            quarters[q] =
                _mm_packs_epi16(_mm_add_epi16(a, _mm_srai_epi16(a, 15)), _mm_add_epi16(b, _mm_srai_epi16(b, 15)));
        }
        const __m128i zero = _mm_setzero_si128();
        std::uint64_t zeros = 0;
        for (int k = 0; k < 4; ++k) {
            // Each pass gathers 16 zig-zag positions: bit k of mask is position k + 1, and byte 63
            // takes the cleared DC, so bit 63 is always clear. A coded byte is zero only when v
            // is, since negatives code to -2 or below.
            const __m128i ordered = lookupBytes<0>(quarters, load128(zigzagGather + 16 * k));
            store128(zz + 16 * k, ordered);
            zeros |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(ordered, zero)))) << (16 * k);
        }
        mask = ~zeros;
        return true;
    }

    static std::uint64_t fullRangeMask(const std::int16_t *block, std::int16_t *coded)
    {
        return nonZeroMap(block, coded);
    }

    // Pointers to the inline preparers, carried as members of the BatchOps policy.
    static constexpr auto prepareSymbolBatch = &prepareBatch<0>;
    static constexpr auto prepareUpperSymbolBatch = &prepareBatch<2>;
};

} // namespace

// Out-of-line entry points to the same two preparers.
int prepareSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source)
{
    return prepareBatch<0>(ac, batch, source);
}

int prepareUpperSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source)
{
    return prepareBatch<2>(ac, batch, source);
}

std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount, std::uint64_t *words,
                                 std::int64_t bitPosition, std::int64_t capacityWords)
{
    return encodeBlocksInBatches<BatchOps>(blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                                           bitPosition);
}

std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount)
{
    const std::int64_t wordCount = (bitCount + 63) / 64;
    // Pairs of words are scanned 16 bytes at a time, and an odd last word goes to
    // countMarkerWords: 130 bits are 3 words, one chunk plus word 2.
    const std::int64_t chunks = wordCount / 2;
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    std::int64_t count = 0;
    std::int64_t c = 0;
    while (c < chunks) {
        // Byte counters hold at most 255 matches before they are folded.
        const std::int64_t end = std::min(chunks, c + 255);
        __m128i counters = zero;
        for (; c < end; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 2 * c));
            // A matching byte compares to -1, so subtracting it adds one to that byte's counter.
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, ones));
        }
        // Summing absolute differences against zero adds up each 8-byte half of the counters into
        // one 64-bit value.
        const __m128i sums = _mm_sad_epu8(counters, zero);
        count += _mm_cvtsi128_si64(sums) + _mm_extract_epi64(sums, 1);
    }
    return count + countMarkerWords(words, 2 * chunks, wordCount);
}

void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount)
{
    auto *bytes = reinterpret_cast<std::uint8_t *>(words);
    const std::int64_t wordCount = stuffedWordCount(byteCount);
    const std::int64_t chunks = wordCount / 2;
    // The words past the last full pair are stuffed first, since they come first going backward;
    // the shift they return carries on to the paired chunks.
    std::int64_t shift = stuffWordsBackward(words + 2 * chunks, 8 * (wordCount - 2 * chunks), markerCount);
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i reverse = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    for (std::int64_t c = chunks - 1; c >= 0; --c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 2 * c));
        // A chunk with no 0xFF byte is stored whole at its shifted offset, each 64-bit word
        // byte-reversed so its most significant byte comes first. Otherwise each word goes through
        // stuffWordBackward, high word before low to keep the backward order.
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 16 * c + shift), _mm_shuffle_epi8(v, reverse));
            continue;
        }
        const std::uint64_t high = std::uint64_t(_mm_extract_epi64(v, 1));
        const std::uint64_t low = std::uint64_t(_mm_cvtsi128_si64(v));
        stuffWordBackward(bytes, high, 2 * c + 1, shift);
        stuffWordBackward(bytes, low, 2 * c, shift);
    }
}

} // namespace Jpeg::Sse
