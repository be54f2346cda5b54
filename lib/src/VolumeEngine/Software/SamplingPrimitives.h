#pragma once

// Fixed-point sampling shared by every software caller, so that slices,
// projections and frames compute bit-identical values. Positions carry 15
// fraction bits; voxels are addressed through per-axis byte-offset tables
// whose guard entries repeat the edge voxels.

#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

constexpr int32_t zqFixedOne = 32768;

// The tables of one ray in its axis order (minor 1, minor 2, major), each
// pointing at the entry of coordinate 0; flags bit 0, 1 or 2 tells which of
// the three is the volume's x axis.
struct ZqAxisTables
{
    const int64_t *offset[3];
    const int64_t *maskWords[3];
    int32_t flags;
};

enum ZqAxisTableFlag : int32_t {
    ZQ_MINOR1_IS_X = 1,
    ZQ_MINOR2_IS_X = 2,
    ZQ_MAJOR_IS_X = 4,
};

// The volume's (and the mask's, when given) tables picked in the order
// (minor 1, minor 2, major).
ZqAxisTables zqAxisTables(const ZqVolume *volume, const ZqMaskBricks *mask, int32_t minor1, int32_t minor2,
                          int32_t major);
// The same from a volume's offset tables and a mask's bit view (or null).
ZqAxisTables zqAxisTables(const int64_t *const offsets[3], const ZqMaskBitView *mask, int32_t minor1, int32_t minor2,
                          int32_t major);

inline int32_t zqFixedIndex(int32_t position) { return position >> 15; }
inline int32_t zqFixedFraction(int32_t position) { return position & 32767; }
inline int32_t zqFixedNearest(int32_t position) { return (position + 16384) >> 15; }
// Doubles become fixed point by scaling and truncating toward zero.
inline int32_t zqToFixed(double value) { return int32_t(value * 32768.0); }

inline int32_t zqStoredAt(const uint8_t *data, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c)
{
    return *reinterpret_cast<const uint16_t *>(data + t.offset[0][a] + t.offset[1][b] + t.offset[2][c]);
}

// The bit index of a voxel under the tables' mask addressing.
inline int64_t zqMaskBitIndexOf(const ZqAxisTables &t, int32_t a, int32_t b, int32_t c)
{
    const int32_t x = (t.flags & ZQ_MINOR1_IS_X) ? a : (t.flags & ZQ_MINOR2_IS_X) ? b : c;
    return 32 * (t.maskWords[0][a] + t.maskWords[1][b] + t.maskWords[2][c]) + (x & 31);
}

inline bool zqBitSet(const uint32_t *words, int64_t bit)
{
    return (words[bit >> 5] >> (bit & 31)) & 1u;
}

// The bit index of the voxel nearest to a fixed-point position; -1 without
// mask tables.
int64_t zqMaskBitIndex(const ZqAxisTables &t, int32_t a, int32_t b, int32_t c);
// Non-zero when that bit is set.
int32_t zqMaskBitAt(const uint32_t *words, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c);

// The eight terms of the trilinear form of the cell at voxel (a, b, c), each
// scaled so that the fractions' weights all carry 15 bits.
inline void zqTrilinearCoefficients(const uint8_t *data, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c,
                                    int64_t k[8])
{
    const int64_t v000 = zqStoredAt(data, t, a, b, c);
    const int64_t v100 = zqStoredAt(data, t, a + 1, b, c);
    const int64_t v010 = zqStoredAt(data, t, a, b + 1, c);
    const int64_t v110 = zqStoredAt(data, t, a + 1, b + 1, c);
    const int64_t v001 = zqStoredAt(data, t, a, b, c + 1);
    const int64_t v101 = zqStoredAt(data, t, a + 1, b, c + 1);
    const int64_t v011 = zqStoredAt(data, t, a, b + 1, c + 1);
    const int64_t v111 = zqStoredAt(data, t, a + 1, b + 1, c + 1);
    // Products, not shifts: the differences may be negative.
    constexpr int64_t bits15 = int64_t(1) << 15, bits30 = int64_t(1) << 30, bits45 = int64_t(1) << 45;
    const int64_t mixed = v110 + v000 - v010 - v100;
    k[0] = v000 * bits45;
    k[1] = (v100 - v000) * bits30;
    k[2] = (v010 - v000) * bits30;
    k[3] = mixed * bits15;
    k[4] = (v001 - v000) * bits30;
    k[5] = (v101 + v000 - v001 - v100) * bits15;
    k[6] = (v000 + v011 - v010 - v001) * bits15;
    k[7] = v111 + v001 - v011 - v101 - mixed;
}
// The value of those terms at 15-bit fractions o, m, n: the exact trilinear
// interpolation, rounded down once at the end.
inline int32_t zqTrilinearOfCoefficients(const int64_t k[8], int64_t o, int64_t m, int64_t n)
{
    return int32_t((m * (o * k[3] + k[2]) + k[0] + (o * k[5] + (o * k[7] + k[6]) * m + k[4]) * n + o * k[1]) >> 45);
}
// The exact trilinear value at fixed-point position (a, b, c), rounded down:
// the sample of the ray's ends and sub-steps.
inline int32_t zqTrilinearValue(const uint8_t *data, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c)
{
    int64_t k[8];
    zqTrilinearCoefficients(data, t, zqFixedIndex(a), zqFixedIndex(b), zqFixedIndex(c), k);
    return zqTrilinearOfCoefficients(k, zqFixedFraction(a), zqFixedFraction(b), zqFixedFraction(c));
}
// The bilinear value of four corners at fractions fa, fb; every bilinear
// sample goes through it, so hoisted loops stay bit-identical.
inline int32_t zqBilinearOfCorners(int64_t v00, int64_t v10, int64_t v01, int64_t v11, int32_t fa, int32_t fb)
{
    return int32_t(v00 + ((((v01 - v00) * 32768 + fa * (v11 + v00 - v10 - v01)) * fb + (v10 - v00) * fa * 32768) >> 30));
}
// The bilinear value in slice c at fractions fa, fb of voxel (a, b). Inline:
// every ray-march step takes one.
inline int32_t zqBilinearSample(const uint8_t *data, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c,
                                int32_t fa, int32_t fb)
{
    return zqBilinearOfCorners(zqStoredAt(data, t, a, b, c), zqStoredAt(data, t, a + 1, b, c),
                               zqStoredAt(data, t, a, b + 1, c), zqStoredAt(data, t, a + 1, b + 1, c), fa, fb);
}
// Linear steps along the first axis, then the second, then the third, at
// fixed-point positions, each rounded down: the sample of thin slices,
// sections and projections. Inline: thin slices take one per pixel.
inline int32_t zqTrilinearSample(const uint8_t *data, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c)
{
    const int32_t ia = zqFixedIndex(a), ib = zqFixedIndex(b), ic = zqFixedIndex(c);
    const int32_t fa = zqFixedFraction(a), fb = zqFixedFraction(b), fc = zqFixedFraction(c);
    int32_t s[2];
    for (int k = 0; k < 2; ++k) {
        const int32_t v00 = zqStoredAt(data, t, ia, ib, ic + k);
        const int32_t v10 = zqStoredAt(data, t, ia + 1, ib, ic + k);
        const int32_t v01 = zqStoredAt(data, t, ia, ib + 1, ic + k);
        const int32_t v11 = zqStoredAt(data, t, ia + 1, ib + 1, ic + k);
        const int32_t w0 = v00 + ((fa * (v10 - v00)) >> 15);
        const int32_t w1 = v01 + ((fa * (v11 - v01)) >> 15);
        s[k] = w0 + (((w1 - w0) * fb) >> 15);
    }
    return s[0] + (((s[1] - s[0]) * fc) >> 15);
}
// The whole-slice sample of the ray kernels: the exact bilinear value in
// slice c, rounded down.
inline int32_t zqSliceSample(const uint8_t *data, const ZqAxisTables &t, int32_t m1, int32_t m2, int32_t c)
{
    return zqBilinearSample(data, t, zqFixedIndex(m1), zqFixedIndex(m2), c, zqFixedFraction(m1), zqFixedFraction(m2));
}

// Whole-slice samples of a ray whose second minor position stays put (no
// turn about that axis): the row's table entries and fraction are looked up
// once per ray instead of once per slice. Same values as zqSliceSample.
struct ZqFixedRowSampler
{
    const uint8_t *row0;
    const uint8_t *row1;
    int32_t f2;

    ZqFixedRowSampler(const uint8_t *data, const ZqAxisTables &t, int32_t m2)
        : row0(data + t.offset[1][zqFixedIndex(m2)]), row1(data + t.offset[1][zqFixedIndex(m2) + 1]),
          f2(zqFixedFraction(m2))
    {
    }

    // The sample at entries a0, a1 of the first minor axis and c of the major.
    int32_t at(int64_t a0, int64_t a1, int32_t f1, int64_t c) const
    {
        const uint8_t *const p0 = row0 + c, *const p1 = row1 + c;
        return zqBilinearOfCorners(load(p0 + a0), load(p0 + a1), load(p1 + a0), load(p1 + a1), f1, f2);
    }
    int32_t at(const ZqAxisTables &t, int32_t m1, int32_t slice) const
    {
        const int32_t i1 = zqFixedIndex(m1);
        return at(t.offset[0][i1], t.offset[0][i1 + 1], zqFixedFraction(m1), t.offset[2][slice]);
    }

private:
    static int64_t load(const uint8_t *p) { return *reinterpret_cast<const uint16_t *>(p); }
};

// -1 when the point's floor lies outside the volume, 0 when the mask cuts
// that voxel, else the trilinear value (point in voxel units, x, y, z).
int32_t zqSampleVolumeValue(const ZqVolume *volume, const ZqMaskBricks *mask, const float point[3]);

// Small vector operations.
int32_t zqMajorAxis(const float v[3]);
void zqReplaceNaN(float v[3], float value);
void zqUnitVector(const double v[3], double out[3]);
void zqLerpPoint(const float a[3], const float b[3], float t, float out[3]);
