/*
 * Builds the camera frame that the software ray caster renders one layer from, then renders it. A
 * setup call first derives the centre, pixel size and near distance from the renderer's projection
 * and fills the frame. zqSoftwareRenderFrame then attaches the optional background-depth ray
 * limits, curve table, clip planes, slab bounds and light. It splits the pixel rectangle into row
 * bands over the thread pool. When resampling, it renders into a temporary grid that is afterwards
 * resampled into the frame pixels. Buffers the render allocates are released through cleanup on
 * each return after they may exist.
 */
#include "VolumeEngine/Software/SoftwareFrame.h"

#include "VolumeEngine/Curve/CurveTable.h"
#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Pool/ZqThreadPoolRecord.h"
#include "VolumeEngine/Software/CompositeKernels.h"
#include "VolumeEngine/Software/ShadingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Rows are walked in strips of 128 and, within a strip, in blocks of 32 columns, so a strip is
// covered tile by tile rather than one full row at a time.
constexpr int32_t stripRows = 128;
constexpr int32_t blockColumns = 32;
// Bounds on the number of row bands handed to the pool.
constexpr int32_t minBands = 64;
constexpr int32_t maxBands = 256;

// Read-only state shared by every band: width indexes the changes mask, stride is the byte length
// of a pixel line, and the column bounds apply to every row.
struct RowJobs
{
    const ZqSoftwareFrame *frame;
    uint8_t *pixels;
    int32_t width;
    int32_t stride;
    int32_t firstColumn;
    int32_t lastColumn;
};

int32_t renderRows(ZqParallelJob *job)
{
    const RowJobs *jobs = static_cast<const RowJobs *>(job->userData);
    const ZqSoftwareFrame *frame = jobs->frame;
    const ZqRenderer *renderer = frame->renderer;
    const uint32_t *changes = frame->changesMask;
    // One scratch array per band, passed to each of its successive pixel calls.
    int32_t previous[zqMaxLayerMasks];
    const int32_t lastRow = int32_t(job->last);
    for (int32_t strip = int32_t(job->first); strip <= lastRow; strip += stripRows) {
        const int32_t stripEnd = std::min(strip + stripRows - 1, lastRow);
        for (int32_t block = jobs->firstColumn; block <= jobs->lastColumn; block += blockColumns) {
            const int32_t blockEnd = std::min(block + blockColumns - 1, jobs->lastColumn);
            for (int32_t row = strip; row <= stripEnd; ++row) {
                uint8_t *line = jobs->pixels + int64_t(row) * jobs->stride;
                for (int32_t column = block; column <= blockEnd; ++column) {
                    const int64_t i = column + int64_t(row) * jobs->width;
                    // With a changes mask, only pixels whose bit is set are rendered; a null mask
                    // renders them all.
                    if (changes && !zqBitSet(changes, i))
                        continue;
                    // Each pixel takes four bytes in the line.
                    zqSoftwareRenderPixel(frame, column, row, line + int64_t(column) * 4, previous);
                }
                // Progress is polled after each row of a block; a nonzero answer is stored in the
                // job and stops this band at once.
                if (renderer->progress) {
                    if (const int32_t answer = renderer->progress(renderer->progressUserData)) {
                        job->result = answer;
                        return answer;
                    }
                }
            }
        }
    }
    return 0;
}

void cleanup(ZqSoftwareFrame *frame, uint8_t *target)
{
    // Frees what the frame and the render own, then resets the frame's pointers so it keeps none
    // that were freed.
    std::free(target);
    std::free(frame->rayLimits);
    zqFree(frame->clipPlanes);
    zqFreeCurveTable(frame->curveTable);
    frame->rayLimits = nullptr;
    frame->clipPlanes = nullptr;
    frame->curveTable = nullptr;
}

} // namespace

void zqInitSoftwareFrame(ZqRenderer *renderer, int32_t layer, int32_t projectionKind, double centreX, double centreY,
                         double pixelWidth, double pixelHeight, double nearDistance, double factor,
                         double centreOffset, ZqSoftwareFrame *frame)
{
    // Frame size scaled by the resample factor, in the pixels actually cast.
    const double W = renderer->frameWidth * factor;
    const double H = renderer->frameHeight * factor;
    frame->renderer = renderer;
    frame->layer = layer;
    // The inverse of the layer's view matrix, taking view coordinates back to the layer.
    zqGetLayerViewMatrix(renderer, layer, frame->inverseView);
    zqInvertMatrix4(frame->inverseView);
    const ZqVolume *volume = zqRendererLayer(renderer, layer)->volume;
    for (int i = 0; i < 3; ++i)
        frame->offsets[i] = volume->offsets[i];
    frame->pixelWidth = pixelWidth;
    frame->pixelHeight = pixelHeight;
    // Starts at the left edge plus centreOffset pixels. With centre 0, W = 4, pixel width 0.5 and
    // offset 0.5 this gives -0.75, so the pixels fall at -0.75, -0.25, 0.25 and 0.75.
    frame->firstPixelX = centreX - W * pixelWidth / 2.0 + centreOffset * pixelWidth;
    frame->firstPixelY = centreY - H * pixelHeight / 2.0 + centreOffset * pixelHeight;
    frame->nearDistance = nearDistance;
    frame->projectionKind = projectionKind;
    frame->rayLimits = nullptr;
    // Resampling has its own changes mask, chosen so that the mask matches the grid being
    // rendered.
    frame->changesMask = reinterpret_cast<const uint32_t *>(renderer->resampleActive ? renderer->resampledChangesMask
                                                                                    : renderer->changesMask);
    // A section view turns the curve angle limit off even in curved mode.
    const bool curved = (renderer->options & ZQ_BIT_CURVED) && !(renderer->options & ZQ_BIT_SECTION);
    frame->curveAngleLimit = curved ? renderer->curveAngle : 0.0f;
}

ZqResult zqSetupParallelCamera(ZqRenderer *renderer, int32_t layer, double factor, double centreOffset,
                               ZqSoftwareFrame *frame)
{
    const double *P = renderer->projection;
    auto p = [P](int r, int c) { return P[4 * r + c]; };
    const double W = renderer->frameWidth * factor;
    const double H = renderer->frameHeight * factor;
    // For the usual orthographic matrix, p(0,0) = 2 / (r - l) and p(0,3) = -(r + l) / (r - l). So
    // -p(0,3) / p(0,0) is the centre and 2 / (W p(0,0)) is the pixel width: l = -2, r = 2 and W =
    // 100 give 0.04. The near distance stays 0.
    zqInitSoftwareFrame(renderer, layer, ZQ_PROJECTION_PARALLEL, -p(0, 3) / p(0, 0), -p(1, 3) / p(1, 1),
                        2.0 / W / p(0, 0), 2.0 / H / p(1, 1), 0.0, factor, centreOffset, frame);
    return ZQ_OK;
}

ZqResult zqSetupLensCamera(ZqRenderer *renderer, int32_t layer, double factor, double centreOffset,
                           int32_t projectionKind, ZqSoftwareFrame *frame)
{
    const double *P = renderer->projection;
    auto p = [P](int r, int c) { return P[4 * r + c]; };
    const double W = renderer->frameWidth * factor;
    const double H = renderer->frameHeight * factor;
    // Near distance from the third row. The negated tests also reject NaN and require it to lie
    // between 0 and the far distance derived the same way.
    const double n = p(2, 3) / (-p(2, 2) - 1.0);
    if (!(n > 0.0) || !(n < p(2, 3) / (1.0 - p(2, 2))))
        return ZQ_BAD_MATRIX;
    // Window edges at the near plane come from the first two rows; a flipped or empty window is
    // rejected.
    const double l = (-p(0, 2) - 1.0) * n / p(0, 0), r = (1.0 - p(0, 2)) * n / p(0, 0);
    const double t = (1.0 - p(1, 2)) * n / p(1, 1), b = (-p(1, 2) - 1.0) * n / p(1, 1);
    if (!(l < r) || !(t > b))
        return ZQ_BAD_MATRIX;
    zqInitSoftwareFrame(renderer, layer, projectionKind, (l + r) / 2.0, (t + b) / 2.0, (r - l) / W, (t - b) / H, n,
                        factor, centreOffset, frame);
    return ZQ_OK;
}

ZqResult zqSetupSoftwareCamera(ZqRenderer *renderer, int32_t layer, double factor, double centreOffset,
                               ZqSoftwareFrame *frame)
{
    const int32_t kind = renderer->projectionKind;
    if (kind == ZQ_PROJECTION_PARALLEL)
        return zqSetupParallelCamera(renderer, layer, factor, centreOffset, frame);
    // Perspective and the lens kinds are tested as one range of values; any other kind fails with
    // ZQ_INVALID_STATE.
    if (kind >= ZQ_PROJECTION_PERSPECTIVE && kind <= ZQ_PROJECTION_LENS_EQUISOLID)
        return zqSetupLensCamera(renderer, layer, factor, centreOffset, kind, frame);
    return ZQ_INVALID_STATE;
}

ZqResult zqSoftwareRenderLayer(ZqRenderer *renderer, int32_t layer, const ZqPixelRect *rect)
{
    ZqSoftwareFrame frame {};
    // An offset of 0.5 puts the first ray at the centre of the first pixel.
    const double factor = renderer->resampleActive ? renderer->resampleFactor : 1.0;
    if (const ZqResult result = zqSetupSoftwareCamera(renderer, layer, factor, 0.5, &frame))
        return result;
    return zqSoftwareRenderFrame(renderer, &frame, rect);
}

void zqDepthUnprojectTerms(const ZqRenderer *renderer, int32_t kind, double terms[4])
{
    const double *P = renderer->projection;
    terms[0] = terms[1] = terms[2] = terms[3] = 0.0;
    if (kind == ZQ_PROJECTION_PARALLEL) {
        // Parallel views keep the depth-range ends for stored depths 0 and 1, which are
        // interpolated linearly. Lens views keep near, far and the two terms zqDepthRowToRayLimits
        // divides by. Other kinds leave all four at 0.
        terms[0] = -(P[11] + 1.0) / P[10];
        terms[1] = -(P[11] - 1.0) / P[10];
    } else if (kind >= ZQ_PROJECTION_PERSPECTIVE && kind <= ZQ_PROJECTION_LENS_EQUISOLID) {
        const double n = P[11] / (-P[10] - 1.0), f = P[11] / (1.0 - P[10]);
        terms[0] = n;
        terms[1] = f;
        terms[2] = -(f + n) / (f - n);
        terms[3] = -2.0 * f * n / (f - n);
    }
}

void zqDepthRowToRayLimits(float *limits, const uint32_t *depth, const uint32_t *colors, int32_t count, int32_t step,
                           const double terms[4], int32_t kind, int32_t format)
{
    for (int32_t i = 0; i < count; ++i) {
        // step is a source step in units of 1/32768 pixel, sampled at each output pixel's centre:
        // 100 source columns over 50 give a step of 65536 and sources 1, 3, 5 and so on.
        const int64_t source = (int64_t(step) / 2 + int64_t(i) * step) / 32768;
        // A zero colour word marks no background at that pixel, so the ray there has no limit.
        if (colors[source] == 0) {
            limits[i] = std::numeric_limits<float>::infinity();
            continue;
        }
        double z;
        // Float depth is copied bytewise; otherwise the first three bytes of the word form a
        // 24-bit depth, most significant first.
        if (format == ZQ_DEPTH_FLOAT) {
            float value;
            std::memcpy(&value, depth + source, sizeof value);
            z = value;
        } else {
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(depth + source);
            z = double((uint32_t(bytes[0]) << 16) | (uint32_t(bytes[1]) << 8) | bytes[2]);
        }
        if (kind == ZQ_PROJECTION_PARALLEL)
            limits[i] = float(terms[0] + (terms[1] - terms[0]) * (format == ZQ_DEPTH_FLOAT ? z : z / 16777215.0));
        else
            limits[i] = float(terms[3] / ((format == ZQ_DEPTH_FLOAT ? 2.0 * z : z * std::ldexp(1.0, -23)) - 1.0
                                          + terms[2]));
    }
}

float *zqDepthImageToRayLimits(const ZqRenderer *renderer, int32_t width, int32_t height)
{
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    // Returns null without background depth or frame pixels, for an empty size, or when allocation
    // fails; otherwise the caller owns the malloc block.
    if (width <= 0 || height <= 0 || !renderer->backgroundDepth || !renderer->framePixels)
        return nullptr;
    auto *limits = static_cast<float *>(std::malloc(sizeof(float) * size_t(width) * size_t(height)));
    if (!limits)
        return nullptr;
    double terms[4];
    zqDepthUnprojectTerms(renderer, renderer->projectionKind, terms);
    // Source steps per output pixel in units of 1/32768, so the limits image may be smaller or
    // larger than the frame.
    const int32_t xStep = int32_t(int64_t(W) * 32768 / width), yStep = int32_t(int64_t(H) * 32768 / height);
    for (int32_t y = 0; y < height; ++y) {
        const int64_t source = (int64_t(yStep) / 2 + int64_t(y) * yStep) / 32768;
        zqDepthRowToRayLimits(limits + int64_t(y) * width, renderer->backgroundDepth + source * W,
                              renderer->framePixels + source * W, width, xStep, terms, renderer->projectionKind,
                              renderer->backgroundDepthFormat);
    }
    return limits;
}

int32_t zqCurveFrameAt(float out[9], double u, const ZqSoftwareFrame *frame)
{
    const ZqCurveTable *table = frame->curveTable;
    // Column u's horizontal view position is scaled by curveScale and divided by the curve length,
    // then offset so the view centre lands at 0.5. Outside [0, 1] (NaN included), or when the
    // lookup fails, the output is zeroed and 0 is returned.
    const double f = (u * frame->pixelWidth + frame->firstPixelX) * frame->curveScale / table->length + 0.5;
    if (!(f >= 0.0 && f <= 1.0)) {
        std::fill(out, out + 9, 0.0f);
        return 0;
    }
    if (!zqCurveTableFrameAt(table, float(f), out)) {
        std::fill(out, out + 9, 0.0f);
        return 0;
    }
    return 1;
}

ZqResult zqSoftwareRenderFrame(ZqRenderer *renderer, ZqSoftwareFrame *frame, const ZqPixelRect *rect)
{
    const int32_t layerIndex = frame->layer;
    // Only the composite modes need a light.
    const bool shaded = renderer->renderMode == ZQ_RENDER_COMPOSITE
                        || renderer->renderMode == ZQ_RENDER_COMPOSITE_SUBSTEP;
    const double k = zqGetLayerScaleRatio(renderer, 0, layerIndex);
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;

    // The pixel rectangle, clamped to the frame. An inverted rectangle renders nothing but still
    // resamples and cleans up.
    int32_t c0 = 0, r0 = 0, c1 = W - 1, r1 = H - 1;
    if (rect) {
        c0 = std::max(rect->firstColumn, 0);
        r0 = std::max(rect->firstRow, 0);
        c1 = std::min(rect->lastColumn, W - 1);
        r1 = std::min(rect->lastRow, H - 1);
    }
    uint8_t *target = nullptr;
    uint8_t *pixels = reinterpret_cast<uint8_t *>(renderer->framePixels);
    int32_t width = W, height = H, stride = renderer->frameStride;
    if (renderer->resampleActive) {
        const ImageResampleData &data = renderer->resample;
        width = data.gridWidth;
        height = data.gridHeight;
        stride = width * 4;
        // Resampling renders into a zeroed grid buffer of its own. The rectangle is mapped to grid
        // columns and rows through the first and last entries of the resample tables.
        target = static_cast<uint8_t *>(std::calloc(size_t(stride) * size_t(height), 1));
        if (!target)
            return ZQ_OUT_OF_MEMORY;
        pixels = target;
        if (c0 <= c1 && r0 <= r1) {
            c0 = std::max<int32_t>(data.xTable[c0].first, 0);
            c1 = std::min<int32_t>(data.xTable[c1].last, width - 1);
            r0 = std::max<int32_t>(data.yTable[r0].first, 0);
            r1 = std::min<int32_t>(data.yTable[r1].last, height - 1);
        }
    }

    if ((renderer->options & ZQ_BIT_BACKGROUND) && renderer->backgroundDepth) {
        // Ray limits use the size of the grid being rendered; if they cannot be built, rayLimits
        // stays null and the render goes ahead without background limits.
        frame->rayLimits = zqDepthImageToRayLimits(renderer, width, height);
        if (frame->rayLimits) {
            frame->rayLimitRowLength = width;
            frame->rayLimitRows = height;
        }
    }

    // The table is filled before the bands start; later calls only return it.
    zqInitReciprocalTable();

    if (renderer->options & ZQ_BIT_CURVED) {
        frame->curveScale = float(zqLayerCurveScale(renderer, layerIndex));
        ZqResult code = ZQ_OK;
        frame->curveTable = zqBuildLayerCurveTable(renderer, layerIndex, frame->pixelWidth, width, &code);
        if (!frame->curveTable) {
            cleanup(frame, target);
            // A failed build that reports no code counts as out of memory.
            return code != ZQ_OK ? code : ZQ_OUT_OF_MEMORY;
        }
    }

    if (renderer->clipCount > 0) {
        frame->clipPlanes = zqGetLayerClipPlanes(renderer, layerIndex);
        // Clipping is dropped when the layer's planes cannot be obtained.
        frame->clipCount = frame->clipPlanes ? renderer->clipCount : 0;
    }
    frame->slabNear = float(k * renderer->slabLow);
    frame->slabFar = float(k * renderer->slabHigh);

    if (shaded) {
        const double light[4] = {renderer->light[0], renderer->light[1], renderer->light[2], renderer->lightPositional};
        double out[4] = {light[0], light[1], light[2], light[3]};
        // In curved mode the light stays as the renderer gives it. Otherwise a directional light
        // is carried back through the inverted model-view and renormalised, and a positional one,
        // with w taken from lightPositional, goes through the frame's inverse view.
        if (!(renderer->options & ZQ_BIT_CURVED)) {
            double inverse[16];
            if (renderer->lightKind == ZQ_LIGHT_DIRECTIONAL) {
                std::memcpy(inverse, renderer->modelView, sizeof inverse);
                if (const ZqResult result = zqInvertMatrix4(inverse)) {
                    cleanup(frame, target);
                    return result;
                }
                zqTransformVector4(out, inverse, light);
                const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
                if (length > 0.0)
                    for (int i = 0; i < 3; ++i)
                        out[i] /= length;
            } else {
                zqTransformVector4(out, frame->inverseView, light);
            }
        }
        for (int i = 0; i < 3; ++i)
            frame->light[i] = float(out[i]);
    }

    double map[9];
    // Only the first two rows of the inverted centred image transform are kept, the rows a 2D
    // affine map needs.
    zqGetCenteredImageTransform(renderer, map);
    zqInvertMatrix3(map);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            frame->pixelMap[r][c] = float(map[3 * r + c]);

    if (c0 <= c1 && r0 <= r1) {
        // 64 to 256 bands whatever the pool's size, so that bands of costly
        // rays spread over the threads; the last band takes the rest.
        RowJobs jobs {frame, pixels, width, stride, c0, c1};
        const int32_t rows = r1 - r0 + 1;
        // With no pool or fewer than two rows the whole rectangle runs as one band. For example,
        // 1000 rows on 8 threads give 64 bands of 15 rows, with the last band holding 55.
        const int32_t bands = renderer->pool && rows >= 2
                                  ? std::min(rows, std::clamp(renderer->pool->threadCount, minBands, maxBands))
                                  : 1;
        zqParallelForChunks(renderer->pool, renderRows, r0, r1, &jobs, bands, rows / bands);
    }

    ZqResult result = ZQ_OK;
    // A cancel seen after rendering skips the resample and returns ZQ_CANCELED.
    if (renderer->progress && renderer->progress(renderer->progressUserData) != 0)
        result = ZQ_CANCELED;
    else if (renderer->resampleActive)
        result = zqResampleImage(renderer->pool, renderer->progress, renderer->progressUserData, &renderer->resample,
                                 target, reinterpret_cast<uint8_t *>(renderer->framePixels));
    // Reached on every path from here, so the grid buffer is freed only after any resample has
    // read it.
    cleanup(frame, target);
    return result;
}
