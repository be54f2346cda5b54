/*
 * Selects voxels of a layer's volume into a bitmap for a screen contour and the renderer's clip
 * planes, and fills or clears box bitmaps by the clip planes alone. zqRasterizeContour picks the
 * path by the volume's device. The software path maps the contour's pixels to normalised device
 * coordinates and builds a contour raster and an edge grid. It fills a ZqContourCutJob with the
 * layer's view-projection rows, planes and eye, then walks octree cells in parallel through
 * zqCutContourNode. The clip-plane functions classify each z slice with zqClipSliceAgainstPlanes
 * and, where planes cross a slice, test each row against planes that zqPrepareClipPlane has turned
 * into either a whole-row test or an x bound.
 */
#include "VolumeEngine/Masks/ContourCut.h"
#include "VolumeEngine/Masks/ZqMaskEdits.h"

#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Pool/ZqWorkerPool.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The raster's finest level has 2^11 = 2048 cells a side, so 2048 * 2048 cells at 2 bits each, 1
// MiB for that level alone.
constexpr int32_t contourRasterDepth = 11;
// Planes whose x component is at most this in magnitude get a whole-row test in zqPrepareClipPlane
// instead of an x bound.
constexpr float flatPlane = 0.000001f;

// Lets unique_ptr own blocks that are released with free, such as the plane array and the contour
// raster.
struct FreeDeleter
{
    void operator()(void *block) const { std::free(block); }
};

// The renderer's planes in layer i's voxel coordinates, reduced against its
// volume: count -1 when they remove the whole volume. False without memory.
bool layerPlanes(const ZqRenderer *renderer, int32_t i, std::unique_ptr<float, FreeDeleter> &planes, int32_t &count)
{
    // With no clip planes the result is count 0 and no array, which callers treat as keeping every
    // voxel.
    count = 0;
    if (renderer->clipCount == 0)
        return true;
    planes.reset(zqGetLayerClipPlanes(renderer, i));
    if (!planes)
        return false;
    // The reduced count can be -1, meaning some plane removes the whole volume.
    count = zqReduceClipPlanesToVolume(renderer, i, planes.get(), renderer->clipCount);
    return true;
}

void setValidBits(const ZqVolume *volume, uint32_t *bitmap)
{
    // Sets bits 0 .. size[0] - 1 of every y, z row and leaves the row padding up to the pitch
    // untouched; for example, a 70-voxel row with 3 words a row has a pitch of 96 bits.
    const int64_t pitch = volume->maskWordsPerRow * 32;
    const int64_t rows = int64_t(volume->size[1]) * volume->size[2];
    for (int64_t row = 0; row < rows; ++row)
        zqSetBitRange(bitmap, row * pitch, row * pitch + volume->size[0] - 1);
}

// The octree level index where the walk starts, capped below at the last level the octree has.
constexpr int32_t parallelLevel = 3;
// At most 64 parallel tasks, each one a stripe of cells.
constexpr int64_t stripes = 64;

// Read by every stripe: the job, each level's cell counts in x, y and z, and the level being
// walked.
struct NodeWalk
{
    const ZqContourCutJob *job;
    int32_t counts[zqMaxOctreeLevels][3];
    int32_t level;
};

// Stripe s walks the cells s, s + stripes, ..., which spreads the cells
// along the outline over the stripes.
int32_t walkStripes(ZqParallelJob *parallel)
{
    const auto *walk = static_cast<const NodeWalk *>(parallel->userData);
    const int32_t *n = walk->counts[walk->level];
    const int64_t cells = int64_t(n[0]) * n[1] * n[2];
    // The number of stripes in use: 60 cells give 60 stripes of one cell each, while with 200
    // cells stripe 0 walks cells 0, 64, 128 and 192.
    const int64_t step = std::min(cells, stripes);
    // A cell index is x + n[0] * (y + n[1] * z), and the three arguments undo that.
    for (int64_t s = parallel->first; s <= parallel->last; ++s)
        for (int64_t cell = s; cell < cells; cell += step)
            zqCutContourNode(walk->job, walk->counts, walk->level, int32_t(cell % n[0]),
                             int32_t((cell / n[0]) % n[1]), int32_t(cell / (int64_t(n[0]) * n[1])));
    return 0;
}

ZqResult softwareSelection(ZqRenderer *renderer, int32_t i, const double *points, int32_t count, uint32_t *bitmap)
{
    const ZqVolume *volume = zqGetLayerVolume(renderer, i);
    // A contour needs at least 3 points; a null or empty point list selects by the clip planes
    // alone.
    if (points && count > 0 && count < 3)
        return ZQ_BAD_VALUE;
    if (points && count > 0 && (renderer->frameWidth <= 0 || renderer->frameHeight <= 0))
        return ZQ_INVALID_STATE;
    const bool contour = points && count > 0;

    std::unique_ptr<float, FreeDeleter> planes;
    int32_t planeCount = 0;
    if (!layerPlanes(renderer, i, planes, planeCount))
        return ZQ_OUT_OF_MEMORY;
    // The planes remove the whole volume, so nothing is walked.
    if (planeCount < 0)
        return ZQ_OK;
    // No contour and no plane: every voxel inside the volume is selected.
    if (!contour && planeCount == 0) {
        setValidBits(volume, bitmap);
        return ZQ_OK;
    }

    ZqContourCutJob job = {};
    job.volume = volume;
    job.bitmap = bitmap;
    // The job's box covers the whole volume, inclusive; its first three entries stay 0 from the
    // zero initialiser.
    job.box[3] = volume->size[0] - 1;
    job.box[4] = volume->size[1] - 1;
    job.box[5] = volume->size[2] - 1;
    job.rowBits = volume->maskWordsPerRow * 32;
    job.planes = planes.get();
    job.planeCount = planeCount;

    std::vector<ZqContourPoint> polygon;
    std::unique_ptr<ZqContourRaster, FreeDeleter> raster;
    ZqContourEdgeGrid grid;
    std::atomic<int32_t> stop {0};
    if (contour) {
        polygon.resize(size_t(count));
        // Pixels map to normalised device coordinates by p * 2 / size - 1: on an 800-pixel-wide
        // frame, x = 0 gives -1, 400 gives 0 and 800 gives 1.
        for (int32_t k = 0; k < count; ++k)
            polygon[size_t(k)] = {float(points[2 * k] * 2.0 / renderer->frameWidth - 1.0),
                                  float(points[2 * k + 1] * 2.0 / renderer->frameHeight - 1.0)};
        // Without memory for the raster every voxel takes the exact test.
        raster.reset(zqCreateContourRasterOnPool(polygon.data(), count, contourRasterDepth, renderer->pool));
        job.polygon = polygon.data();
        job.pointCount = count;
        job.raster = raster.get();
        zqBuildContourEdgeGrid(polygon.data(), count, grid);
        job.grid = &grid;
        // A contour of many edges may take long; the caller's abort test
        // ends it.
        job.progress = renderer->progress;
        job.progressData = renderer->progressUserData;
        // A nonzero value after the walk turns an otherwise successful result into ZQ_CANCELED.
        job.stop = &stop;
    }

    double matrix[16];
    if (const ZqResult got = zqGetLayerViewProjectionMatrix(renderer, i, matrix); got != ZQ_OK)
        return got;
    // The matrix is stored as floats in the same order; in zqProjectVoxel's layout, entries 0-3
    // give x, 4-7 give y and 12-15 give w.
    for (int k = 0; k < 16; ++k)
        job.rows[k] = float(matrix[k]);
    if (renderer->projectionKind == ZQ_PROJECTION_PERSPECTIVE) {
        double view[16];
        // The eye is the inverted view matrix's translation column divided by its w entry; if
        // either call fails, hasEye stays 0 from the initialiser.
        if (zqGetLayerViewMatrix(renderer, i, view) == ZQ_OK && zqInvertMatrix4(view) == ZQ_OK) {
            job.hasEye = 1;
            for (int a = 0; a < 3; ++a)
                job.eye[a] = view[4 * a + 3] / view[15];
        }
    }

    // Cleared over maskWordsPerVolume words, padding included, before any cell writes into it.
    std::memset(bitmap, 0, size_t(volume->maskWordsPerVolume) * sizeof(uint32_t));
    NodeWalk walk {&job, {}, 0};
    // The levels of the layer's first mask's octree, else those it would have.
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    const auto *octree = layer->maskCount > 0 ? static_cast<const ZqOctree *>(layer->masks[0]->octree) : nullptr;
    int32_t levels = 0;
    if (octree) {
        levels = octree->levelCount;
        std::copy(&octree->levelSizes[0][0], &octree->levelSizes[0][0] + 3 * levels, &walk.counts[0][0]);
    } else {
        levels = zqOctreeLevelCount(volume);
        zqOctreeLevelSizes(volume, walk.counts, levels);
    }
    // Cells of 32 voxels or more write whole words of their own, so the
    // walk starts at that level with its cells shared out among the workers.
    walk.level = std::min(levels - 1, parallelLevel);
    const int32_t *n = walk.counts[walk.level];
    const int64_t cells = int64_t(n[0]) * n[1] * n[2];
    // Tasks run from 0 to min(cells, 64) - 1, one per stripe, and walkStripes receives its share
    // of them as first .. last.
    const ZqResult walked = zqParallelFor(renderer->pool, walkStripes, 0, std::min<int64_t>(cells, stripes) - 1,
                                          &walk, int32_t(std::min<int64_t>(cells, stripes)));
    // Cancellation replaces only a successful result; an error from the parallel run is returned
    // as it is.
    return walked == ZQ_OK && stop.load() != 0 ? ZQ_CANCELED : walked;
}

} // namespace

ZqResult zqRasterizeContour(ZqRenderer *renderer, int32_t i, const double *points, int32_t count, uint32_t *bitmap)
{
    // A negative count is rejected, while a zero count behaves as no contour.
    if (!renderer || !bitmap || count < 0 || !zqRendererLayer(renderer, i))
        return ZQ_BAD_VALUE;
    const ZqVolume *volume = zqGetLayerVolume(renderer, i);
    if (!volume)
        return ZQ_INVALID_STATE;
    switch (zqGetRenderDeviceType(volume->device)) {
    case ZQ_DEVICE_SOFTWARE:
        return softwareSelection(renderer, i, points, count, bitmap);
    case ZQ_DEVICE_CUDA:
        return zqCudaCutContour(renderer, i, bitmap, points, count);
    default:
        return ZQ_NOT_IMPLEMENTED;
    }
}

// In set mode this only sets the bits of voxels the planes keep, and in clear mode it only clears
// those they remove; no other bit changes.
ZqResult zqClipPlanesToBoxBitmap(const ZqRenderer *renderer, int32_t i, int32_t operation, uint32_t *bitmap,
                                 const int32_t box[6], int64_t pitch)
{
    if (!renderer || !bitmap || !box || (operation != ZQ_BITS_SET && operation != ZQ_BITS_CLEAR))
        return ZQ_BAD_VALUE;
    const ZqVolume *volume = zqRendererLayer(renderer, i) ? zqGetLayerVolume(renderer, i) : nullptr;
    if (!volume)
        return ZQ_BAD_VALUE;
    if (box[0] > box[3] || box[1] > box[4] || box[2] > box[5])
        return ZQ_BAD_VALUE;
    const int64_t width = int64_t(box[3]) - box[0] + 1;
    // The pitch is either the packed box width or a multiple of 32 at least that wide: a 40-voxel
    // box takes 40, 64 or 96, but not 48.
    if (pitch != width && (pitch % 32 != 0 || pitch < width))
        return ZQ_BAD_VALUE;
    const bool set = operation == ZQ_BITS_SET;
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    // Rows run y-major inside each z slice: for box y 0..4, z 0..2 with pitch 10, row (y 2, z 1)
    // starts at 10 * (1 * 5 + 2) = 70.
    auto rowStart = [&](int32_t y, int32_t z) { return pitch * ((int64_t(z) - box[2]) * height + (y - box[1])); };
    // Box-relative bits first .. last of a row, clamped to the box.
    auto change = [&](int64_t row, int64_t first, int64_t last, bool value) {
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, width - 1);
        if (first > last)
            return;
        if (value)
            zqSetBitRange(bitmap, row + first, row + last);
        else
            zqClearBitRange(bitmap, row + first, row + last);
    };

    std::unique_ptr<float, FreeDeleter> planes;
    int32_t count = 0;
    if (!layerPlanes(renderer, i, planes, count))
        return ZQ_OUT_OF_MEMORY;
    if (count <= 0) {
        // No plane left keeps everything; -1, nothing of the volume remains.
        if ((count == 0) == set)
            for (int32_t z = box[2]; z <= box[5]; ++z)
                for (int32_t y = box[1]; y <= box[4]; ++y)
                    change(rowStart(y, z), 0, width - 1, set);
        return ZQ_OK;
    }

    const int32_t X = volume->size[0];
    const int32_t Y = volume->size[1];
    std::vector<ZqPreparedClipPlane> flat;
    std::vector<ZqPreparedClipPlane> lower;
    std::vector<ZqPreparedClipPlane> upper;
    for (int32_t k = 0; k < count; ++k) {
        const float *p = planes.get() + 4 * k;
        ZqPreparedClipPlane prepared;
        zqPrepareClipPlane(p, &prepared);
        // Non-flat planes are split by the sign of x: a positive component gives a lower bound on
        // kept x, a negative one an upper bound, since dividing by it in bound flips the
        // inequality.
        if (prepared.flat)
            flat.push_back(prepared);
        else
            (p[0] > 0.0f ? lower : upper).push_back(prepared);
    }
    // The x where the row meets the plane, with value[3] already holding w and the half-voxel
    // terms; for example, value (2, 0, 0, 6) gives x = 3 on every row.
    auto bound = [](const ZqPreparedClipPlane &p, int32_t y, int32_t z) {
        return (p.value[3] - p.value[1] * float(y) - p.value[2] * float(z)) / p.value[0];
    };

    for (int32_t z = box[2]; z <= box[5]; ++z) {
        // 0 means the slice lies wholly inside every plane, 1 wholly outside one plane, and 2 that
        // some plane crosses it, so its rows must be tested.
        const int32_t slice = zqClipSliceAgainstPlanes(planes.get(), count, X, Y, z);
        if (slice != 2) {
            const bool outside = slice == 1;
            // Only two cases change bits: an inside slice when setting and an outside slice when
            // clearing.
            if (outside != set)
                for (int32_t y = box[1]; y <= box[4]; ++y) {
                    const int64_t row = rowStart(y, z);
                    // Whole slices outside clear the full pitch.
                    if (set)
                        change(row, 0, width - 1, true);
                    else
                        zqClearBitRange(bitmap, row, row + pitch - 1);
                }
            continue;
        }
        for (int32_t y = box[1]; y <= box[4]; ++y) {
            const int64_t row = rowStart(y, z);
            bool rowOutside = false;
            // A flat plane has no x term, so each row is either wholly outside it or wholly kept.
            for (const ZqPreparedClipPlane &p : flat)
                if (p.value[2] > p.value[0] * float(y) + p.value[1] * float(z) + p.value[3])
                    rowOutside = true;
            if (rowOutside) {
                if (!set)
                    change(row, 0, width - 1, false);
                continue;
            }
            float lo = 0.0f;
            float hi = float(X - 1);
            for (const ZqPreparedClipPlane &p : lower)
                lo = std::max(lo, bound(p, y, z));
            for (const ZqPreparedClipPlane &p : upper)
                hi = std::min(hi, bound(p, y, z));
            // Truncation floors lo, which is at least 0, and caps it at X; hi below 0 becomes -1,
            // so an empty run has last < first. For example, lo 2.7 and hi 9.2 give first 2 and
            // last 9.
            const int64_t first = int64_t(std::min(lo, float(X)));
            const int64_t last = hi < 0.0f ? -1 : int64_t(hi);
            if (set) {
                change(row, first - box[0], last - box[0], true);
            } else if (last < first) {
                change(row, 0, width - 1, false);
            } else {
                change(row, 0, first - 1 - box[0], false);
                change(row, last + 1 - box[0], width - 1, false);
            }
        }
    }
    return ZQ_OK;
}

ZqResult zqClipPlanesOutOfBoxBitmap(const ZqRenderer *renderer, int32_t i, uint32_t *bitmap, const int32_t box[6])
{
    if (!box)
        return ZQ_BAD_VALUE;
    return zqClipPlanesToBoxBitmap(renderer, i, ZQ_BITS_CLEAR, bitmap, box, int64_t(box[3]) - box[0] + 1);
}

ZqResult zqClipPlanesIntoVolumeBitmap(const ZqRenderer *renderer, int32_t i, uint32_t *bitmap)
{
    const ZqVolume *volume = renderer && zqRendererLayer(renderer, i) ? zqGetLayerVolume(renderer, i) : nullptr;
    if (!volume)
        return ZQ_BAD_VALUE;
    const int32_t box[6] = {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1};
    return zqClipPlanesToBoxBitmap(renderer, i, ZQ_BITS_SET, bitmap, box, int64_t(volume->maskWordsPerRow) * 32);
}

// x and y are the volume's sizes and z is a slice index: c is the plane's value at the slice
// centre ((x - 1) / 2, (y - 1) / 2, z) and h is half its spread over the slice. For plane (0, 0,
// 1, 5), slice 3 has c + h = 3.5 < 5, so it is outside and gives 1; slice 5 has c - h = 4.5 < 5,
// so it is crossed and gives 2; slice 6 has 5.5 and 6.5, so it gives 0.
int32_t zqClipSliceAgainstPlanes(const float *planes, int32_t count, int32_t x, int32_t y, int32_t z)
{
    bool inside = true;
    for (int32_t k = 0; k < count; ++k) {
        const float *p = planes + 4 * k;
        const float c = p[0] * float(x - 1) / 2.0f + p[1] * float(y - 1) / 2.0f + p[2] * float(z);
        const float h = (float(x) * std::fabs(p[0]) + float(y) * std::fabs(p[1]) + std::fabs(p[2])) / 2.0f;
        if (p[3] > c + h)
            return 1;
        if (p[3] > c - h)
            inside = false;
    }
    return inside ? 0 : 2;
}

// A flat plane keeps ny and nz as the row coefficients and folds nx / 2 into w; a non-flat one
// keeps the normal and folds the half-voxel offsets and w into value[3] for the x bound.
void zqPrepareClipPlane(const float plane[4], ZqPreparedClipPlane *prepared)
{
    const float nx = plane[0], ny = plane[1], nz = plane[2], w = plane[3];
    prepared->flat = std::fabs(nx) <= flatPlane;
    if (prepared->flat) {
        prepared->value[0] = ny;
        prepared->value[1] = nz;
        prepared->value[2] = w + nx / 2.0f;
        prepared->value[3] = (std::fabs(ny) + std::fabs(nz)) / 2.0f;
    } else {
        prepared->value[0] = nx;
        prepared->value[1] = ny;
        prepared->value[2] = nz;
        prepared->value[3] = (nx - std::fabs(ny) - std::fabs(nz)) / 2.0f + w;
    }
}
