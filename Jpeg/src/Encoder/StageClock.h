#pragma once

#include <chrono>

namespace Jpeg {

using StageClock = std::chrono::steady_clock;

// Seconds since `start` (for the stage times), and restarts it.
inline double lapSeconds(StageClock::time_point &start)
{
    const StageClock::time_point now = StageClock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    start = now;
    return seconds;
}

} // namespace Jpeg
