/*
 * Computes the Pearson correlation between two layers' volumes. It walks a sparse grid over layer
 * a's voxels and maps each grid voxel into layer b's voxel space with a matrix built from both
 * layers' view matrices. There it pairs a's measure with b's interpolated measure. A pair is
 * dropped when either mask marks it or when any value its measure needs lies outside that layer's
 * stored-value range. Grid slices are split over the thread pool, and each chunk adds into its own
 * PartialCorrelation. The sums are merged into one coefficient only after every chunk has run.
 */
#include "VolumeEngine/Software/SoftwareCorrelation.h"

#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SamplingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace {

struct CorrelationGrid
{
    // ZQ_CORRELATION_VALUES compares stored values; any other value takes the gradient-magnitude
    // branches in measureB and correlateSlices.
    int32_t measure;
    // Grid spacing in voxels along each axis of layer a, ceil(1 / fraction): fraction 0.3 gives 4.
    int32_t stride;
    // Voxels skipped at each edge: 1 for gradients, so the central-difference neighbours of a's
    // sampled voxels lie inside layer a; otherwise 0.
    int32_t margin;
    const ZqVolume *a;
    const ZqVolume *b;
    ZqMaskBitView maskA;
    ZqMaskBitView maskB;
    // Inclusive bounds of accepted stored values, one pair per layer.
    int32_t rangeA[2];
    int32_t rangeB[2];
    // The mapped position of voxel (0, 0, 0) of layer a and its steps per
    // voxel along x, y and z, in layer b's voxel coordinates.
    double origin[3];
    double step[3][3];
    // One set of sums per parallel chunk, indexed by the job's chunk index, so no two threads add
    // into the same sums.
    PartialCorrelation *partials;
};

// Reads the 16-bit stored value at a voxel with no bounds check, so callers must keep coordinates
// inside the volume.
inline int32_t storedAt(const ZqVolume *v, int32_t x, int32_t y, int32_t z)
{
    return *reinterpret_cast<const uint16_t *>(v->voxels + volumeVoxelOffset(v, x, y, z));
}

inline bool inRange(const int32_t range[2], int32_t value)
{
    return value >= range[0] && value <= range[1];
}

// The gradient magnitude of layer a at a voxel; false when a neighbour lies
// outside the range.
bool gradientA(const CorrelationGrid &g, int32_t x, int32_t y, int32_t z, int32_t *out)
{
    const int32_t n[6] = {storedAt(g.a, x + 1, y, z), storedAt(g.a, x - 1, y, z), storedAt(g.a, x, y + 1, z),
                          storedAt(g.a, x, y - 1, z), storedAt(g.a, x, y, z + 1), storedAt(g.a, x, y, z - 1)};
    for (int32_t value : n)
        if (!inRange(g.rangeA, value))
            return false;
    // Differences are widened to 64 bits before squaring, and the magnitude is truncated toward
    // zero when converted back.
    const int64_t dx = n[0] - n[1], dy = n[2] - n[3], dz = n[4] - n[5];
    *out = int32_t(std::sqrt(double(dx * dx + dy * dy + dz * dz)));
    return true;
}

// Trilinear in 15-bit fractions: along x, then y, then z.
int64_t interpolate(const int64_t c[2][2][2], const int32_t f[3])
{
    // Fractions are in units of 1/32768, so each lerp adds (c1 - c0) * f >> 15: corners 100 and
    // 200 at f = 16384 give 150.
    int64_t yz[2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            yz[dz][dy] = c[dz][dy][0] + (((c[dz][dy][1] - c[dz][dy][0]) * f[0]) >> 15);
    int64_t z[2];
    for (int dz = 0; dz < 2; ++dz)
        z[dz] = yz[dz][0] + (((yz[dz][1] - yz[dz][0]) * f[1]) >> 15);
    return z[0] + (((z[1] - z[0]) * f[2]) >> 15);
}

// The value (3101) or gradient magnitude (3102) of layer b at a fixed-point
// position; false when a value it needs lies outside the range.
bool measureB(const CorrelationGrid &g, const int32_t p[3], int32_t *out)
{
    // Splits each fixed-point coordinate into the cell's lower voxel index and the 15-bit fraction
    // that interpolate expects.
    const int32_t base[3] = {zqFixedIndex(p[0]), zqFixedIndex(p[1]), zqFixedIndex(p[2])};
    const int32_t f[3] = {zqFixedFraction(p[0]), zqFixedFraction(p[1]), zqFixedFraction(p[2])};
    if (g.measure == ZQ_CORRELATION_VALUES) {
        int64_t c[2][2][2];
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int32_t v = storedAt(g.b, base[0] + dx, base[1] + dy, base[2] + dz);
                    // Any one corner outside the range rejects the whole pair, so no interpolated
                    // value mixes in excluded values.
                    if (!inRange(g.rangeB, v))
                        return false;
                    c[dz][dy][dx] = v;
                }
        *out = int32_t(interpolate(c, f));
        return true;
    }
    // The 4 x 4 x 4 block around the cell; only what enters the central
    // differences of the cell's corners is checked.
    int32_t block[4][4][4];
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                block[k][j][i] = storedAt(g.b, base[0] - 1 + i, base[1] - 1 + j, base[2] - 1 + k);
    int64_t component[3][2][2][2];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                // Corner (dx, dy, dz) sits at block index (dx + 1, dy + 1, dz + 1) because the
                // block starts one voxel before the cell.
                const int i = dx + 1, j = dy + 1, k = dz + 1;
                const int32_t n[6] = {block[k][j][i + 1], block[k][j][i - 1], block[k][j + 1][i],
                                      block[k][j - 1][i], block[k + 1][j][i], block[k - 1][j][i]};
                for (int32_t value : n)
                    if (!inRange(g.rangeB, value))
                        return false;
                component[0][dz][dy][dx] = n[0] - n[1];
                component[1][dz][dy][dx] = n[2] - n[3];
                component[2][dz][dy][dx] = n[4] - n[5];
            }
    // Each gradient component is interpolated on its own and only then combined into a magnitude,
    // which is truncated like gradientA's.
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double c = double(interpolate(component[axis], f));
        sum += c * c;
    }
    *out = int32_t(std::sqrt(sum));
    return true;
}

int32_t correlateSlices(ZqParallelJob *job)
{
    // Each job index k is one grid slice z = m + S * k of layer a; rows and columns within it also
    // step by the stride.
    const CorrelationGrid &g = *static_cast<const CorrelationGrid *>(job->userData);
    PartialCorrelation &sums = g.partials[job->chunkIndex];
    const int32_t S = g.stride, m = g.margin;
    const int32_t X = g.a->size[0], Y = g.a->size[1];
    // Layer b's voxel region inset by the margin. Together with the reciprocal x step,
    // zqRayRegionInterval gives the span of x over which a row's mapped positions stay inside it.
    const float box[6] = {float(m), float(m), float(m), float(g.b->size[0] - 1 - 2 * m),
                          float(g.b->size[1] - 1 - 2 * m), float(g.b->size[2] - 1 - 2 * m)};
    const float inverse[3] = {1.0f / float(g.step[0][0]), 1.0f / float(g.step[0][1]), 1.0f / float(g.step[0][2])};
    int32_t fixedStep[3];
    for (int c = 0; c < 3; ++c)
        fixedStep[c] = zqToFixed(g.step[0][c] * S);
    for (int64_t k = job->first; k <= job->last; ++k) {
        const int32_t z = m + S * int32_t(k);
        for (int32_t y = m; y < Y - m; y += S) {
            double row[3];
            for (int c = 0; c < 3; ++c)
                row[c] = g.origin[c] + y * g.step[1][c] + z * g.step[2][c];
            const float start[3] = {float(row[0]), float(row[1]), float(row[2])};
            float entry, exit;
            zqRayRegionInterval(box, start, inverse, &entry, &exit);
            // Clips the interval to whole voxels and to layer a's own inset x range; the negated
            // test below also skips rows whose interval is empty or NaN.
            const double low = std::max(std::ceil(double(entry)), double(m));
            const double high = std::min(std::floor(double(exit)), double(X - m - 1));
            if (!(low <= high))
                continue;
            // Columns are aligned to multiples of the stride: low = 5 with S = 4 gives x0 = 8.
            const int32_t x0 = int32_t(std::ceil(low / S)) * S;
            int32_t p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = zqToFixed(row[c] + x0 * g.step[0][c]);
            for (int32_t x = x0; x <= high; x += S) {
                // The position is saved before stepping, so every continue below still advances p.
                const int32_t here[3] = {p[0], p[1], p[2]};
                for (int c = 0; c < 3; ++c)
                    p[c] += fixedStep[c];
                // A set mask bit excludes the pair; a's mask is tested at the grid voxel, b's at
                // the voxel nearest the mapped position.
                if (g.maskA.words && zqMaskVoxelBit(g.maskA, x, y, z))
                    continue;
                if (g.maskB.words
                    && zqMaskVoxelBit(g.maskB, zqFixedNearest(here[0]), zqFixedNearest(here[1]),
                                      zqFixedNearest(here[2])))
                    continue;
                int32_t vx, vy;
                if (g.measure == ZQ_CORRELATION_VALUES) {
                    vx = storedAt(g.a, x, y, z);
                    if (!inRange(g.rangeA, vx))
                        continue;
                } else if (!gradientA(g, x, y, z, &vx)) {
                    continue;
                }
                if (!measureB(g, here, &vy))
                    continue;
                // Products are formed in 64 bits, and only this chunk's own record is updated.
                sums.sumX += vx;
                sums.sumY += vy;
                sums.sumXY += int64_t(vx) * vy;
                sums.sumXX += int64_t(vx) * vx;
                sums.sumYY += int64_t(vy) * vy;
                sums.count += 1;
            }
        }
    }
    return 0;
}

} // namespace

// Pearson's r from raw sums: (sumXY - sumX sumY / n) / sqrt((sumXX - sumX^2 / n)(sumYY - sumY^2 /
// n)). Pairs (1, 2) and (2, 4) give n = 2, a numerator of 10 - 9 = 1 and D = 0.5 * 2 = 1, so r =
// 1.
double zqCorrelationOf(const PartialCorrelation &sums)
{
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    if (sums.count == 0)
        return minusInfinity;
    const double n = double(sums.count);
    const double sx = double(sums.sumX), sy = double(sums.sumY);
    const double D = (double(sums.sumXX) - sx * sx / n) * (double(sums.sumYY) - sy * sy / n);
    // D is zero when either measure is constant over the kept pairs.
    if (D == 0.0)
        return minusInfinity;
    return (double(sums.sumXY) - sy * sx / n) / std::sqrt(D);
}

ZqResult zqSoftwareLayersCorrelation(const ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                     int32_t layerB, int32_t slotA, int32_t slotB, const int32_t rangeA[2],
                                     const int32_t rangeB[2], double *result)
{
    const ZqLayer *la = zqRendererLayer(renderer, layerA);
    const ZqLayer *lb = zqRendererLayer(renderer, layerB);
    CorrelationGrid g {};
    g.measure = measure;
    g.stride = int32_t(std::ceil(1.0 / fraction));
    g.margin = measure == ZQ_CORRELATION_GRADIENTS ? 1 : 0;
    g.a = la->volume;
    g.b = lb->volume;
    g.maskA = slotA >= 0 ? zqMaskBitView(&la->masks[slotA]->bricks) : zqMaskBitView(nullptr);
    g.maskB = slotB >= 0 ? zqMaskBitView(&lb->masks[slotB]->bricks) : zqMaskBitView(nullptr);
    for (int i = 0; i < 2; ++i) {
        g.rangeA[i] = rangeA[i];
        g.rangeB[i] = rangeB[i];
    }
    double viewA[16], M[16];
    zqGetLayerViewMatrix(renderer, layerA, viewA);
    zqGetLayerViewMatrix(renderer, layerB, M);
    // inverse(view b) * view a takes layer a's voxel coordinates to layer b's. Its translation
    // column gives the origin, and its first three columns give the per-voxel steps along x, y and
    // z.
    zqInvertMatrix4(M);
    double product[16];
    zqMultiplyMatrix4(product, M, viewA);
    for (int c = 0; c < 3; ++c) {
        g.origin[c] = product[4 * c + 3];
        for (int axis = 0; axis < 3; ++axis)
            g.step[axis][c] = product[4 * c + axis];
    }

    PartialCorrelation total {};
    // Slices that fit between the margins: depth 10 with margin 1 and stride 4 gives 2 slices, at
    // z = 1 and 5. With no slices the total stays empty and the result is -infinity.
    const int32_t slices = (g.a->size[2] - 2 * g.margin) / g.stride;
    if (slices > 0) {
        ZqThreadPool *pool = zqLayerOwner(renderer)->pool;
        const int32_t chunks = zqGetParallelChunkCount(pool, 0, slices - 1, 1, nullptr);
        // Value-initialised so every chunk starts from zero sums; an allocation failure returns
        // ZQ_OUT_OF_MEMORY before any sampling.
        std::unique_ptr<PartialCorrelation[]> partials(new (std::nothrow) PartialCorrelation[size_t(chunks)]());
        if (!partials)
            return ZQ_OUT_OF_MEMORY;
        g.partials = partials.get();
        zqParallelFor(pool, correlateSlices, 0, slices - 1, &g, 1);
        // The per-chunk sums are merged only after zqParallelFor returns.
        for (int32_t i = 0; i < chunks; ++i) {
            total.sumX += partials[i].sumX;
            total.sumY += partials[i].sumY;
            total.sumXY += partials[i].sumXY;
            total.sumXX += partials[i].sumXX;
            total.sumYY += partials[i].sumYY;
            total.count += partials[i].count;
        }
    }
    *result = zqCorrelationOf(total);
    return ZQ_OK;
}
