/*
 * Reads the stored value under the point through PixData::sample, giving NaN unless the image has
 * exactly one channel.
 */
#include "Imaging/2D/Roi/PixelDataPointRoi.h"

#include <limits>

namespace Tessal {

float PixelDataPointRoi::value(const PixData &pixels, int filterKind) const
{
    float result[4] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0};
    if (pixels.channelCount() != 1)
        return result[0];
    pixels.sample(result, m_point, filterKind);
    return result[0];
}

} // namespace Tessal
