/*
 * Describes the input image: its size, pixel layout, the stride between rows and the density for
 * the JFIF header.
 */
#pragma once

#include <cstdint>

namespace Jpeg {

// The values start at 1, so the zero default of ImageInfo::format is never a valid format.
enum PixelFormat : std::int32_t {
    Gray8 = 1,
    Rgbx32 = 2,
    Bgrx32 = 3,
};

struct ImageInfo
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0;
    // The byte distance between the starts of two rows; isEncodable requires at least width times
    // bytes per pixel.
    std::int32_t bytesPerLine = 0;
    std::int32_t dotsPerMeterX = 0;
    std::int32_t dotsPerMeterY = 0;
};

inline bool isGray(const ImageInfo &image) { return image.format == Gray8; }

} // namespace Jpeg
