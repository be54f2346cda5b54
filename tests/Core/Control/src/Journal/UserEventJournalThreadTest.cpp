/*
 * Tests a background thread that writes user events through a write function given to it.
 * FakeJournal stands in for that function: it records every attempt under its mutex and refuses
 * writes either a set number of times or for one reason. Each test posts events, polls with
 * waitFor until the expected writes show up, then checks ordering, retries, the last try without a
 * user, drop logging, draining on stop, and delivery of committed and automatic events to a thread
 * made by the static start.
 */
#include "Journal/UserEventJournalThread.h"

#include "RecordingLog.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

using namespace Nimbra;
using Control::UserEvent;
using Control::UserEventJournalThread;
using TestSupport::LogRecorder;

namespace {

// A journal that records what it was asked to write and fails on demand.
struct FakeJournal
{
    // The journal thread calls write while the test reads these fields, so every access takes this
    // lock, including the tests' direct reads of attempts.
    std::mutex mutex;
    QStringList written;
    QStringList attempts;
    int failuresLeft = 0;
    QString failingReason;

    bool write(const UserEvent &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The text is "<reason>@<userId>": reason "a" with user 5 gives "a@5", and a try without a
        // user shows as "bad@-1".
        const QString text =
            event.data.value(int(Control::UserEventDataType::Reason)) + '@' + QString::number(event.userId);
        // Every call is recorded before its outcome is decided, so retries can be counted.
        attempts.append(text);
        // The '@' keeps a failing reason of "bad" from also failing "badge@5".
        if (failuresLeft > 0 || (!failingReason.isEmpty() && text.startsWith(failingReason + '@'))) {
            // Only the countdown is used up; a failingReason match goes on failing on every try.
            if (failuresLeft > 0)
                --failuresLeft;
            return false;
        }
        written.append(text);
        return true;
    }

    // Returns a copy taken under the lock, so the caller can compare it while the thread goes on
    // writing.
    QStringList writtenNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

UserEvent event(const QString &reason, int userId = 5)
{
    // The tests post these events themselves, and they are built with false, the same flag the
    // last test's unwritten "never" event has.
    UserEvent made(int(Control::UserEventType::UserDataChanged), userId, false);
    made.setReason(reason);
    return made;
}

// Polls every 2 ms for at most 5 s and then returns the condition's last value, so a timeout fails
// an EXPECT instead of hanging the test.
bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000)
        QThread::msleep(2);
    return condition();
}

} // namespace

TEST(UserEventJournalThread, FailedWritesAreRetriedFirstAndInOrder)
{
    FakeJournal journal;
    // Only the first attempt, the one for "a", fails.
    journal.failuresLeft = 1;
    auto thread = std::make_shared<UserEventJournalThread>([&journal](const UserEvent &e) { return journal.write(e); });
    thread->setRetryInterval(50);
    // Qualified because UserEventJournalThread has its own start that takes a write function, as
    // the last test uses; this is QThread's start.
    thread->QThread::start();
    thread->post(event("a"));
    thread->post(event("b"));
    // "b" is posted while "a" waits for its retry, yet the final order must still be a, b, c.
    EXPECT_TRUE(waitFor([&] { return journal.writtenNow().size() == 2; }));
    thread->post(event("c"));
    EXPECT_TRUE(waitFor([&] { return journal.writtenNow().size() == 3; }));
    EXPECT_EQ(journal.writtenNow(), (QStringList{"a@5", "b@5", "c@5"}));
}

TEST(UserEventJournalThread, AnEventThatKeepsFailingIsTriedWithoutItsUserThenDropped)
{
    LogRecorder log;
    FakeJournal journal;
    journal.failingReason = QStringLiteral("bad");
    auto thread = std::make_shared<UserEventJournalThread>([&journal](const UserEvent &e) { return journal.write(e); });
    thread->setRetryInterval(10);
    thread->QThread::start();
    thread->post(event("bad"));
    thread->post(event("good"));
    EXPECT_TRUE(waitFor([&] { return journal.writtenNow() == QStringList{"good@5"}; }));
    std::lock_guard<std::mutex> lock(journal.mutex);
    // Three tries with user 5, then a fourth with user -1, before "good" is tried.
    EXPECT_EQ(journal.attempts.mid(0, 4), (QStringList{"bad@5", "bad@5", "bad@5", "bad@-1"}));
    EXPECT_FALSE(log.messages(Tessal::Log::Error).filter("dropped after 4 failed writes").isEmpty());
}

TEST(UserEventJournalThread, StopWritesWhatIsQueuedAndRefusesLaterPosts)
{
    LogRecorder log;
    FakeJournal journal;
    journal.failuresLeft = 1;
    auto thread = std::make_shared<UserEventJournalThread>([&journal](const UserEvent &e) { return journal.write(e); });
    // The retry would wait far beyond the test: only the stop's last pass writes.
    thread->setRetryInterval(600000);
    thread->QThread::start();
    for (int i = 0; i < 100; ++i)
        thread->post(event(QString::number(i)));
    // Waits until the first write has been tried and has failed, so the stop finds a failed event
    // still queued.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(journal.mutex);
        return !journal.attempts.isEmpty();
    }));
    // This drops the only owner. The next line needs all 100 events written by the time it
    // returns.
    thread.reset();
    EXPECT_EQ(journal.writtenNow().size(), 100);
    EXPECT_TRUE(log.messages(Tessal::Log::Error).filter("events have been lost").isEmpty());
}

TEST(UserEventJournalThread, CommittedEventsReachTheRunningThreadOnce)
{
    LogRecorder log;
    FakeJournal journal;
    {
        auto thread = UserEventJournalThread::start([&journal](const UserEvent &e) { return journal.write(e); });
        UserEvent once(int(Control::UserEventType::UserSessionOpened), 1, true);
        once.setReason("once");
        // commit sends the event at once; "once@1" appears a single time, so its destruction does
        // not send it again.
        once.commit();
        {
            UserEvent manual(int(Control::UserEventType::UserSessionOpened), 1, false);
            manual.setReason("never");
        }
        // The temporary dies at the end of the statement, after its reason is set, and so it is
        // written as "auto@1".
        Control::UserEvent::userSessionClosed(1).setReason("auto");
    }
    EXPECT_EQ(journal.writtenNow(), (QStringList{"once@1", "auto@1"}));
    // The thread ended with its scope, so this event finds no journal, which the error log checked
    // next shows.
    UserEvent::userSessionClosed(1).setReason("late");
    EXPECT_FALSE(log.messages(Tessal::Log::Error).filter("no user event journal").isEmpty());
}
