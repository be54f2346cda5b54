/*
 * Tests the process-wide Tessal::Log instance through RecordingLog, a subclass that stores each
 * write as "level message" and can raise a shared flag when it is destroyed. The fixture installs
 * a log with setInstance and keeps a non-owning pointer to read the lines back. TearDown resets
 * the instance so every test starts with no log. The tests cover false returns when no log is
 * installed, filtering by level, passing back write's result, keeping a replaced log alive while a
 * shared_ptr holds it, and logging from threads while the instance is swapped.
 */
#include "Log/Log.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A real log that keeps what it was given.
class RecordingLog : public Tessal::Log
{
public:
    // destroyed is optional: an empty pointer means no test is watching for this log's
    // destruction.
    explicit RecordingLog(int level, std::shared_ptr<std::atomic<bool>> destroyed = {})
        : Tessal::Log(level)
        , m_destroyed(std::move(destroyed))
    {
    }
    ~RecordingLog() override
    {
        if (m_destroyed)
            m_destroyed->store(true);
    }

    void flush() override {}
    // Locked because the concurrency test calls write from four threads at once. Level 3 with
    // message "i" is stored as "3 i".
    bool write(int level, const QString &message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.append(QStringLiteral("%1 %2").arg(level).arg(message));
        // Tests set m_writeResult to false to check that the static level functions hand write's
        // result back to their caller.
        return m_writeResult;
    }

    // Returns a copy taken under the lock, so it can be compared while other threads keep writing.
    QStringList lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool m_writeResult = true;

private:
    std::shared_ptr<std::atomic<bool>> m_destroyed;
    std::mutex m_mutex;
    QStringList m_lines;
};

class TessalLogTest : public ::testing::Test
{
protected:
    void TearDown() override { Tessal::Log::resetInstance(); }

    // The returned pointer does not own the log, because ownership passes to setInstance. It is
    // only used while this log stays installed.
    RecordingLog *install(int level)
    {
        auto log = std::make_unique<RecordingLog>(level);
        RecordingLog *raw = log.get();
        Tessal::Log::setInstance(std::move(log));
        return raw;
    }
};

TEST_F(TessalLogTest, WithoutLogLevelFunctionsReturnFalse)
{
    Tessal::Log::resetInstance();
    EXPECT_FALSE(Tessal::Log::failure(QStringLiteral("x")));
    EXPECT_FALSE(Tessal::Log::info(QStringLiteral("x")));
    EXPECT_FALSE(Tessal::Log::instance());
    Tessal::Log::setLevel(4); // no log: nothing to change, and no crash
    EXPECT_FALSE(Tessal::Log::instance());
}

TEST_F(TessalLogTest, LevelFunctionsWriteOnlyUpToTheLogLevel)
{
    RecordingLog *log = install(Tessal::Log::Info);
    EXPECT_TRUE(Tessal::Log::failure(QStringLiteral("f")));
    EXPECT_TRUE(Tessal::Log::error(QStringLiteral("e")));
    EXPECT_TRUE(Tessal::Log::warning(QStringLiteral("w")));
    EXPECT_TRUE(Tessal::Log::info(QStringLiteral("i")));
    EXPECT_TRUE(Tessal::Log::debug(QStringLiteral("d"))); // filtered out, still true
    // The recorded numbers show failure through info writing at levels 0 to 3. The debug call,
    // which would be level 4, is absent.
    EXPECT_EQ(log->lines(), (QStringList{"0 f", "1 e", "2 w", "3 i"}));

    // Under Disabled the failure call writes nothing yet still returns true. So the count rises
    // only to 5, through the later debug line written under the Debug level.
    Tessal::Log::setLevel(Tessal::Log::Disabled);
    EXPECT_TRUE(Tessal::Log::failure(QStringLiteral("gone")));
    Tessal::Log::setLevel(Tessal::Log::Debug);
    EXPECT_TRUE(Tessal::Log::debug(QStringLiteral("d2")));
    EXPECT_EQ(log->lines().size(), 5);
    EXPECT_EQ(log->lines().last(), QStringLiteral("4 d2"));
}

TEST_F(TessalLogTest, LogReturnsWhatTheInstalledLogWrote)
{
    RecordingLog *log = install(Tessal::Log::Info);
    log->m_writeResult = false;
    // A message within the level that write refuses gives false. A filtered message returns true
    // without write ever being called.
    EXPECT_FALSE(Tessal::Log::error(QStringLiteral("refused")));
    EXPECT_TRUE(Tessal::Log::debug(QStringLiteral("filtered")));
}

TEST_F(TessalLogTest, ReplacedLogLivesUntilItsLastUserLetsGo)
{
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    Tessal::Log::setInstance(std::make_unique<RecordingLog>(Tessal::Log::Info, destroyed));
    // Holding the shared_ptr from instance() is what keeps this log alive past its replacement.
    std::shared_ptr<Tessal::Log> held = Tessal::Log::instance();

    Tessal::Log::setInstance(std::make_unique<RecordingLog>(Tessal::Log::Info));
    EXPECT_FALSE(destroyed->load());
    EXPECT_TRUE(held->write(Tessal::Log::Info, QStringLiteral("still usable")));
    held.reset();
    EXPECT_TRUE(destroyed->load());
}

TEST_F(TessalLogTest, LoggingWhileTheLogIsReplacedLosesNoMessageOfAnInstalledLog)
{
    auto first = std::make_shared<std::atomic<bool>>(false);
    Tessal::Log::setInstance(std::make_unique<RecordingLog>(Tessal::Log::Info, first));

    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread logs until stop is set. refused counts any call that returned false.
        threads.emplace_back([&] {
            while (!stop.load()) {
                if (!Tessal::Log::info(QStringLiteral("line")))
                    refused.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 200; ++i)
        Tessal::Log::setInstance(std::make_unique<RecordingLog>(Tessal::Log::Info));
    stop.store(true);
    for (std::thread &thread : threads)
        thread.join();

    // The first log's destruction shows it was let go once the swaps were done and the threads had
    // joined.
    EXPECT_TRUE(first->load());
    // Zero refusals means no info call returned false while the instance was being replaced 200
    // times.
    EXPECT_EQ(refused.load(), 0);
}

} // namespace
