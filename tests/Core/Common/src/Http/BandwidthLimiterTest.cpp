/*
 * Tests BandwidthLimiter, which lets one reply through at a time with acquire and release. With a
 * rate set, the next acquire is held for the time the previous grant's byte count needs at that
 * rate. Each acquire takes a caller-owned Waiter and returns false when refused, and a granted
 * acquire is paired with release. When a second reply arrives while one is already waiting, the
 * newest is kept and the older one is refused.
 */
#include "Http/BandwidthLimiter.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Nimbra::BandwidthLimiter;

TEST(BandwidthLimiterTest, WithoutRateOneReplyAtATimePassesAtOnce)
{
    BandwidthLimiter limiter;
    for (int i = 0; i < 3; ++i) {
        BandwidthLimiter::Waiter waiter;
        ASSERT_TRUE(limiter.acquire(waiter, 1000000));
        limiter.release();
    }
}

TEST(BandwidthLimiterTest, RateHoldsTheNextReplyForItsShare)
{
    BandwidthLimiter limiter;
    // 8000 bits per second is 1000 bytes per second, so the 500 bytes granted next take about 500
    // ms.
    limiter.setBitsPerSecond(8000);
    QElapsedTimer timer;
    timer.start();
    BandwidthLimiter::Waiter first;
    ASSERT_TRUE(limiter.acquire(first, 500)); // 500 ms of budget
    limiter.release();
    BandwidthLimiter::Waiter second;
    ASSERT_TRUE(limiter.acquire(second, 1));
    // 450 rather than 500 leaves slack for timer resolution.
    EXPECT_GE(timer.elapsed(), 450);
    limiter.release();
}

TEST(BandwidthLimiterTest, NewestWaitingReplyWinsAndOlderOneIsRefused)
{
    BandwidthLimiter limiter;
    BandwidthLimiter::Waiter sending;
    ASSERT_TRUE(limiter.acquire(sending, 10));

    // -1 marks a thread whose acquire has not returned yet, so a waiting thread can be told apart
    // from a refused one.
    std::atomic<int> secondResult{-1};
    std::thread second([&] {
        BandwidthLimiter::Waiter waiter;
        const bool granted = limiter.acquire(waiter, 10);
        secondResult = granted ? 1 : 0;
        if (granted)
            limiter.release();
    });
    // The pause lets the second thread start waiting before the third arrives, so the order of the
    // two waiters is known.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<int> thirdResult{-1};
    std::thread third([&] {
        BandwidthLimiter::Waiter waiter;
        const bool granted = limiter.acquire(waiter, 10);
        thirdResult = granted ? 1 : 0;
        if (granted)
            limiter.release();
    });
    second.join(); // refused as soon as the third arrives, while still busy
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(thirdResult, -1);
    // Releasing the first grant is what lets the third, still waiting, get through.
    limiter.release();
    third.join();
    EXPECT_EQ(thirdResult, 1);
}

TEST(BandwidthLimiterTest, ReleaseDuringTheTimedWaitDoesNotShortenIt)
{
    BandwidthLimiter limiter;
    limiter.setBitsPerSecond(8000);
    QElapsedTimer timer;
    timer.start();
    BandwidthLimiter::Waiter first;
    ASSERT_TRUE(limiter.acquire(first, 500));
    // The release lands about 50 ms in, while the second acquire is still inside its timed wait.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        limiter.release();
    });
    BandwidthLimiter::Waiter second;
    ASSERT_TRUE(limiter.acquire(second, 1));
    EXPECT_GE(timer.elapsed(), 450);
    releaser.join();
    limiter.release();
}
