/*
 * Checks the process-wide switch that decides which event dispatcher a Nimbra::Thread gets. With
 * the switch on, a thread runs Qt's own dispatcher and its timers fire. With it off, the thread
 * gets a ThreadEventDispatcher whose processEvents only logs an error. CapturingLog collects log
 * lines into a mutex-guarded list that the test reads through a shared pointer, and TimerThread
 * starts a 1 ms timer and pumps events until it fires or its wait runs out. The fixture saves the
 * switch and restores it afterwards, and it also resets the log instance.
 */
#include "Thread/Thread.h"
#include "Thread/ThreadEventDispatcher.h"

#include "Log/Log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// One captured call to the log: its level and its text.
struct LoggedLine
{
    int level;
    QString message;
};

class CapturingLog : public Tessal::Log
{
public:
    // Shared between the test and the log, because setInstance takes ownership of the log object
    // while the test still has to read the lines. The mutex is needed because write runs on the
    // worker thread.
    struct Lines
    {
        std::mutex mutex;
        QList<LoggedLine> lines;
    };

    explicit CapturingLog(std::shared_ptr<Lines> lines)
        : Tessal::Log(Debug)
        , m_lines(std::move(lines))
    {
    }
    void flush() override {}
    // Appends under the lock, because the worker thread writes while the test thread may clear or
    // read the list.
    bool write(int level, const QString &message) override
    {
        std::lock_guard<std::mutex> lock(m_lines->mutex);
        m_lines->lines.append(LoggedLine{level, message});
        return true;
    }

private:
    std::shared_ptr<Lines> m_lines;
};

// Starts a short timer and serves events until it fires or the wait is over.
class TimerThread : public Nimbra::Thread
{
public:
    explicit TimerThread(int waitMs)
        : m_waitMs(waitMs)
    {
    }

    // Written inside run() and read by the test after wait(), hence atomic.
    std::atomic<bool> fired{false};
    std::atomic<bool> noOpDispatcher{false};

protected:
    void run() override
    {
        // qobject_cast gives non-null only when this thread's dispatcher is a
        // ThreadEventDispatcher, that is, the no-op one.
        noOpDispatcher = qobject_cast<Nimbra::ThreadEventDispatcher *>(QAbstractEventDispatcher::instance()) != nullptr;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { fired = true; });
        timer.start(1);
        QElapsedTimer elapsed;
        elapsed.start();
        // Ends as soon as the timer fires, or after m_waitMs, polling every 5 ms. Under the no-op
        // dispatcher, each processEvents call logs one error line.
        while (!fired && elapsed.elapsed() < m_waitMs) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }

private:
    const int m_waitMs;
};

class ThreadTest : public ::testing::Test
{
protected:
    // Saves the switch so that a test which flips it cannot change the default seen by later
    // tests.
    void SetUp() override { m_saved = Nimbra::Thread::eventDispatcherEnabled(); }
    void TearDown() override
    {
        Nimbra::Thread::setEventDispatcherEnabled(m_saved);
        Tessal::Log::resetInstance();
    }

private:
    bool m_saved = false;
};

} // namespace

TEST_F(ThreadTest, QtDispatcherIsOffUntilSwitchedOn)
{
    // The switch starts off.
    EXPECT_FALSE(Nimbra::Thread::eventDispatcherEnabled());
    Nimbra::Thread::setEventDispatcherEnabled(true);
    EXPECT_TRUE(Nimbra::Thread::eventDispatcherEnabled());
    Nimbra::Thread::setEventDispatcherEnabled(false);
    EXPECT_FALSE(Nimbra::Thread::eventDispatcherEnabled());
}

TEST_F(ThreadTest, TimersFireOnlyWithQtsDispatcher)
{
    // A QCoreApplication is created before any thread starts and lives for the whole loop, and the
    // log is replaced so the dispatcher's error lines can be inspected.
    int argc = 1;
    char name[] = "nimbra-common-tests";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto lines = std::make_shared<CapturingLog::Lines>();
    Tessal::Log::setInstance(std::make_unique<CapturingLog>(lines));

    struct Case
    {
        bool qtDispatcher;
        int waitMs;
    };
    // A timer that never fires can only be shown by waiting; the wait for one
    // that fires ends as soon as it does.
    for (const Case &c : {Case{false, 300}, Case{true, 10000}}) {
        SCOPED_TRACE(c.qtDispatcher ? "Qt's dispatcher" : "no-op dispatcher");
        Nimbra::Thread::setEventDispatcherEnabled(c.qtDispatcher);
        TimerThread thread(c.waitMs);
        // The switch applies to threads created afterwards only.
        Nimbra::Thread::setEventDispatcherEnabled(!c.qtDispatcher);
        {
            std::lock_guard<std::mutex> lock(lines->mutex);
            // Clears earlier output so that each case checks only the lines from its own thread.
            lines->lines.clear();
        }

        thread.start();
        // The 20 s bound is above both waits, so a thread that hangs fails the test instead of
        // blocking it.
        ASSERT_TRUE(thread.wait(20000));
        EXPECT_EQ(thread.fired, c.qtDispatcher);
        EXPECT_EQ(thread.noOpDispatcher, !c.qtDispatcher);

        std::lock_guard<std::mutex> lock(lines->mutex);
        if (c.qtDispatcher) {
            EXPECT_TRUE(lines->lines.isEmpty());
        } else {
            // With the no-op dispatcher there must be at least one line, and every line must be
            // the dispatcher's error at Error level.
            ASSERT_FALSE(lines->lines.isEmpty());
            for (const LoggedLine &line : lines->lines) {
                EXPECT_EQ(line.level, Tessal::Log::Error);
                EXPECT_EQ(line.message, QStringLiteral("ThreadEventDispatcher::processEvents() is called (should never happen)"));
            }
        }
    }
}
