/*
 * Checks the bridge that sends DCMTK's log4cplus output into the program log. dcmtkLogLevelValue
 * maps a level word, whatever its letter case, to a log4cplus level, or to 60000 for a word it
 * does not know. installDcmtkLogBridge adds one appender to the root logger unless the level is
 * 60000. TearDown removes the bridge so no appender carries over into the next test.
 */
#include "Initialization/DcmtkLogBridge.h"

#include "RecordingLog.h"

#include <dcmtk/oflog/logger.h>

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

class DcmtkLogBridgeTest : public ::testing::Test
{
protected:
    void TearDown() override { removeDcmtkLogBridge(); }

    static int appenderCount() { return int(dcmtk::log4cplus::Logger::getRoot().getAllAppenders().size()); }

    TestSupport::LogRecorder recorder;
};

TEST_F(DcmtkLogBridgeTest, LevelWords)
{
    const struct
    {
        const char *word;
        int level;
    } cases[] = {{"fatal", 50000}, {"error", 40000}, {"WARNING", 30000}, {"warn", 30000}, {"Info", 20000},
                 {"debug", 10000}, {"trace", 0},     {"all", 0},         {"verbose", 60000}, {"", 60000}};
    for (const auto &c : cases) {
        EXPECT_EQ(dcmtkLogLevelValue(QLatin1String(c.word)), c.level) << c.word;
        // The bridge is installed again without removal in between, yet the count stays at one,
        // and an unknown word after a known one leaves none.
        installDcmtkLogBridge(QLatin1String(c.word));
        EXPECT_EQ(appenderCount(), c.level == 60000 ? 0 : 1) << c.word;
        if (c.level != 60000) {
            EXPECT_EQ(dcmtk::log4cplus::Logger::getRoot().getLogLevel(), c.level) << c.word;
        }
    }
}

// DCMTK's errors reach the program log as errors; its fatal lines only as
// detail, and nothing below the configured level arrives at all.
TEST_F(DcmtkLogBridgeTest, ForwardsByLevel)
{
    installDcmtkLogBridge(QStringLiteral("error"));
    dcmtk::log4cplus::Logger logger = dcmtk::log4cplus::Logger::getInstance("dcmtk.test.bridge");
    // forcedLog skips the logger's level check, so both lines reach the appender; log() at WARN is
    // dropped below the error level.
    logger.forcedLog(dcmtk::log4cplus::ERROR_LOG_LEVEL, "cannot read tag");
    logger.forcedLog(dcmtk::log4cplus::FATAL_LOG_LEVEL, "out of luck");
    logger.log(dcmtk::log4cplus::WARN_LOG_LEVEL, "filtered out");
    EXPECT_EQ(recorder.messages(), (QStringList{"cannot read tag", "out of luck"}));
    EXPECT_EQ(recorder.messages(Tessal::Log::Error), QStringList{"cannot read tag"});
    EXPECT_EQ(recorder.messages(Tessal::Log::Debug), QStringList{"out of luck"});

    removeDcmtkLogBridge();
    EXPECT_EQ(appenderCount(), 0);
}

} // namespace

} // namespace Nimbra::Storage
