/*
 * Checks that StopDeadline calls its callback once when it outlives its duration, and never when
 * it is destroyed first.
 */
#include "Main/StopDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

TEST(StopDeadline, AStopThatFinishesInTimeCutsNothing)
{
    std::atomic<int> cuts{0};
    {
        Nimbra::StopDeadline deadline(200ms, [&cuts]() { ++cuts; });
    }
    // The watching thread is joined with the deadline: nothing can fire later.
    EXPECT_EQ(cuts.load(), 0);
}

TEST(StopDeadline, AStopThatOverrunsIsCutOnce)
{
    std::promise<void> cut;
    std::future<void> fired = cut.get_future();
    std::atomic<int> cuts{0};
    Nimbra::StopDeadline deadline(20ms, [&]() {
        // Only the first call sets the promise, since a second set_value would throw; the count
        // still shows any repeat.
        if (++cuts == 1)
            cut.set_value();
    });
    ASSERT_EQ(fired.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(cuts.load(), 1);
}

} // namespace
