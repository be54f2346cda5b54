#include "VolumeEngine/Software/ShadingPrimitives.h"

#include <mutex>

namespace {

constexpr int32_t reciprocalHalf = 65535;
float reciprocals[2 * reciprocalHalf + 1];
std::once_flag reciprocalsFilled;

} // namespace

const float *zqInitReciprocalTable()
{
    // Renders on several threads may be the first at once.
    std::call_once(reciprocalsFilled, [] {
        for (int32_t i = -reciprocalHalf; i <= reciprocalHalf; ++i)
            reciprocals[i + reciprocalHalf] = i == 0 ? 1.0f : 1.0f / float(i);
    });
    return reciprocals + reciprocalHalf;
}
