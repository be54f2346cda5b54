/*
 * Checks a source, then prepares or validates the target and hands the pixel work to the row
 * kernels. Every entry point first refuses a source without data or of a pixel type the kernels
 * reject. An empty row mask then means there is nothing to draw, so a kernel runs only when the
 * mask has at least one span. Newly created targets are zeroed before the kernel writes the masked
 * pixels, while existing images must already match the source's size and format. The mode is
 * passed to ThreadPoolManager::parallelForRange as the flag mode != 0.
 */
#include "Imaging/2D/Render/RenderOperations.h"

#include "Imaging/2D/Render/RenderKernels.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <cstring>

namespace Tessal::Imaging {

namespace {

using Multiprocessing::ThreadPoolManager;

// Shared gate for the entry points: a source needs data and a pixel type the kernels accept.
bool renderable(const PixData &source)
{
    return source.hasData() && isRenderablePixelType(source.pixelType());
}

void fillWords(std::uint32_t *words, qint64 count, std::uint32_t value, int mode)
{
    // The range is inclusive, so b + 1 is the end; a count of 4 gives 0..3 and fills words 0 to 3.
    auto body = [words, value](qint64 a, qint64 b) { std::fill(words + a, words + b + 1, value); };
    ThreadPoolManager::parallelForRange(mode != 0, body, 0, count - 1, 1);
}

} // namespace

void clearBuffer(std::uint8_t *buffer, qint64 byteCount, int mode)
{
    // A count of zero or less returns here, before the range 0..byteCount-1 could run backwards.
    if (byteCount <= 0)
        return;
    // The bounds are inclusive again, so a chunk a..b clears b - a + 1 bytes.
    auto body = [buffer](qint64 a, qint64 b) { std::memset(buffer + a, 0, size_t(b - a + 1)); };
    ThreadPoolManager::parallelForRange(mode != 0, body, 0, byteCount - 1, 1);
}

QImage renderToImage(const PixData &source, const RenderTable &table, const Window &window, int mode)
{
    if (!renderable(source))
        return QImage();
    QImage image(source.size(), QImage::Format_ARGB32_Premultiplied);
    // A null image, such as one whose allocation failed, is returned unchanged.
    if (image.isNull())
        return image;
    // The kernel writes only the masked pixels, so the whole buffer, padding included, is zeroed
    // first to leave transparent black everywhere else.
    clearBuffer(image.bits(), image.sizeInBytes(), mode);
    if (!source.rowSpans().isEmpty())
        copyKernel(source, table, window, image.bits(), image.bytesPerLine(), mode);
    return image;
}

bool renderIntoImage(QImage &image, const PixData &source, const RenderTable &table, const Window &window, int mode)
{
    // The kernel composites onto the existing contents, so the image must already have the
    // source's size and the premultiplied format; no conversion is attempted.
    if (image.size() != source.size() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    return renderIntoBuffer(image.bits(), image.bytesPerLine(), source, table, window, mode);
}

bool renderIntoBuffer(std::uint8_t *buffer, int bytesPerRow, const PixData &source, const RenderTable &table,
                      const Window &window, int mode)
{
    if (!renderable(source))
        return false;
    // With no spans there is nothing to composite, so the buffer is left untouched and the call
    // still succeeds.
    if (source.rowSpans().isEmpty())
        return true;
    return compositeKernel(source, table, window, buffer, bytesPerRow, mode);
}

bool renderIntoPackedBuffer(std::uint8_t *buffer, const PixData &source, const RenderTable &table,
                            const Window &window, int mode)
{
    // Packed rows, so a 100-pixel-wide source gives a stride of 400 bytes.
    return renderIntoBuffer(buffer, source.width() * 4, source, table, window, mode);
}

QImage renderToGrayImage(const PixData &source, const RenderTable &table, const Window &window, int mode)
{
    if (!renderable(source))
        return QImage();
    QImage image(source.size(), QImage::Format_Grayscale8);
    if (!image.isNull())
        renderIntoGrayImage(image, source, table, window, mode);
    return image;
}

bool renderIntoGrayImage(QImage &image, const PixData &source, const RenderTable &table, const Window &window,
                         int mode)
{
    if (!renderable(source) || image.size() != source.size() || image.format() != QImage::Format_Grayscale8)
        return false;
    // With no mask, the whole image, padding included, becomes black.
    if (source.rowSpans().isEmpty()) {
        clearBuffer(image.bits(), image.sizeInBytes(), mode);
        return true;
    }
    // One pass writes the mask's pixels and clears the rest.
    return grayKernel(source, table, window, image.bits(), image.bytesPerLine(), mode, true);
}

bool renderOverBackground(QImage &image, const PixData &source, const RenderTable &table, const Window &window,
                          QRgb background, int mode)
{
    // The kernel writes every pixel of the source's width and height.
    if (!renderable(source) || image.depth() != 32 || image.width() < source.width()
        || image.height() < source.height())
        return false;
    if (!source.rowSpans().isEmpty())
        return backgroundKernel(source, table, window, background, image.bits(), image.bytesPerLine(), mode);
    // With an empty mask, the whole image gets the colour, even when it is larger than the source.
    // A non-zero mode fills the 32-bit words in parallel, and mode 0 uses QImage::fill.
    if (mode != 0)
        fillWords(reinterpret_cast<std::uint32_t *>(image.bits()), image.sizeInBytes() / 4, background, mode);
    else
        image.fill(background);
    return true;
}

PixData renderWindowGray(const PixData &source, const Window &window, int mode)
{
    if (!renderable(source))
        return PixData();
    PixData result = PixData::create(source.size(), PixelType::Unsigned8, LinearTransform(1.0, 0.0), nullptr);
    std::uint8_t *pixels = result.data();
    if (!pixels)
        return PixData();
    // Rows here are packed at one byte per pixel. The product is formed in qint64 so that width
    // times height cannot overflow int.
    clearBuffer(pixels, qint64(source.width()) * source.height(), mode);
    // If the kernel fails, the partly written buffer is dropped and an empty PixData is returned.
    if (!source.rowSpans().isEmpty() && !windowGrayKernel(source, window, pixels, mode))
        return PixData();
    return result;
}

} // namespace Tessal::Imaging
