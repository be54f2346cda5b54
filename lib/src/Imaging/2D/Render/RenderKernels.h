#pragma once

#include "Imaging/2D/PixData.h"
#include "Imaging/RenderTable/RenderTable.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tessal::Imaging {

// (255 - alpha) / 255 and friends in 16-bit fixed point: k * 65536 / 255,
// rounded.
extern const std::array<std::uint32_t, 256> alphaScaleTable;

// Pixel types 3 to 10; the kernels refuse every other type.
bool isRenderablePixelType(int pixelType);
// The stored values a lookup table covers for a pixel type; the 32-bit types
// are clamped into 20 bits.
ValueRange tableValueRange(int pixelType);

// The Bgra8 table with each colour byte premultiplied by its alpha;
// malloc'ed, null for an empty range.
void *makePremultipliedBgra8Lut(const Window &window, const RenderTable &table, const ValueRange &range,
                                const LinearTransform &rescale);

// The row kernels: the pixels in the source's row mask into 32-bit
// premultiplied BGRA or 8-bit grey rows, split over the worker threads unless
// mode is 0. Each returns false, writing nothing, for a type outside 3..10.

// Source-over onto what the destination holds.
bool compositeKernel(const PixData &source, const RenderTable &table, const Window &window, std::uint8_t *destination,
                     std::ptrdiff_t stride, int mode);
// The table entry replaces the destination pixel.
bool copyKernel(const PixData &source, const RenderTable &table, const Window &window, std::uint8_t *destination,
                std::ptrdiff_t stride, int mode);
// With clearOutside, the pixels outside the mask (and the rows' padding)
// become 0 in the same pass instead of being left untouched.
bool grayKernel(const PixData &source, const RenderTable &table, const Window &window, std::uint8_t *destination,
                std::ptrdiff_t stride, int mode, bool clearOutside = false);
// Writes every pixel of the source's width and height: outside the mask the
// background, inside the pixel over the background.
bool backgroundKernel(const PixData &source, const RenderTable &table, const Window &window,
                      std::uint32_t background, std::uint8_t *destination, std::ptrdiff_t stride, int mode);
// A grey ramp from the window alone into rows of the source's width.
bool windowGrayKernel(const PixData &source, const Window &window, std::uint8_t *destination, int mode);

} // namespace Tessal::Imaging
