/*
 * Maps a pixel type to the kernel that handles it, and runs fills and transposes as ranges on the
 * thread pool. Kernel tables are looked up on every call by lane width. The 8-bit resize kernels
 * are looked up with the 16-bit lane count, and 32-bit vertical resizes go straight to
 * filterRows32. Fills clamp the value once and then write raw runs sized by one sample, so the
 * colour types get the same value in every channel. The affine row helpers turn a target row index
 * into a byte pointer and pass the per-pixel source step on to the scalar warp.
 */
#include "Imaging/2D/Geometry/GeometryDispatch.h"

#include "Imaging/Kernels/FilterPass32.h"
#include "Imaging/Kernels/KernelTable.h"
#include "Imaging/Kernels/Transpose.h"
#include "Imaging/Kernels/Warp.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "Platform/SimdLanes.h"

#include <algorithm>

namespace Tessal::Imaging {

using Multiprocessing::ThreadPoolManager;

namespace {

using TransposeFunction = void (*)(void *, const QRect &, const QRect &, const void *, const QRect &, const QRect &);

// Rgba8 moves as one 32-bit unit per pixel, so it shares the 32-bit kernels. Rgb8 has a single
// kernel whatever the form. Any other type gives nullptr, which transposeRegion treats as nothing
// to do.
TransposeFunction transposeKernel(int pixelType, TransposeForm form)
{
    switch (pixelType) {
    case PixelType::Signed8:
    case PixelType::Unsigned8: {
        const KernelTable &kernels = kernelsForLanes(lanes8, 8);
        return form == TransposeForm::Padded ? kernels.transposeRect8Padded : kernels.transposeRect8;
    }
    case PixelType::Signed16:
    case PixelType::Unsigned16: {
        const KernelTable &kernels = kernelsForLanes(lanes16, 16);
        return form == TransposeForm::Padded ? kernels.transposeRect16Padded : kernels.transposeRect16;
    }
    case PixelType::Signed32:
    case PixelType::Unsigned32:
    case PixelType::Rgba8: return form == TransposeForm::Padded ? transposeRect32Padded : transposeRect32;
    case PixelType::Rgb8: return transposeRectRgb8;
    default: return nullptr;
    }
}

// Gives the bytes of one channel, e.g. 4 / 4 = 1 for rgba8 and 3 / 3 = 1 for rgb8. The max keeps a
// zero channel count from dividing by zero.
int sampleSize(int pixelType)
{
    return bytesPerPixel(pixelType) / std::max(1, channelCount(pixelType));
}

// Writes count samples of a value that must already be clamped, since nothing here clamps it.
// Sample sizes other than 1, 2 or 4 write nothing.
void fillRun(int pixelType, void *p, std::int32_t value, qint64 count)
{
    switch (sampleSize(pixelType)) {
    case 1: kernelsForLanes(lanes8, 8).fill8(p, value, count); break;
    case 2: kernelsForLanes(lanes16, 16).fill16(p, value, count); break;
    case 4:
        // The 32-bit kernels count in int.
        for (qint64 done = 0; done < count;) {
            // Works in chunks of at most 2^30 samples: 3,000,000,000 samples go as 1,073,741,824
            // twice and then 852,516,352.
            const int n = int(std::min<qint64>(count - done, 1 << 30));
            fillSamples32(static_cast<std::int32_t *>(p) + done, value, n);
            done += n;
        }
        break;
    default: break;
    }
}

} // namespace

void resizeVertical(int pixelType, void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights)
{
    // 8-bit samples go by a count of 16-bit lanes: the kernels widen them.
    const KernelTable &kernels8 = kernelsForLanes(resizeLanes8, 16);
    const KernelTable &kernels16 = kernelsForLanes(resizeLanes16, 16);
    ResizePassFunction pass = nullptr;
    switch (pixelType) {
    case PixelType::Signed8: pass = kernels8.resizeVertical8S; break;
    case PixelType::Unsigned8:
    case PixelType::Rgb8:
    // Rgb8 and rgba8 go through the unsigned 8-bit pass, with their channel count passed to it
    // below.
    case PixelType::Rgba8: pass = kernels8.resizeVertical8U; break;
    case PixelType::Signed16: pass = kernels16.resizeVertical16S; break;
    case PixelType::Unsigned16: pass = kernels16.resizeVertical16U; break;
    case PixelType::Signed32:
    case PixelType::Unsigned32:
        // 32-bit samples skip the lane tables and go to filterRows32. Any other type returns
        // without writing.
        filterRows32(pixelType, static_cast<std::int32_t *>(dst), dstBuffer, dstRegion,
                     static_cast<const std::int32_t *>(src), srcBuffer, srcRegion, weights);
        return;
    default: return;
    }
    pass(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channelCount(pixelType));
}

ResizeRowsFunction resizeRowsKernel(int pixelType)
{
    // 8-bit samples go by a count of 16-bit lanes, as in the vertical pass.
    switch (pixelType) {
    // Signed8 and the 32-bit types fall to the default and get nullptr.
    case PixelType::Rgba8: return kernelsForLanes(resizeLanes8, 16).resizeRowsRgba8;
    case PixelType::Unsigned8: return kernelsForLanes(resizeLanes8, 16).resizeRows8U;
    case PixelType::Rgb8: return kernelsForLanes(resizeLanes8, 16).resizeRowsRgb8;
    case PixelType::Signed16: return kernelsForLanes(resizeLanes16, 16).resizeRows16S;
    case PixelType::Unsigned16: return kernelsForLanes(resizeLanes16, 16).resizeRows16U;
    default: return nullptr;
    }
}

bool colourWithinAlphaRgba8(const void *pixels, qint64 count)
{
    return kernelsForLanes(lanes32, 32).colourWithinAlpha(pixels, count);
}

void transposeRegion(int parallelMode, int pixelType, TransposeForm form, void *dst, const QRect &dstBuffer,
                     const QRect &dstRegion, const void *src, const QRect &srcBuffer, const QRect &srcRegion,
                     int blockSize)
{
    const TransposeFunction kernel = transposeKernel(pixelType, form);
    if (!kernel || srcRegion.isEmpty() || blockSize < 1)
        return;
    // rgb8 is cut by source columns, every other type by source rows.
    const bool byColumns = pixelType == PixelType::Rgb8;
    const int extent = byColumns ? srcRegion.width() : srcRegion.height();
    // Ceiling division: an extent of 300 rows in blocks of 128 gives 3 blocks, the last covering
    // offsets 256 to 299.
    const qint64 blocks = (extent - 1) / blockSize + 1;
    const auto body = [&](qint64 firstBlock, qint64 lastBlock) {
        if (lastBlock < firstBlock)
            return;
        const int from = int(firstBlock * blockSize);
        // Clips the last block to the extent, so a range ending in the partial block stops at
        // extent - 1 and does not run past the region.
        const int to = int(std::min<qint64>((lastBlock + 1) * blockSize, extent)) - 1;
        QRect part = srcRegion;
        QRect placement = dstRegion;
        if (byColumns) {
            part.setLeft(srcRegion.left() + from);
            part.setRight(srcRegion.left() + to);
            // A transpose swaps the axes, so source column offset from lands at destination row
            // offset from. Placement keeps dstRegion's size and only moves.
            placement.moveTop(dstRegion.top() + from);
        } else {
            part.setTop(srcRegion.top() + from);
            part.setBottom(srcRegion.top() + to);
            // Source row offset from lands at destination column offset from.
            placement.moveLeft(dstRegion.left() + from);
        }
        kernel(dst, dstBuffer, placement, src, srcBuffer, part);
    };
    // Each pool job gets a range of block indices, which the lambda turns into one contiguous
    // sub-rectangle, so one kernel call can cover several blocks.
    ThreadPoolManager::parallelFor(parallelMode != 0, body, blocks);
}

std::int32_t clampFillValue(int pixelType, std::int32_t value)
{
    std::int32_t result = value;
    // The clamp uses the type's limits from dispatchStoredType. If the lambda never runs, the
    // value comes back as given.
    dispatchStoredType(pixelType, [&](auto tag) {
        using Traits = typename decltype(tag)::Traits;
        result = std::clamp(value, std::int32_t(Traits::lo), std::int32_t(Traits::hi));
    });
    return result;
}

void fillSamples(int parallelMode, int pixelType, void *p, std::int32_t value, qint64 count)
{
    if (!p || count <= 0)
        return;
    const int size = sampleSize(pixelType);
    // Clamped once here, so every pool range writes the same value.
    const std::int32_t clamped = clampFillValue(pixelType, value);
    const auto body = [&](qint64 first, qint64 last) {
        if (last >= first)
            fillRun(pixelType, static_cast<std::uint8_t *>(p) + first * size, clamped, last - first + 1);
    };
    ThreadPoolManager::parallelForRange(parallelMode != 0, body, 0, count - 1, 1);
}

void fillPixData(int pixelType, PixData &target, std::int32_t value, int parallelMode)
{
    fillSamples(parallelMode, pixelType, target.data(), value, target.pixelCount() * target.channelCount());
}

void fillOutside(int pixelType, PixData &target, const QRect &rect, std::int32_t value, int parallelMode)
{
    const int w = target.width();
    const int h = target.height();
    const int ch = channelCount(pixelType);
    const int size = sampleSize(pixelType);
    auto *p = target.data();
    // A rect that covers the whole image leaves nothing outside it to fill.
    if (!p || ch == 0 || rect.contains(QRect(0, 0, w, h)))
        return;
    const qint64 row = qint64(w) * ch;
    const auto at = [&](qint64 sample) { return p + sample * size; };
    // With no overlap, the whole image is outside.
    if (!rect.intersects(QRect(0, 0, w, h))) {
        fillSamples(parallelMode, pixelType, p, value, row * h);
        return;
    }
    // Top band: the whole rows above rect, filled as one contiguous run.
    if (rect.top() > 0)
        fillSamples(parallelMode, pixelType, p, value, qint64(rect.top()) * row);
    // Side strips run only when rect leaves a gap on the left or right. fillRun does not clamp,
    // which is why the value is clamped here.
    if (rect.left() >= 1 || rect.right() < w - 1) {
        const std::int32_t clamped = clampFillValue(pixelType, value);
        const auto strips = [&](qint64 first, qint64 last) {
            for (qint64 r = first; r <= last; ++r) {
                if (rect.left() > 0)
                    fillRun(pixelType, at(r * row), clamped, qint64(rect.left()) * ch);
                if (rect.right() < w - 1)
                    fillRun(pixelType, at(r * row + qint64(rect.right() + 1) * ch), clamped,
                            qint64(w - 1 - rect.right()) * ch);
            }
        };
        // Rows are clipped to the image. E.g. w = 10 and rect from (2, 1) to (6, 5): rows 1 to 5
        // each get 2 pixels on the left and 10 - 1 - 6 = 3 on the right, each times the channel
        // count.
        ThreadPoolManager::parallelForRange(parallelMode != 0, strips, std::max(rect.top(), 0),
                                            std::min(rect.bottom(), h - 1), 1);
    }
    // Bottom band: the h - 1 - bottom rows below rect, again one contiguous run.
    if (rect.bottom() < h - 1)
        fillSamples(parallelMode, pixelType, at(qint64(rect.bottom() + 1) * row), value,
                    qint64(h - 1 - rect.bottom()) * row);
}

void resampleAffineInterior(int pixelType, int kind, int y, const QSize &sourceSize, const QSize &targetSize,
                            const void *src, void *dst, const QPointF &n, const QPointF &n1, int first, int last)
{
    // Rows are tightly packed, so row y starts y * width * bytesPerPixel bytes in.
    auto *row = static_cast<std::uint8_t *>(dst) + qint64(y) * targetSize.width() * bytesPerPixel(pixelType);
    // false selects the unchecked warp, so every tap for columns first .. last must fall inside
    // the source.
    Scalar::warpRow(pixelType, kind, false, n, n1 - n, first, last, src, row, sourceSize.width(),
                    sourceSize.height());
}

void resampleAffineBorder(int pixelType, int kind, int y, const QSize &sourceSize, const QSize &targetSize,
                          const void *src, void *dst, const QPointF &n, const QPointF &n1, const QPoint *spans,
                          int spanCount)
{
    auto *row = static_cast<std::uint8_t *>(dst) + qint64(y) * targetSize.width() * bytesPerPixel(pixelType);
    // Each span holds a (first, last) column pair in x and y and is warped on the clamped path.
    for (int i = 0; i < spanCount; ++i)
        Scalar::warpRow(pixelType, kind, true, n, n1 - n, spans[i].x(), spans[i].y(), src, row,
                        sourceSize.width(), sourceSize.height());
}

} // namespace Tessal::Imaging
