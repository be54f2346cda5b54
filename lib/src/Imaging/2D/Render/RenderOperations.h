#pragma once

#include "Imaging/2D/PixData.h"
#include "Imaging/RenderTable/RenderTable.h"

#include <QImage>

#include <cstdint>

// Rendering a 2D pixel buffer with a render table and a display window into
// Qt images, raw 32-bit buffers or 8-bit grey. Parallel mode 0 works on the
// calling thread; any other mode splits rows over the worker threads. A
// source of a pixel type outside 3..10 is refused like one without data.
namespace Tessal::Imaging {

// Format_ARGB32_Premultiplied, transparent black outside the mask.
QImage renderToImage(const PixData &source, const RenderTable &table, const Window &window, int mode);
// Composites over a Format_ARGB32_Premultiplied image of the source's size.
bool renderIntoImage(QImage &image, const PixData &source, const RenderTable &table, const Window &window, int mode);
bool renderIntoBuffer(std::uint8_t *buffer, int bytesPerRow, const PixData &source, const RenderTable &table,
                      const Window &window, int mode);
// Rows of exactly width * 4 bytes.
bool renderIntoPackedBuffer(std::uint8_t *buffer, const PixData &source, const RenderTable &table,
                            const Window &window, int mode);
// Format_Grayscale8, black outside the mask.
QImage renderToGrayImage(const PixData &source, const RenderTable &table, const Window &window, int mode);
bool renderIntoGrayImage(QImage &image, const PixData &source, const RenderTable &table, const Window &window,
                         int mode);
// The source over a solid colour (an ARGB value) into a 32-bit image at
// least the source's size; pixels outside the mask get the colour.
bool renderOverBackground(QImage &image, const PixData &source, const RenderTable &table, const Window &window,
                          QRgb background, int mode);
// An unsigned8 buffer of the source's size: the window as a grey ramp.
PixData renderWindowGray(const PixData &source, const Window &window, int mode);
void clearBuffer(std::uint8_t *buffer, qint64 byteCount, int mode);

} // namespace Tessal::Imaging
