/*
 * Builds the per-ray axis tables, which reorder a volume's offset tables and a mask's bit tables
 * into (minor 1, minor 2, major) order. It also looks up mask bits at the voxel nearest a
 * fixed-point position, samples a volume at a float point, and provides small vector helpers. The
 * point sampler checks the mask first, so a cut voxel reads 0 without touching the voxel data.
 */
#include "VolumeEngine/Software/SamplingPrimitives.h"

#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cmath>

ZqAxisTables zqAxisTables(const ZqVolume *volume, const ZqMaskBricks *mask, int32_t minor1, int32_t minor2,
                          int32_t major)
{
    const ZqMaskBitView bits = zqMaskBitView(mask);
    return zqAxisTables(volume->offsets, &bits, minor1, minor2, major);
}

ZqAxisTables zqAxisTables(const int64_t *const offsets[3], const ZqMaskBitView *mask, int32_t minor1, int32_t minor2,
                          int32_t major)
{
    // Without mask words every mask table stays null, and zqMaskBitIndex then returns -1.
    const bool masked = mask && mask->words;
    const int32_t axes[3] = {minor1, minor2, major};
    ZqAxisTables t {};
    for (int i = 0; i < 3; ++i) {
        t.offset[i] = offsets[axes[i]];
        t.maskWords[i] = masked ? mask->table[axes[i]] : nullptr;
        // flags mark which slot holds volume x, whose low five bits pick the bit within a word.
        // Example: the order (1, 2, 0) sets flag 4.
        if (axes[i] == 0)
            t.flags |= 1 << i;
    }
    return t;
}

int64_t zqMaskBitIndex(const ZqAxisTables &t, int32_t a, int32_t b, int32_t c)
{
    if (!t.maskWords[0])
        return -1;
    // Rounds each coordinate to the nearest voxel: 1.5 in fixed point, which is 49152, becomes 2.
    return zqMaskBitIndexOf(t, zqFixedNearest(a), zqFixedNearest(b), zqFixedNearest(c));
}

int32_t zqMaskBitAt(const uint32_t *words, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c)
{
    const int64_t bit = zqMaskBitIndex(t, a, b, c);
    return bit >= 0 && words && zqBitSet(words, bit);
}

int32_t zqSampleVolumeValue(const ZqVolume *volume, const ZqMaskBricks *mask, const float point[3])
{
    int32_t voxel[3];
    int64_t fraction[3];
    for (int i = 0; i < 3; ++i) {
        const float floor = std::floor(point[i]);
        // The negated test also rejects NaN. Example: 3.25 gives voxel 3 and fraction 8192.
        if (!(floor >= 0.0f) || floor >= float(volume->size[i]))
            return -1;
        voxel[i] = int32_t(floor);
        fraction[i] = int64_t((point[i] - floor) * 32768.0f);
    }
    const ZqMaskBitView bits = zqMaskBitView(mask);
    if (bits.words && zqMaskVoxelBit(bits, voxel[0], voxel[1], voxel[2]))
        return 0;
    const ZqAxisTables t = zqAxisTables(volume, nullptr, 0, 1, 2);
    int64_t k[8];
    zqTrilinearCoefficients(volume->voxels, t, voxel[0], voxel[1], voxel[2], k);
    return zqTrilinearOfCoefficients(k, fraction[0], fraction[1], fraction[2]);
}

int32_t zqMajorAxis(const float v[3])
{
    const float x = std::fabs(v[0]), y = std::fabs(v[1]), z = std::fabs(v[2]);
    if (x >= y && x >= z)
        return 0;
    return y >= z ? 1 : 2;
}

void zqReplaceNaN(float v[3], float value)
{
    for (int i = 0; i < 3; ++i)
        if (std::isnan(v[i]))
            v[i] = value;
}

void zqUnitVector(const double v[3], double out[3])
{
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector gives a zero result rather than NaN.
    for (int i = 0; i < 3; ++i)
        out[i] = length == 0.0 ? 0.0 : v[i] / length;
}

void zqLerpPoint(const float a[3], const float b[3], float t, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + t * (b[i] - a[i]);
}
