#pragma once

#include <cstdint>

namespace Jpeg {

// Per-channel products of the colour weights, scaled by 65536, for the
// table form of the colour conversion. The blue Cb and red Cr entries carry
// the chroma centre 128 and a rounding of one half less one unit; the blue
// luma entries a rounding of one half.
struct ColorTables
{
    std::int32_t rY[256];
    std::int32_t gY[256];
    std::int32_t bY[256];
    std::int32_t rCb[256];
    std::int32_t gCb[256];
    std::int32_t bCb[256];
    std::int32_t rCr[256];
    std::int32_t gCr[256];
    std::int32_t bCr[256];
};

// The process-wide tables, built on first use and read-only afterwards.
const ColorTables &colorTables();

} // namespace Jpeg
