/*
 * Cuts planar and curved slices out of a volume into the caller's voxel type, and reports which
 * pixels of such a cut meet the volume. Each cut validates its input, fills a 16-bit stored-value
 * buffer and converts it only on success. CUDA volumes go to the CUDA back end; software volumes
 * go to planeRows or curveColumns, run in parallel over a PlaneJob or CurveJob. Thin mode samples
 * trilinearly, or from Gaussian cube means; slab modes project a segment through each pixel with
 * zqProjectRay. Coverage calls run the same walkers with Marking set.
 */
#include "VolumeEngine/Slices/ZqSlices.h"

#include "VolumeEngine/Conventions/ZqConventions.h"
#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Pool/ZqWorkerPool.h"
#include "VolumeEngine/Slices/SliceBackend.h"
#include "VolumeEngine/Software/ProjectRay.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Larger kernels would cost (2R + 1)^3 per corner and gigabytes of weights.
constexpr int32_t MaxFilterRadius = 32;

// A null vector counts as not finite, so the geometry checks also reject missing arrays.
bool finite3(const double v[3])
{
    return v && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool isSlabMode(int32_t mode)
{
    return mode == ZQ_RENDER_MAXIMUM || mode == ZQ_RENDER_MINIMUM || mode == ZQ_RENDER_AVERAGE;
}

bool isSliceMode(int32_t mode)
{
    return isSlabMode(mode) || mode == ZQ_RENDER_THIN;
}

int32_t emptySlabValue(int32_t mode)
{
    // Starting value of a projection: -1 and 65536 lie just outside the 0..65535 range of stored
    // values, one below and one above it.
    return mode == ZQ_RENDER_MAXIMUM ? -1 : mode == ZQ_RENDER_MINIMUM ? 65536 : 0;
}

// The slab walk along a vector: its dominant axis (ties x over y over z),
// the cyclic minor axes, their fixed-point increments per slice and the
// walking direction.
struct SlabWalk
{
    int32_t minor1;
    int32_t minor2;
    int32_t major;
    int32_t k1;
    int32_t k2;
    int32_t direction;
};

SlabWalk slabWalk(const float v[3])
{
    const float ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
    // The largest absolute component wins, with ties going to the lower axis, so a zero vector
    // picks x.
    const int32_t major = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    SlabWalk walk {(major + 1) % 3, (major + 2) % 3, major, 0, 0, v[major] < 0.0f ? -1 : 1};
    const float dominant = std::fabs(v[major]);
    // The minor components per unit step along the major axis, in 1/32768 units. For v = (2, 1,
    // -0.5), major is x, k1 = 16384, k2 = -8192 and direction is 1. A zero vector leaves both at
    // 0.
    if (dominant > 0.0f) {
        walk.k1 = int32_t(v[walk.minor1] / dominant * 32768.0f);
        walk.k2 = int32_t(v[walk.minor2] / dominant * 32768.0f);
    }
    return walk;
}

// The walk follows the slab vector; without thickness its direction comes
// from the plane normal, so a zero-length slab still has a walk.
SlabWalk slabWalkFor(const float slab[3], const float normal[3])
{
    return slab[0] != 0.0f || slab[1] != 0.0f || slab[2] != 0.0f ? slabWalk(slab) : slabWalk(normal);
}

void toFixed(const float p[3], int32_t out[3])
{
    // Coordinates in 1/32768 voxel units. The cast truncates toward zero, so 1.99999 and -0.00001
    // become 65535 and 0.
    for (int k = 0; k < 3; ++k)
        out[k] = int32_t(p[k] * 32768.0f);
}

bool cutAtNearest(const ZqMaskBitView &mask, const int32_t s[3])
{
    // Without mask words nothing is cut; otherwise the voxel nearest to the sample decides.
    return mask.words && zqMaskVoxelBit(mask, zqFixedNearest(s[0]), zqFixedNearest(s[1]), zqFixedNearest(s[2]));
}

// The columns of a line start + t * step that lie inside the volume box,
// clipped to [0, count - 1]; false when none.
bool insideRange(const ZqVolume *volume, const float start[3], const float step[3], int32_t count, int32_t *first,
                 int32_t *last)
{
    const float inverse[3] = {1.0f / step[0], 1.0f / step[1], 1.0f / step[2]};
    float entry = 0.0f;
    float exit = 0.0f;
    zqRayVolumeInterval(start, inverse, volume->size, &entry, &exit);
    // entry and exit are line parameters, and only whole columns between them count: entry 2.3,
    // exit 7.9 and count 5 give columns 3 and 4.
    const float low = std::max(std::ceil(entry), 0.0f);
    const float high = std::min(std::floor(exit), float(count - 1));
    // Written as !(low <= high) so that a NaN bound also reports no columns.
    if (!(low <= high))
        return false;
    *first = int32_t(low);
    *last = int32_t(high);
    return true;
}

// The part [entry, exit] of a slab segment from a along v (inverse: its
// reciprocals) inside the volume box and [0, 1]; false when there is none.
bool slabSpan(const ZqVolume *volume, const float a[3], const float inverse[3], float *entry, float *exit)
{
    // The segment runs from a at t = 0 to a + v at t = 1, so the box interval is cut to that
    // range.
    zqRayVolumeInterval(a, inverse, volume->size, entry, exit);
    *entry = std::max(*entry, 0.0f);
    *exit = std::min(*exit, 1.0f);
    return *entry <= *exit;
}

// Whether a slab segment has a part inside the volume box.
bool slabMeetsVolume(const ZqVolume *volume, const float a[3], const float inverse[3])
{
    float entry = 0.0f;
    float exit = 0.0f;
    return slabSpan(volume, a, inverse, &entry, &exit);
}

// Coverage of a line of count pixels: 1 on first..last when inside, else 0.
void markRange(uint8_t *coverage, int32_t count, bool inside, int32_t first, int32_t last, int64_t stride = 1)
{
    // stride lets a curve column, whose pixels lie a row apart in memory, be marked in place.
    for (int32_t k = 0; k < count; ++k)
        coverage[k * stride] = uint8_t(inside && k >= first && k <= last);
}

// The stored value of a slab segment from a along v, clipped by slabSpan.
uint16_t slabValue(const ZqVolume *volume, const ZqMaskBitView &mask, const float a[3], const float v[3],
                   const float inverse[3], const SlabWalk &walk, int32_t mode)
{
    float entry = 0.0f;
    float exit = 0.0f;
    // A segment that misses the box stores 0 in every mode.
    if (!slabSpan(volume, a, inverse, &entry, &exit))
        return 0;
    float from[3];
    float to[3];
    // Only the clipped part is walked, with both of its ends converted to fixed point for
    // zqProjectRay.
    for (int k = 0; k < 3; ++k) {
        from[k] = a[k] + entry * v[k];
        to[k] = a[k] + exit * v[k];
    }
    int32_t start[3];
    int32_t end[3];
    toFixed(from, start);
    toFixed(to, end);
    return uint16_t(zqProjectRay(volume->voxels, mode, &mask, volume->offsets, start, end, walk.minor1, walk.minor2,
                                 walk.major, walk.k1, walk.k2, walk.direction, emptySlabValue(mode), nullptr));
}

// State shared read-only by every planeRows call: the plane geometry in floats, the slab vector
// and its walk, the optional Gaussian kernel, and the output. The output is stored when sampling
// and coverage when marking, both indexed row x width + column.
struct PlaneJob
{
    const ZqVolume *volume;
    ZqMaskBitView mask;
    ZqAxisTables tables;
    float origin[3];
    float xAxis[3];
    float yAxis[3];
    float slab[3];
    SlabWalk walk;
    int32_t width;
    int32_t mode;
    const int32_t *kernel;
    int32_t radius;
    uint16_t *stored;
    uint8_t *coverage;
};

int32_t filteredValue(const PlaneJob &job, const int32_t s[3]);

// Marking: the walk marks in job.coverage the pixels it would take from the
// volume instead of sampling them; a template argument, so the sampling walk
// tests nothing for it.
template <bool Marking>
int32_t planeRows(ZqParallelJob *parallel)
{
    const auto &job = *static_cast<const PlaneJob *>(parallel->userData);
    // i is a pixel row. Its first pixel lies at origin + i x yAxis, and pixel j lies a further j x
    // xAxis along.
    for (int64_t i = parallel->first; i <= parallel->last; ++i) {
        float r[3];
        for (int k = 0; k < 3; ++k)
            r[k] = job.origin[k] + float(i) * job.yAxis[k];

        if (isSlabMode(job.mode)) {
            // Reciprocals of the slab vector, shared by every pixel of the row, for the box
            // intersection.
            const float inverse[3] = {1.0f / job.slab[0], 1.0f / job.slab[1], 1.0f / job.slab[2]};
            for (int32_t j = 0; j < job.width; ++j) {
                float a[3];
                for (int k = 0; k < 3; ++k)
                    a[k] = r[k] + float(j) * job.xAxis[k] - job.slab[k] / 2.0f;
                if constexpr (Marking)
                    job.coverage[i * job.width + j] = uint8_t(slabMeetsVolume(job.volume, a, inverse));
                else
                    job.stored[i * job.width + j] = slabValue(job.volume, job.mask, a, job.slab, inverse, job.walk,
                                                              job.mode);
            }
            continue;
        }

        int32_t first = 0;
        int32_t last = 0;
        // Thin mode finds the row's in-box columns once, then samples only those.
        const bool inside = insideRange(job.volume, r, job.xAxis, job.width, &first, &last);
        if constexpr (Marking) {
            markRange(job.coverage + i * job.width, job.width, inside, first, last);
            continue;
        }
        uint16_t *row = job.stored + i * job.width;
        // The whole row is zeroed first, so pixels outside the box or cut by the mask store 0.
        std::fill(row, row + job.width, uint16_t(0));
        if (!inside)
            continue;
        for (int32_t j = first; j <= last; ++j) {
            float p[3];
            for (int k = 0; k < 3; ++k)
                p[k] = r[k] + float(j) * job.xAxis[k];
            int32_t s[3];
            toFixed(p, s);
            if (cutAtNearest(job.mask, s))
                continue;
            // With a kernel, the Gaussian-filtered value is used; without one, a trilinear sample
            // of the voxels.
            row[j] = uint16_t(job.kernel ? filteredValue(job, s)
                                         : zqTrilinearSample(job.volume->voxels, job.tables, s[0], s[1], s[2]));
        }
    }
    return 0;
}

// The Gaussian-weighted mean of the cube of radius R around voxel c, over
// the voxels inside the volume.
int32_t cubeMean(const PlaneJob &job, int32_t cx, int32_t cy, int32_t cz)
{
    const ZqVolume *volume = job.volume;
    const int32_t r = job.radius;
    const int32_t side = 2 * r + 1;
    int64_t sum = 0;
    int64_t weight = 0;
    for (int32_t dz = -r; dz <= r; ++dz) {
        const int32_t z = cz + dz;
        if (z < 0 || z >= volume->size[2])
            continue;
        for (int32_t dy = -r; dy <= r; ++dy) {
            const int32_t y = cy + dy;
            if (y < 0 || y >= volume->size[1])
                continue;
            for (int32_t dx = -r; dx <= r; ++dx) {
                const int32_t x = cx + dx;
                if (x < 0 || x >= volume->size[0])
                    continue;
                // The kernel index follows gaussianKernel's layout, with z slowest and x fastest.
                const int64_t k = job.kernel[((dz + r) * side + (dy + r)) * side + (dx + r)];
                sum += k * zqStoredAt(volume->voxels, job.tables, x, y, z);
                // Only the weights of voxels inside the volume are summed, so near an edge the
                // mean is taken over what remains instead of being pulled toward 0.
                weight += k;
            }
        }
    }
    // A cube with no weight inside the volume gives 0.
    return weight != 0 ? int32_t(sum / weight) : 0;
}

int32_t filteredValue(const PlaneJob &job, const int32_t s[3])
{
    // Splits each fixed-point coordinate into a voxel index and a fraction in 1/32768 steps (hence
    // the >> 15 below). It then filters the eight surrounding voxels with cubeMean and blends them
    // trilinearly.
    const int32_t b[3] = {zqFixedIndex(s[0]), zqFixedIndex(s[1]), zqFixedIndex(s[2])};
    const int32_t f[3] = {zqFixedFraction(s[0]), zqFixedFraction(s[1]), zqFixedFraction(s[2])};
    int32_t corner[2][2][2];
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                corner[z][y][x] = cubeMean(job, b[0] + x, b[1] + y, b[2] + z);
    int32_t plane[2];
    for (int z = 0; z < 2; ++z) {
        // Interpolates along x, then y, then z, each step as a + (f x (b - a) >> 15): corners 100
        // and 200 with f = 16384 give 150.
        const int32_t w0 = corner[z][0][0] + ((f[0] * (corner[z][0][1] - corner[z][0][0])) >> 15);
        const int32_t w1 = corner[z][1][0] + ((f[0] * (corner[z][1][1] - corner[z][1][0])) >> 15);
        plane[z] = w0 + (((w1 - w0) * f[1]) >> 15);
    }
    return plane[0] + (((plane[1] - plane[0]) * f[2]) >> 15);
}

std::vector<int32_t> gaussianKernel(int32_t radius, float sigma)
{
    // Weights are products of one-dimensional Gaussians in 1/32768 units, so the centre weight is
    // 32768. At radius 1 and sigma 1, a face neighbour gets about 19875 and a corner about 7311;
    // entries below 1 become 0.
    const int32_t side = 2 * radius + 1;
    std::vector<int32_t> kernel(size_t(side) * side * side);
    const float twoSigma2 = 2.0f * sigma * sigma;
    auto g = [twoSigma2](int32_t d) { return std::exp(-float(d * d) / twoSigma2); };
    for (int32_t dz = -radius; dz <= radius; ++dz)
        for (int32_t dy = -radius; dy <= radius; ++dy)
            for (int32_t dx = -radius; dx <= radius; ++dx)
                kernel[((dz + radius) * side + (dy + radius)) * side + (dx + radius)]
                    = int32_t(g(dz) * g(dy) * g(dx) * 32768.0f);
    return kernel;
}

// Whether a plane's geometry and mode can be cut.
bool planeUsable(const ZqVolume *volume, const double origin[3], const double xAxis[3], const double yAxis[3],
                 int32_t width, int32_t height, int32_t mode, float thickness)
{
    // Rejects non-positive sizes, non-slice modes and non-finite or missing geometry; thickness
    // may be any finite value.
    return volume && width > 0 && height > 0 && isSliceMode(mode) && finite3(origin) && finite3(xAxis)
           && finite3(yAxis) && std::isfinite(thickness);
}

// Checks shared by the plane functions; 0 when the call may go on.
ZqResult checkPlane(const ZqVolume *volume, const double origin[3], const double xAxis[3], const double yAxis[3],
                    int32_t width, int32_t height, int32_t mode, float thickness, const void *destination,
                    int32_t voxelType)
{
    // A zqSliceVoxelTypeSize of 0 marks an output type that cannot be written.
    if (!destination || zqSliceVoxelTypeSize(voxelType) == 0
        || !planeUsable(volume, origin, xAxis, yAxis, width, height, mode, thickness))
        return ZQ_BAD_VALUE;
    return ZQ_OK;
}

// A plane job's geometry: the plane in floats, its slab vector and walk.
PlaneJob planeJob(const ZqVolume *volume, const double origin[3], const double xAxis[3], const double yAxis[3],
                  int32_t width, int32_t mode, float thickness)
{
    // Value-initialised, so mask, tables, kernel, stored and coverage start null or empty, and
    // each caller sets only what its walk reads.
    PlaneJob job {};
    job.volume = volume;
    // normal = xAxis x yAxis.
    double normal[3] = {xAxis[1] * yAxis[2] - xAxis[2] * yAxis[1], xAxis[2] * yAxis[0] - xAxis[0] * yAxis[2],
                        xAxis[0] * yAxis[1] - xAxis[1] * yAxis[0]};
    const double normal2 = normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2];
    float normalF[3];
    for (int k = 0; k < 3; ++k) {
        job.origin[k] = float(origin[k]);
        job.xAxis[k] = float(xAxis[k]);
        job.yAxis[k] = float(yAxis[k]);
        // The slab vector is normal x thickness / |normal|^2, so its length is thickness /
        // |normal|. Perpendicular unit axes give exactly thickness, while axes of length 2 along x
        // and y give (0, 0, thickness / 4). Parallel axes leave it zero.
        job.slab[k] = normal2 > 0.0 ? float(normal[k] * thickness / normal2) : 0.0f;
        normalF[k] = float(normal[k]);
    }
    // With parallel axes the normal is zero as well, so the walk falls back to slabWalk's x
    // default.
    job.walk = slabWalkFor(job.slab, normalF);
    job.width = width;
    job.mode = mode;
    return job;
}

ZqResult cutPlane(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3], const double xAxis[3],
                  const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness,
                  void *destination, int32_t voxelType, int32_t radius, float sigma)
{
    // The cut is computed in 16-bit stored values and converted to the caller's type at the end.
    const int64_t count = int64_t(width) * height;
    auto *stored = static_cast<uint16_t *>(std::malloc(size_t(count) * sizeof(uint16_t)));
    if (!stored)
        return ZQ_OUT_OF_MEMORY;

    ZqResult result = ZQ_OK;
    // Dispatch on the volume's render device: OpenCL and Metal are not implemented, CUDA goes to
    // the back end, unknown types are rejected, and the software path needs voxels.
    const int32_t type = zqGetRenderDeviceType(volume->device);
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL) {
        result = ZQ_NOT_IMPLEMENTED;
    } else if (type == ZQ_DEVICE_CUDA) {
        result = zqCudaGetSlice(volume, mask, origin, xAxis, yAxis, width, height, mode, thickness, radius, sigma,
                                stored);
    } else if (type != ZQ_DEVICE_SOFTWARE) {
        result = ZQ_BAD_VALUE;
    } else if (!volume->voxels) {
        result = ZQ_INVALID_STATE;
    } else {
        // The job holds only a pointer into kernel, which lives until this branch ends; radius 0
        // leaves it empty and the job's kernel null.
        std::vector<int32_t> kernel;
        if (radius > 0)
            kernel = gaussianKernel(radius, sigma);
        PlaneJob job = planeJob(volume, origin, xAxis, yAxis, width, mode, thickness);
        job.mask = zqMaskBitView(mask);
        job.tables = zqAxisTables(volume, nullptr, 0, 1, 2);
        job.kernel = kernel.empty() ? nullptr : kernel.data();
        job.radius = radius;
        job.stored = stored;
        // Rows run on the volume's pool, and each task writes only its own rows of stored.
        result = zqParallelFor(volume->pool, planeRows<false>, 0, height - 1, &job, 1);
    }
    // Nothing is written to destination unless the whole cut succeeded, so a device error leaves
    // it untouched.
    if (result == ZQ_OK)
        convertStoredValues(volume, stored, count, destination, voxelType);
    std::free(stored);
    return result;
}

// State of a curved cut. frames holds nine floats per column: a point, the direction down the
// column and the slab normal. Row k lies at top + k x step along that direction.
struct CurveJob
{
    const ZqVolume *volume;
    ZqMaskBitView mask;
    ZqAxisTables tables;
    const float *frames;
    float top;
    float step;
    int32_t columns;
    int32_t rows;
    int32_t mode;
    float thickness;
    uint16_t *stored;
    // Defaults to null so that the sampling call's brace initialiser can leave it out.
    uint8_t *coverage = nullptr;
};

// Marking: the walk marks in job.coverage the pixels it would take from the
// volume instead of sampling them, as planeRows does.
template <bool Marking>
int32_t curveColumns(ZqParallelJob *parallel)
{
    const auto &job = *static_cast<const CurveJob *>(parallel->userData);
    // c is an output column, whose pixels lie one row apart in row-major memory.
    for (int64_t c = parallel->first; c <= parallel->last; ++c) {
        const float *frame = job.frames + 9 * c;
        const float *p = frame;
        const float *u = frame + 3;
        const float *n = frame + 6;
        // A sample off the curve has no direction: its column stays empty.
        const bool onCurve = u[0] != 0.0f || u[1] != 0.0f || u[2] != 0.0f;
        // The column is cleared first, so an off-curve column, and pixels outside the box, end up
        // 0.
        if constexpr (Marking)
            markRange(job.coverage + c, job.rows, false, 0, -1, job.columns);
        else
            for (int32_t k = 0; k < job.rows; ++k)
                job.stored[k * int64_t(job.columns) + c] = 0;
        if (!onCurve)
            continue;

        if (isSlabMode(job.mode)) {
            // The slab runs along n scaled by thickness and is centred on each pixel as in
            // planeRows. The walk is built per column because n varies along the curve.
            const float v[3] = {n[0] * job.thickness, n[1] * job.thickness, n[2] * job.thickness};
            const SlabWalk walk = slabWalkFor(v, n);
            const float inverse[3] = {1.0f / v[0], 1.0f / v[1], 1.0f / v[2]};
            for (int32_t k = 0; k < job.rows; ++k) {
                const float t = job.top + float(k) * job.step;
                float a[3];
                for (int i = 0; i < 3; ++i)
                    a[i] = p[i] + t * u[i] - v[i] / 2.0f;
                if constexpr (Marking)
                    job.coverage[k * int64_t(job.columns) + c] = uint8_t(slabMeetsVolume(job.volume, a, inverse));
                else
                    job.stored[k * int64_t(job.columns) + c] =
                        slabValue(job.volume, job.mask, a, v, inverse, walk, job.mode);
            }
            continue;
        }

        const float start[3] = {p[0] + job.top * u[0], p[1] + job.top * u[1], p[2] + job.top * u[2]};
        const float stepVector[3] = {u[0] * job.step, u[1] * job.step, u[2] * job.step};
        int32_t first = 0;
        int32_t last = 0;
        // The in-box rows along this column's straight line are found once per column.
        const bool inside = insideRange(job.volume, start, stepVector, job.rows, &first, &last);
        if constexpr (Marking) {
            markRange(job.coverage + c, job.rows, inside, first, last, job.columns);
            continue;
        }
        if (!inside)
            continue;
        for (int32_t k = first; k <= last; ++k) {
            const float t = job.top + float(k) * job.step;
            const float point[3] = {p[0] + t * u[0], p[1] + t * u[1], p[2] + t * u[2]};
            int32_t s[3];
            toFixed(point, s);
            if (cutAtNearest(job.mask, s))
                continue;
            job.stored[k * int64_t(job.columns) + c]
                = uint16_t(zqTrilinearSample(job.volume->voxels, job.tables, s[0], s[1], s[2]));
        }
    }
    return 0;
}

// The checks of a curved cut (hasOutput: the caller's output is usable)
// and its frames (released with zqFree), one per column, with the arc length
// they span; null with the failure set.
float *curveColumnsFrames(const ZqVolume *volume, const float *points, int32_t count, float startFraction,
                          float endFraction, float top, float thickness, int32_t columns, int32_t rows, int32_t mode,
                          bool hasOutput, float *span, ZqResult *result)
{
    *result = ZQ_BAD_VALUE;
    // Every return before result is reset reports ZQ_BAD_VALUE: missing volume or points, fewer
    // than two points, an empty or reversed fraction range, or a non-finite value.
    if (!volume || !points || count < 2 || !(startFraction < endFraction) || !std::isfinite(startFraction)
        || !std::isfinite(endFraction) || !std::isfinite(top) || !std::isfinite(thickness))
        return nullptr;
    // Each point takes nine floats, and all of them must be finite.
    for (int64_t i = 0; i < int64_t(count) * 9; ++i)
        if (!std::isfinite(points[i]))
            return nullptr;
    const float length = zqCurveLength(points, count);
    // A curve of zero length has no arc to divide among the columns.
    if (length == 0.0f)
        return nullptr;
    *result = ZQ_OK;
    // result goes in as ZQ_OK; on failure, whatever zqResampleCurve leaves in it is returned.
    float *frames = zqResampleCurve(points, count, length, startFraction, endFraction, columns, result);
    if (!frames)
        return nullptr;
    // Output, size and mode checks come after the frames exist, so they free the frames before
    // failing. span is the arc length between the fractions: length 100 over 0.2..0.7 gives 50.
    if (!hasOutput || columns <= 0 || rows <= 0 || !isSliceMode(mode)) {
        zqFree(frames);
        *result = ZQ_BAD_VALUE;
        return nullptr;
    }
    *span = length * (endFraction - startFraction);
    return frames;
}

} // namespace

ZqResult zqGetSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3], const double xAxis[3],
                    const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness,
                    void *destination, int32_t voxelType)
{
    // Plain slices pass radius 0, so cutPlane builds no kernel and samples trilinearly.
    const ZqResult check = checkPlane(volume, origin, xAxis, yAxis, width, height, mode, thickness, destination,
                                      voxelType);
    if (check != ZQ_OK)
        return check;
    return cutPlane(volume, mask, origin, xAxis, yAxis, width, height, mode, thickness, destination, voxelType, 0,
                    0.0f);
}

ZqResult zqGetFilteredSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3],
                            const double xAxis[3], const double yAxis[3], int32_t width, int32_t height, int32_t mode,
                            float thickness, void *destination, int32_t voxelType, int32_t filterKind, int32_t radius,
                            float sigma)
{
    // Filtering applies to thin slices only, and the mode is checked before the filter kind.
    if (mode != ZQ_RENDER_THIN)
        return ZQ_BAD_VALUE;
    // Codes from ZQ_FILTER_BOX to ZQ_FILTER_MITCHELL report not implemented; only
    // ZQ_FILTER_SLICE_KERNEL goes on.
    if (filterKind >= ZQ_FILTER_BOX && filterKind <= ZQ_FILTER_MITCHELL)
        return ZQ_NOT_IMPLEMENTED;
    // radius must be 1..MaxFilterRadius and sigma positive and finite; !(sigma > 0.0f) also
    // rejects NaN.
    if (filterKind != ZQ_FILTER_SLICE_KERNEL || radius < 1 || radius > MaxFilterRadius || !(sigma > 0.0f)
        || !std::isfinite(sigma))
        return ZQ_BAD_VALUE;
    const ZqResult check = checkPlane(volume, origin, xAxis, yAxis, width, height, mode, thickness, destination,
                                      voxelType);
    if (check != ZQ_OK)
        return check;
    return cutPlane(volume, mask, origin, xAxis, yAxis, width, height, mode, thickness, destination, voxelType,
                    radius, sigma);
}

ZqResult zqGetCurvedSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const float *points, int32_t count,
                          float startFraction, float endFraction, float top, float bottom, int32_t columns,
                          int32_t rows, int32_t mode, float thickness, void *destination, int32_t voxelType)
{
    ZqResult result = ZQ_OK;
    float span = 0.0f;
    // A usable destination is non-null and has a voxel type of known size; curveColumnsFrames
    // reports it together with its other checks.
    float *frames = curveColumnsFrames(volume, points, count, startFraction, endFraction, top, thickness, columns,
                                       rows, mode, destination && zqSliceVoxelTypeSize(voxelType) != 0, &span,
                                       &result);
    if (!frames)
        return result;
    const int64_t pixels = int64_t(columns) * rows;
    auto *stored = static_cast<uint16_t *>(std::malloc(size_t(pixels) * sizeof(uint16_t)));
    if (!stored) {
        zqFree(frames);
        return ZQ_OUT_OF_MEMORY;
    }
    // Rows are spaced by the arc length of one column, so pixels are as long down a column as
    // along the curve: a span of 50 over 100 columns gives 0.5 per row.
    const float step = span / float(columns);

    const int32_t type = zqGetRenderDeviceType(volume->device);
    if (type == ZQ_DEVICE_OPENCL || type == ZQ_DEVICE_METAL) {
        result = ZQ_NOT_IMPLEMENTED;
    } else if (type == ZQ_DEVICE_CUDA) {
        result = zqCudaGetCurvedSlice(volume, mask, frames, span, top, bottom, columns, rows, mode, thickness, stored);
    } else if (type != ZQ_DEVICE_SOFTWARE) {
        result = ZQ_BAD_VALUE;
    } else if (!volume->voxels) {
        result = ZQ_INVALID_STATE;
    } else {
        CurveJob job {volume, zqMaskBitView(mask), zqAxisTables(volume, nullptr, 0, 1, 2), frames, top, step, columns,
                      rows, mode, thickness, stored};
        result = zqParallelFor(volume->pool, curveColumns<false>, 0, columns - 1, &job, 1);
    }
    // Converted only on success; after allocation, frames and stored are freed on every path.
    if (result == ZQ_OK)
        convertStoredValues(volume, stored, pixels, destination, voxelType);
    std::free(stored);
    zqFree(frames);
    return result;
}

ZqResult zqGetSliceCoverage(const ZqVolume *volume, const double origin[3], const double xAxis[3],
                            const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness,
                            uint8_t *coverage)
{
    // There is no device dispatch and no voxel check: coverage follows from geometry alone,
    // whatever the volume's device.
    if (!coverage || !planeUsable(volume, origin, xAxis, yAxis, width, height, mode, thickness))
        return ZQ_BAD_VALUE;
    PlaneJob job = planeJob(volume, origin, xAxis, yAxis, width, mode, thickness);
    job.coverage = coverage;
    // The mask is not applied, so pixels that a cut would mask still count as covered when they
    // meet the box.
    return zqParallelFor(volume->pool, planeRows<true>, 0, height - 1, &job, 1);
}

ZqResult zqGetCurvedSliceCoverage(const ZqVolume *volume, const float *points, int32_t count, float startFraction,
                                  float endFraction, float top, int32_t columns, int32_t rows, int32_t mode,
                                  float thickness, uint8_t *coverage)
{
    ZqResult result = ZQ_OK;
    float span = 0.0f;
    float *frames = curveColumnsFrames(volume, points, count, startFraction, endFraction, top, thickness, columns,
                                       rows, mode, coverage != nullptr, &span, &result);
    if (!frames)
        return result;
    // The mask and tables are left empty because the marking walk never samples.
    CurveJob job {volume, ZqMaskBitView {}, ZqAxisTables {}, frames, top, span / float(columns), columns, rows, mode,
                  thickness, nullptr, coverage};
    result = zqParallelFor(volume->pool, curveColumns<true>, 0, columns - 1, &job, 1);
    zqFree(frames);
    return result;
}
