/*
 * Tests LoginThrottle, the process-wide instance that counts failed logins per account id and
 * blocks an account for a configured time after too many failures. SetUp clears it and replaces
 * its clock with the fixture's now, in milliseconds, and TearDown restores the default clock and
 * clears it again so other tests start fresh.
 */
#include "Session/LoginThrottle.h"
#include "Settings/Configuration.h"

#include <gtest/gtest.h>

using namespace Nimbra;
using Control::LoginThrottle;

namespace {

class LoginThrottleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Configuration::resetToDefaults();
        throttle.clear();
        // The lambda reads now on every call, so a test moves time by changing now.
        throttle.setClock([this] { return now; });
    }

    void TearDown() override
    {
        throttle.clear();
        throttle.setClock({});
        Configuration::resetToDefaults();
    }

    LoginThrottle &throttle = LoginThrottle::instance();
    qint64 now = 1000;
};

} // namespace

TEST_F(LoginThrottleTest, TheFifthFailureBlocksForTheConfiguredTime)
{
    for (int failure = 1; failure <= 4; ++failure)
        EXPECT_FALSE(throttle.isBlocked(throttle.registerFailure(7))) << failure;
    const LoginThrottle::Record blocked = throttle.registerFailure(7);
    EXPECT_TRUE(throttle.isBlocked(blocked));
    EXPECT_FLOAT_EQ(throttle.remainingSeconds(blocked), 300.0f);
    EXPECT_FALSE(throttle.isBlocked(throttle.state(8)));

    // After 120.5 s of the 300 s block, 179.5 s remain; after the other 179.5 s, the block is over
    // and nothing remains.
    now += 120500;
    EXPECT_FLOAT_EQ(throttle.remainingSeconds(throttle.state(7)), 179.5f);
    now += 179500;
    EXPECT_FALSE(throttle.isBlocked(throttle.state(7)));
    EXPECT_EQ(throttle.remainingSeconds(throttle.state(7)), 0.0f);
    // A new series starts at one and blocks again after five.
    EXPECT_EQ(throttle.registerFailure(7).failures, 1);
}

TEST_F(LoginThrottleTest, ResetForgetsOneAccountOnly)
{
    throttle.registerFailure(1);
    throttle.registerFailure(2);
    throttle.reset(1);
    EXPECT_EQ(throttle.state(1).failures, 0);
    EXPECT_EQ(throttle.state(2).failures, 1);
}

TEST_F(LoginThrottleTest, OneTryBlocksAtTheFirstFailure)
{
    Configuration::setMaxAuthTries(1);
    Configuration::setAuthBlockSeconds(10);
    const LoginThrottle::Record record = throttle.registerFailure(3);
    EXPECT_TRUE(throttle.isBlocked(record));
    EXPECT_FLOAT_EQ(throttle.remainingSeconds(record), 10.0f);
    // With one try, the blocking failure leaves the counter at 0, so the count starts over once
    // the block is set.
    EXPECT_EQ(record.failures, 0);
}
