/*
 * Resamples images through affine transforms, either into a new target with matching patient-space
 * metadata or into an existing one. transformInto sends scale-and-translate transforms with
 * positive scales to resizeSeparableInto, a separable two-pass filter. That filter runs either
 * vertical-first through two transposes, or columns-first, using a row kernel over banded windows
 * when one is usable and transposes otherwise. Every other transform is filled and handed to
 * resampleAffine. Rgba8 output from either route goes through a colour-to-alpha clamp, unless the
 * separable route shows the order already holds. Failures, including allocation failure, come back
 * as the empty PixData or false.
 */
#include "Imaging/2D/Geometry/PixDataTransform.h"

#include "Imaging/2D/Geometry/AffineResample.h"
#include "Imaging/2D/Geometry/GeometryDispatch.h"
#include "Imaging/Kernels/ResizeFilter.h"
#include "Imaging/Kernels/ResizeWeights.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Tessal::Imaging {

using Multiprocessing::ThreadPoolManager;

namespace {

// Targets and scratch planes must hold fewer than 2^31 samples.
constexpr qint64 maxSamples = qint64(1) << 31;
// 65,536 pixels. Below this size, work stays on the calling thread.
constexpr qint64 smallImagePixels = qint64(1) << 16;
// Filtered source rows a band keeps at a time: small enough to stay in the
// core's cache between the two passes.
constexpr qint64 windowBytes = qint64(192) << 10;

bool supported(int type, int kind)
{
    return type >= PixelType::Signed8 && type <= PixelType::Rgba8 && kind >= 1 && kind <= 7;
}

int sampleSize(int type)
{
    return bytesPerPixel(type) / channelCount(type);
}

QRect transposed(const QRect &r)
{
    return QRect(r.top(), r.left(), r.height(), r.width());
}

// Scratch planes are padded so that whole-block transposes need no edges.
QRect padded(const QRect &r, int n)
{
    // Rounds width and height up to multiples of n and keeps the origin; e.g. 100 x 37 with n = 32
    // becomes 128 x 64.
    return QRect(r.left(), r.top(), (r.width() + n - 1) / n * n, (r.height() + n - 1) / n * n);
}

qint64 area(const QRect &r)
{
    return qint64(r.width()) * r.height();
}

void clampColourToAlpha(PixData &target, int parallelMode)
{
    uchar *p = target.data();
    const auto body = [p](qint64 first, qint64 last) {
        // Channels 0 to 2 of every pixel are cut to channel 3.
        for (qint64 i = first; i <= last; ++i) {
            uchar *px = p + i * 4;
            for (int c = 0; c < 3; ++c)
                px[c] = std::min(px[c], px[3]);
        }
    };
    ThreadPoolManager::parallelForRange(parallelMode != 0, body, 0, target.pixelCount() - 1, 1);
}

// Every output written from non-negative weights; a span without taps
// leaves its output as it was.
bool writesAllWithNonNegativeWeights(const ResizeWeights &weights)
{
    return std::all_of(weights.weights.cbegin(), weights.weights.cend(), [](std::int32_t w) { return w >= 0; })
        && std::all_of(weights.spans.cbegin(), weights.spans.cend(),
                       [](const ResizeWeights::Span &span) { return span.tapCount > 0; });
}

// Whether no pixel's colour exceeds its alpha; on the pool for large
// images, in chunks that stop once one has found a pixel.
bool colourWithinAlpha(const PixData &image, int parallelMode)
{
    const uchar *pixels = image.constData();
    // Chunks are 4096 pixels. 10,000 pixels make chunks 0 to 2, the last holding 10,000 - 8,192 =
    // 1,808 pixels.
    constexpr qint64 chunk = 4096;
    const qint64 count = image.pixelCount();
    std::atomic<bool> over{false};
    const auto body = [&](qint64 firstChunk, qint64 lastChunk) {
        // A relaxed flag is enough here: it only ends the chunk loops early, and any chunk that
        // finds a pixel sets it.
        for (qint64 c = firstChunk; c <= lastChunk && !over.load(std::memory_order_relaxed); ++c) {
            if (!colourWithinAlphaRgba8(pixels + c * chunk * 4, std::min(count, (c + 1) * chunk) - c * chunk))
                over.store(true, std::memory_order_relaxed);
        }
    };
    ThreadPoolManager::parallelForRange(parallelMode != 0, body, 0, (count + chunk - 1) / chunk - 1, 1);
    return !over.load();
}

bool resizeSeparableInto(PixData &target, const PixData &source, const QTransform &transform, int kind,
                         ScratchBuffer *scratch, std::int32_t fill, int parallelMode, bool &weightsNonNegative,
                         QRect &coveredRect);

bool transformInto(PixData &target, const PixData &source, const QTransform &transform, int kind,
                   ScratchBuffer *scratch, std::int32_t fill, int parallelMode)
{
    // Handing a few thousand pixels to the pool costs more than it saves.
    const bool small = std::max(source.pixelCount(), target.pixelCount()) < smallImagePixels;
    // Parallel mode 2 runs as mode 1 once the image is large enough.
    const int mode = small ? 0 : (parallelMode == 2 ? 1 : parallelMode);
    bool covered;
    // Colour at most alpha everywhere stays so through passes of non-negative
    // weights (sums, clamps and roundings all keep the order), and a fill
    // gives every channel one value: the clamp would change nothing.
    bool keepsAlphaOrder = false;
    // Positive scales plus translation split into a row pass and a column pass. Flips, rotations
    // and shears take the general affine route.
    if (transform.type() <= QTransform::TxScale && transform.m11() > 0 && transform.m22() > 0) {
        bool weightsNonNegative = false;
        QRect coveredRect;
        covered = resizeSeparableInto(target, source, transform, kind, scratch, fill, mode, weightsNonNegative,
                                      coveredRect);
        // Under noFill, pixels outside coveredRect keep whatever the target held. The order is
        // therefore only known to hold when coverage is the whole target or a fill wrote the rest.
        keepsAlphaOrder = covered && weightsNonNegative && target.pixelType() == PixelType::Rgba8
            && (fill != noFill || coveredRect == QRect(0, 0, target.width(), target.height()))
            && colourWithinAlpha(source, mode);
    } else {
        // resampleAffine leaves uncovered pixels alone, so the fill goes over the whole target
        // first.
        if (fill != noFill)
            fillPixData(target.pixelType(), target, fill, mode);
        covered = resampleAffine(target, source, transform, kind, mode);
    }
    if (!covered)
        return false;
    // Otherwise every rgba8 pixel is clamped, whether covered or not.
    if (target.pixelType() == PixelType::Rgba8 && !keepsAlphaOrder)
        clampColourToAlpha(target, mode);
    return true;
}

} // namespace

PixData emptyPixData()
{
    // Size (-1, -1) with the invalid type is what every failure path here returns.
    return PixData::create(QSize(-1, -1), PixelType::Invalid, 1.0f, 0.0f, nullptr);
}

Vector3d imageToPatient(const ImageMetaData &metaData, const QPointF &position)
{
    // Without a pixel spacing, one pixel counts as one unit on each axis.
    const QSizeF spacing = metaData.hasPixelSpacing() ? metaData.pixelSpacing() : QSizeF(1.0, 1.0);
    return metaData.origin() + metaData.xAxis() * (position.x() * spacing.width())
        + metaData.yAxis() * (position.y() * spacing.height());
}

ImageMetaData transformedMetaData(const ImageMetaData &source, const QSize &targetSize, const QTransform &transform)
{
    ImageMetaData result = source;
    result.setSize(targetSize);
    const QTransform inverse = transform.inverted();
    // Target pixels (0, 0), (1, 0) and (0, 1), mapped back into the source, give the target's
    // origin and one step along each axis. E.g. a scale of 2 maps (1, 0) back to (0.5, 0), half a
    // source pixel.
    const QPointF p0 = inverse.map(QPointF(0, 0));
    const QPointF p1 = inverse.map(QPointF(1, 0));
    const QPointF p2 = inverse.map(QPointF(0, 1));
    const Vector3d origin = imageToPatient(source, p0);
    const auto axis = [&](const QPointF &p) {
        const Vector3d d = imageToPatient(source, p) - origin;
        const double length = d.length();
        // A degenerate axis becomes the zero vector instead of dividing by zero.
        return length == 0.0 ? Vector3d() : d / length;
    };
    result.setOrigin(origin);
    result.setAxes(axis(p1), axis(p2));
    // The spacing on each axis is source.distance between the mapped origin and the mapped step.
    result.setPixelSpacing(QSizeF(double(source.distance(p0, p1)), double(source.distance(p0, p2))));
    return result;
}

PixData transformPixData(const PixData &source, const QSize &targetSize, const QTransform &transform, int kind,
                         ScratchBuffer *scratch, std::int32_t fill, int parallelMode)
{
    try {
        // Only transforms up to rotation are allowed. Shear and projective transforms give the
        // empty PixData here, though transformPixDataInto accepts shear.
        if (!source.hasData() || !supported(source.pixelType(), kind) || transform.type() > QTransform::TxRotate)
            return emptyPixData();
        // With the same size and an identity transform, the source itself is returned.
        if (source.size() == targetSize && transform.isIdentity())
            return source;
        // The product is taken in qint64, so a huge target is rejected rather than overflowing.
        if (targetSize.isEmpty()
            || qint64(targetSize.width()) * targetSize.height() * source.channelCount() >= maxSamples)
            return emptyPixData();
        PixData target = PixData::fromMetaData(transformedMetaData(source.metaData(), targetSize, transform), true);
        if (!target.hasData() || !transformInto(target, source, transform, kind, scratch, fill, parallelMode))
            return emptyPixData();
        return target;
    } catch (const std::bad_alloc &) {
        return emptyPixData();
    }
}

bool transformPixDataInto(PixData &target, const PixData &source, const QTransform &transform, int kind,
                          ScratchBuffer *scratch, std::int32_t fill, int parallelMode)
{
    try {
        // Shear is accepted here; projective transforms are not.
        if (!source.hasData() || !supported(source.pixelType(), kind) || transform.type() > QTransform::TxShear)
            return false;
        // The kernels write width x height pixels of the source's type.
        if (target.pixelType() != source.pixelType() || target.size().isEmpty() || !target.isValid()
            || target.pixelCount() * target.channelCount() >= maxSamples || !target.data())
            return false;
        return transformInto(target, source, transform, kind, scratch, fill, parallelMode);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Keeps only the success flag and drops the weight-sign and coverage results.
bool resizeSeparable(PixData &target, const PixData &source, const QTransform &transform, int kind,
                     ScratchBuffer *scratch, std::int32_t fill, int parallelMode)
{
    bool weightsNonNegative = false;
    QRect covered;
    return resizeSeparableInto(target, source, transform, kind, scratch, fill, parallelMode, weightsNonNegative,
                               covered);
}

namespace {

bool resizeSeparableInto(PixData &target, const PixData &source, const QTransform &transform, int kind,
                         ScratchBuffer *scratch, std::int32_t fill, int parallelMode, bool &weightsNonNegative,
                         QRect &coveredRect)
{
    const int type = source.pixelType();
    const int w = source.width(), h = source.height();
    const int tw = target.width(), th = target.height();
    const float sx = float(transform.m11()), sy = float(transform.m22());
    const float dx = float(transform.dx()), dy = float(transform.dy());
    const QPointF q0 = transform.map(QPointF(0, 0));
    const QPointF q1 = transform.map(QPointF(w, h));
    // Upscaling (s >= 1) takes every target pixel the source reaches at all. Downscaling rounds
    // each edge to the nearest pixel boundary.
    const auto low = [](float q, float s) { return std::max(s >= 1.0f ? std::floor(q) : std::ceil(q - 0.5f), 0.0f); };
    const auto high = [](float q, float s, int size) {
        return std::min(s >= 1.0f ? std::ceil(q) : std::floor(q + 0.5f), float(size)) - 1.0f;
    };
    // E.g. w = 100, sx = 2, dx = 0.3: q0.x = 0.3 floors to 0 and q1.x = 200.3 ceils to 201, giving
    // columns 0 to 200 in a wide enough target. With sx = 0.5 and dx = 0: ceil(-0.5) is 0, and
    // floor(50.5) - 1 = 49.
    const int x0 = saturatingInt(low(float(q0.x()), sx)), x1 = saturatingInt(high(float(q1.x()), sx, tw));
    const int y0 = saturatingInt(low(float(q0.y()), sy)), y1 = saturatingInt(high(float(q1.y()), sy, th));
    // The source lands wholly outside the target.
    if (x1 < x0 || y1 < y0)
        return false;
    const QRect covered(QPoint(x0, y0), QPoint(x1, y1));
    coveredRect = covered;
    const int cols = covered.width(), rows = covered.height();
    // The mask records the covered rectangle. Outside it the target holds the fill, or keeps its
    // old pixels under noFill.
    target.setMaskRect(QRectF(covered));
    if (fill != noFill)
        fillOutside(type, target, covered, fill, parallelMode);

    const int bits = weightFractionBits(type);
    const ResizeWeights rowWeights = ResizeWeights::buildReused(kind, y0, y1, h, sy, dy, bits);
    const int r0 = rowWeights.spans.first().firstSource;
    // d counts the source rows the row weights read, from the first span's first tap to the last
    // span's last. E.g. a first span at 3 and a last span at 40 with 4 taps give d = 41, rows 3 to
    // 43.
    const qint64 d = qint64(rowWeights.spans.last().firstSource) + rowWeights.spans.last().tapCount - r0;
    if (d < 1)
        return false;
    const ResizeWeights colWeights = ResizeWeights::buildReused(kind, x0, x1, w, sx, dx, bits);
    const int c0 = colWeights.spans.first().firstSource;
    const qint64 c = qint64(colWeights.spans.last().firstSource) + colWeights.spans.last().tapCount - c0;
    if (c < 1)
        return false;
    // The source rectangle that the two passes read: c by d pixels from (c0, r0).
    const QRect region(c0, r0, int(c), int(d));
    weightsNonNegative = writesAllWithNonNegativeWeights(rowWeights) && writesAllWithNonNegativeWeights(colWeights);

    const int bpp = bytesPerPixel(type);
    const int channels = channelCount(type);
    // For 1-, 2- and 4-byte samples, planes pad to multiples of 32, 16 or 8 pixels, and transposes
    // take 128, 64 or 32 rows or columns per job.
    const int n = 32 / sampleSize(type);
    const int blockSize = 128 / sampleSize(type);
    const QRect sourceBuffer(0, 0, w, h);
    const QRect targetBuffer(0, 0, tw, th);
    // The row-weight pass runs first when the covered target has fewer pixels than the region
    // read, e.g. a 400 x 400 region shrunk into 200 x 200.
    const bool rowsFirst = qint64(cols) * rows < area(region);

    QRect planes[3];
    QRect regions[3];
    // Vertical first: rows into plane 0 (c by rows), transposed into plane 1, the former columns
    // filtered into plane 2, then transposed into the target.
    if (rowsFirst) {
        regions[0] = QRect(c0, y0, int(c), rows);
        regions[1] = transposed(regions[0]);
        regions[2] = transposed(covered);
    } else {
        // Columns first: the source region transposed into plane 0, filtered into plane 1 (d by
        // cols), transposed into plane 2, then the vertical pass into the target.
        regions[0] = transposed(region);
        regions[1] = QRect(r0, x0, int(d), cols);
        regions[2] = transposed(regions[1]);
    }
    for (int i = 0; i < 3; ++i) {
        planes[i] = padded(regions[i], n);
        // Each padded plane is held to the sample cap.
        if (area(planes[i]) * channels >= maxSamples)
            return false;
    }
    const bool parallel = parallelMode != 0;
    // Columns first with a row pass: bands of output rows, each filtering
    // the source rows it needs into a window of its own just before the
    // vertical pass reads them.
    ResizeRowsFunction resizeRows = rowsFirst ? nullptr : resizeRowsKernel(type);
    ResizeRowsPlan plan;
    if (resizeRows) {
        // Worked out once, shared by the bands; a kernel that would go
        // sample by sample leaves the work to the transposes.
        resizeRows(nullptr, 0, nullptr, 0, 0, colWeights, x0, cols, plan);
        if (!plan.usable)
            resizeRows = nullptr;
    }
    const qint64 rowBytes = qint64(cols) * bpp;
    int maxTaps = 1;
    for (const ResizeWeights::Span &span : rowWeights.spans)
        maxTaps = std::max(maxTaps, int(span.tapCount));
    // The window holds the widest span, or else as many rows as fit in windowBytes, and never more
    // than d. E.g. 1000 rgba8 columns make 4000-byte rows, so 196,608 / 4000 = 49 rows when d =
    // 500.
    const int window = int(std::min(d, std::max<qint64>(maxTaps, windowBytes / rowBytes)));
    // Bands of their own making, so that each owns its window whatever
    // split the pool runs them in. Windows that long spans make large take
    // together no more than the whole intermediate image would.
    const qint64 windowCap = std::max(d / window, 64 * windowBytes / (window * rowBytes));
    // The band count is capped by the rows, the pool's task count for them, 64, and windowCap, and
    // is 1 when serial.
    const int bands =
        parallel ? int(std::max<qint64>(1, std::min<qint64>({rows, ThreadPoolManager::taskCount(rows), 64, windowCap})))
                 : 1;
    // Otherwise P holds the first and the third plane in turn, Q the second.
    const quint64 pBytes = (quint64(std::max(area(planes[0]), area(planes[2]))) * bpp + 127) / 128 * 128;
    // The banded path needs only its windows, one per band. The transpose paths need P and Q.
    const quint64 scratchBytes = resizeRows ? quint64(bands) * quint64(window) * quint64(rowBytes)
                                            : pBytes + quint64(area(planes[1])) * bpp;
    // local backs the memory when the caller passes no scratch, and lives until the function
    // returns.
    ScratchBuffer local;
    auto *memory =
        static_cast<std::uint8_t *>(ScratchBuffer::acquire(scratch ? scratch : &local, scratchBytes, 128));
    if (!memory)
        return false;
    std::uint8_t *p = memory;
    std::uint8_t *q = memory + pBytes;
    const uchar *src = source.constData();
    uchar *dst = target.data();

    if (rowsFirst) {
        // Target rows y0 .. y1 are filtered from the source region into plane 0, split across the
        // pool.
        ThreadPoolManager::parallelForRange(parallel, [&](qint64 first, qint64 last) {
            if (last >= first)
                resizeVertical(type, p, planes[0], QRect(c0, int(first), int(c), int(last - first + 1)), src,
                               sourceBuffer, region, rowWeights);
        }, y0, y1, 1);
        // Padded transposes run only between padded scratch planes and may run whole blocks past
        // the regions. The one into the target below is Exact.
        transposeRegion(parallelMode, type, TransposeForm::Padded, q, planes[1], regions[1], p, planes[0], regions[0],
                        blockSize);
        // In the transposed plane each row is a target column, so x0 .. x1 are split and the
        // column weights are used.
        ThreadPoolManager::parallelForRange(parallel, [&](qint64 first, qint64 last) {
            if (last >= first)
                resizeVertical(type, p, planes[2], QRect(y0, int(first), rows, int(last - first + 1)), q, planes[1],
                               regions[1], colWeights);
        }, x0, x1, 1);
        transposeRegion(parallelMode, type, TransposeForm::Exact, dst, targetBuffer, covered, p, planes[2], regions[2],
                        blockSize);
    } else if (resizeRows) {
        // Rows filtered in place of two transposes, the same values.
        const qint64 srcStride = qint64(w) * bpp;
        const auto band = [&](int index) {
            // Rows are split evenly: 10 rows in 3 bands give rows 0 to 2, 3 to 5 and 6 to 9 past
            // y0.
            const int first = y0 + int(qint64(rows) * index / bands);
            const int last = y0 + int(qint64(rows) * (index + 1) / bands) - 1;
            // Each band owns its own slice of window rows, so bands never share rows.
            std::uint8_t *held = memory + qint64(index) * window * rowBytes;
            // Source rows heldFirst..heldLast sit in the window from its top.
            int heldFirst = 0, heldLast = -1;
            for (int ya = first; ya <= last;) {
                int yb = ya, lo = std::numeric_limits<int>::max(), hi = -1;
                // The run of output rows ya .. yb - 1 grows while the source rows it needs, lo ..
                // hi, fit in the window. A run always takes at least one row, and rows without
                // taps do not widen it.
                for (; yb <= last; ++yb) {
                    const ResizeWeights::Span &s = rowWeights.span(yb);
                    if (s.tapCount == 0)
                        continue;
                    const int nextLo = std::min(lo, int(s.firstSource));
                    const int nextHi = std::max(hi, int(s.firstSource + s.tapCount - 1));
                    if (nextHi - nextLo + 1 > window && yb > ya)
                        break;
                    lo = nextLo;
                    hi = nextHi;
                }
                // lo > hi means every row of the run has no taps, and nothing is written for it.
                if (lo <= hi) {
                    // Rows already held from lo on move to the top and are kept. Otherwise the
                    // window is dropped and refilled from lo.
                    if (lo >= heldFirst && lo <= heldLast)
                        std::memmove(held, held + qint64(lo - heldFirst) * rowBytes,
                                     size_t(heldLast - lo + 1) * size_t(rowBytes));
                    else
                        heldLast = lo - 1;
                    heldFirst = lo;
                    // Only rows past heldLast are filtered into the window. E.g. with rows 10 ..
                    // 20 held and a run needing 15 .. 25, rows 15 .. 20 are kept and 21 .. 25
                    // filtered.
                    if (hi > heldLast)
                        resizeRows(held + qint64(heldLast + 1 - heldFirst) * rowBytes, rowBytes,
                                   src + qint64(heldLast + 1) * srcStride, srcStride, hi - heldLast, colWeights, x0,
                                   cols, plan);
                    heldLast = hi;
                    // The window plane starts at source row heldFirst, so the row weights'
                    // absolute source rows index into it.
                    const QRect windowPlane(x0, heldFirst, cols, window);
                    resizeVertical(type, dst, targetBuffer, QRect(x0, ya, cols, yb - ya), held, windowPlane,
                                   windowPlane, rowWeights);
                }
                ya = yb;
            }
        };
        ThreadPoolManager::parallelFor(parallel, [&](qint64 first, qint64 last) {
            for (qint64 i = first; i <= last; ++i)
                band(int(i));
        }, bands);
    } else {
        // Exact, because the source buffer has no padding to run past.
        transposeRegion(parallelMode, type, TransposeForm::Exact, p, planes[0], regions[0], src, sourceBuffer, region,
                        blockSize);
        ThreadPoolManager::parallelForRange(parallel, [&](qint64 first, qint64 last) {
            if (last >= first)
                resizeVertical(type, q, planes[1], QRect(r0, int(first), int(d), int(last - first + 1)), p, planes[0],
                               regions[0], colWeights);
        }, x0, x1, 1);
        transposeRegion(parallelMode, type, TransposeForm::Padded, p, planes[2], regions[2], q, planes[1], regions[1],
                        blockSize);
        // Target rows are filtered from the plane transposed back, with the row weights.
        ThreadPoolManager::parallelForRange(parallel, [&](qint64 first, qint64 last) {
            if (last >= first)
                resizeVertical(type, dst, targetBuffer, QRect(x0, int(first), cols, int(last - first + 1)), p,
                               planes[2], regions[2], rowWeights);
        }, y0, y1, 1);
    }
    return true;
}

} // namespace

} // namespace Tessal::Imaging
