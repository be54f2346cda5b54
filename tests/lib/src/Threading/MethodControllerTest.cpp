/*
 * Tests MethodController, which lets a long operation report progress and failures and poll for a
 * stop request. The static helpers accept null and check the stop flag before emitting, returning
 * whether the operation should go on. MethodControllerThread wraps a controller for a QThread: it
 * forwards reports and failures, and delivers them in the thread that created it when an event
 * loop runs.
 */
#include "Threading/MethodController.h"
#include "Threading/MethodControllerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Tessal::MethodController;
using Tessal::MethodControllerThread;

namespace {

// Records every signal of a controller.
struct SignalLog
{
    // The controller and the lambdas live on the same thread, so Qt's default connection calls
    // them directly and each signal is recorded before emit returns.
    explicit SignalLog(MethodController &controller)
    {
        QObject::connect(&controller, &MethodController::reportTotalCount,
                         [this](int count, const QString &msg) { totals.append(qMakePair(count, msg)); });
        QObject::connect(&controller, &MethodController::reportCurrentStep, [this](int step) { steps.append(step); });
        QObject::connect(&controller, &MethodController::reportProgressMessage,
                         [this](const QString &msg) { progress.append(msg); });
        QObject::connect(&controller, &MethodController::stopped, [this] { ++stopped; });
        QObject::connect(&controller, &MethodController::resumed, [this] { ++resumed; });
        QObject::connect(&controller, &MethodController::failed, [this](const QString &msg) { failed.append(msg); });
    }

    // Only the three progress report signals count here. Stops, resumes and failures are recorded
    // separately.
    int emitted() const { return totals.size() + steps.size() + progress.size(); }

    QList<QPair<int, QString>> totals;
    QList<int> steps;
    QStringList progress;
    int stopped = 0;
    int resumed = 0;
    QStringList failed;
};

} // namespace

TEST(MethodController, NullControllerIsNeverStoppedAndLetsOperationsGoOn)
{
    // A null controller behaves as a controller that is never stopped, and fail on it does
    // nothing.
    EXPECT_FALSE(MethodController::isStopped(nullptr));
    EXPECT_TRUE(MethodController::notifyTotalCount(nullptr, 5, QStringLiteral("files")));
    EXPECT_TRUE(MethodController::notifyCurrentStep(nullptr, 1));
    EXPECT_TRUE(MethodController::notifyProgressMessage(nullptr, QStringLiteral("reading")));
    MethodController::fail(nullptr, QStringLiteral("lost"));
    EXPECT_TRUE(MethodController::lastMessage(nullptr).isEmpty());
}

TEST(MethodController, StoppedControllerEmitsNothingUntilResumed)
{
    MethodController controller;
    SignalLog log(controller);

    EXPECT_TRUE(MethodController::notifyTotalCount(&controller, 5, QStringLiteral("files")));
    EXPECT_TRUE(MethodController::notifyCurrentStep(&controller, 1));
    EXPECT_TRUE(MethodController::notifyProgressMessage(&controller, QStringLiteral("reading")));
    EXPECT_EQ(log.emitted(), 3);

    controller.stopMethod();
    EXPECT_EQ(log.stopped, 1);
    EXPECT_TRUE(controller.stopFlag());
    EXPECT_TRUE(MethodController::isStopped(&controller));
    // While stopped, the static notify helpers emit nothing and return false, which tells the
    // operation to end.
    EXPECT_FALSE(MethodController::notifyTotalCount(&controller, 6, QStringLiteral("files")));
    EXPECT_FALSE(MethodController::notifyCurrentStep(&controller, 2));
    EXPECT_FALSE(MethodController::notifyProgressMessage(&controller, QStringLiteral("writing")));
    EXPECT_EQ(log.emitted(), 3);

    controller.resumeMethod();
    EXPECT_EQ(log.resumed, 1);
    EXPECT_FALSE(MethodController::isStopped(&controller));
    EXPECT_TRUE(MethodController::notifyCurrentStep(&controller, 3));
    ASSERT_EQ(log.steps, (QList<int>{1, 3}));
    ASSERT_EQ(log.totals.size(), 1);
    EXPECT_EQ(log.totals.first(), qMakePair(5, QStringLiteral("files")));
    EXPECT_EQ(log.progress, QStringList{QStringLiteral("reading")});
}

TEST(MethodController, StepOffsetIsAddedToEveryReportedStep)
{
    MethodController controller;
    SignalLog log(controller);
    controller.setStepOffset(10);

    EXPECT_TRUE(MethodController::notifyCurrentStep(&controller, 3));
    // The member form also adds the offset, so 3 is reported as 13 both times.
    controller.notifyCurrentStep(3);
    controller.stopMethod();
    // The member form reports even when stopped; only the static form checks.
    controller.notifyCurrentStep(4);

    EXPECT_EQ(log.steps, (QList<int>{13, 13, 14}));
}

TEST(MethodController, FailureMessagesKeepTheirOrderUntilCleared)
{
    MethodController controller;
    SignalLog log(controller);

    controller.fail(QStringLiteral("association rejected"));
    MethodController::fail(&controller, QStringLiteral("peer aborted"));

    // Messages from the member fail and the static fail append to one list in call order, and each
    // one is emitted as failed.
    EXPECT_EQ(controller.messages(),
              (QStringList{QStringLiteral("association rejected"), QStringLiteral("peer aborted")}));
    EXPECT_EQ(log.failed, controller.messages());
    EXPECT_EQ(controller.lastMessage(), QStringLiteral("peer aborted"));
    EXPECT_EQ(MethodController::lastMessage(&controller), QStringLiteral("peer aborted"));

    controller.clearMessages();
    EXPECT_TRUE(controller.messages().isEmpty());
    EXPECT_TRUE(controller.lastMessage().isEmpty());
}

TEST(MethodController, StopFromAnotherThreadEndsAPollingOperation)
{
    MethodController controller;
    std::atomic<bool> started{false};
    int polls = 0;
    // started ensures the stop comes after the loop has begun. The 100 million poll cap makes a
    // stop that is never seen fail the test instead of hanging it.
    std::thread operation([&] {
        started = true;
        while (!MethodController::isStopped(&controller) && polls < 100000000)
            ++polls;
    });
    while (!started)
        std::this_thread::yield();
    controller.stopMethod();
    operation.join();
    EXPECT_LT(polls, 100000000);
}

TEST(MethodControllerThread, ForwardsFailuresButNotStops)
{
    MethodControllerThread thread;
    QStringList failed;
    QObject::connect(&thread, &MethodControllerThread::failed, [&](const QString &msg) { failed.append(msg); });

    // The thread class declares no stopped() or resumed() signal. A stop is visible only through
    // the controller's own stopped signal.
    EXPECT_EQ(thread.metaObject()->indexOfSignal("stopped()"), -1);
    EXPECT_EQ(thread.metaObject()->indexOfSignal("resumed()"), -1);

    int stopped = 0;
    QObject::connect(thread.methodController(), &MethodController::stopped, [&] { ++stopped; });
    thread.stop();
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(thread.isStopped());

    thread.methodController()->fail(QStringLiteral("timeout"));
    EXPECT_EQ(failed, QStringList{QStringLiteral("timeout")});
    EXPECT_EQ(thread.lastMessage(), QStringLiteral("timeout"));
}

namespace {

// Reports progress until it is asked to stop, then reports why it ended.
class CountingThread : public MethodControllerThread
{
protected:
    void run() override
    {
        MethodController *controller = methodController();
        MethodController::notifyTotalCount(controller, 100, QStringLiteral("steps"));
        QElapsedTimer timer;
        timer.start();
        int step = 0;
        // The loop ends when notifyCurrentStep returns false after a stop, or after 10 s as a
        // safety bound.
        while (MethodController::notifyCurrentStep(controller, step) && timer.elapsed() < 10000) {
            ++step;
            QThread::msleep(1);
        }
        // This runs after the stop, so the progress message is dropped, but the failure is still
        // emitted.
        MethodController::notifyProgressMessage(controller, QStringLiteral("too late"));
        controller->fail(QStringLiteral("canceled"));
    }
};

} // namespace

TEST(MethodControllerThread, DeliversReportsOfItsRunInTheCreatingThread)
{
    int argc = 1;
    char name[] = "tessal-tests";
    char *argv[] = {name, nullptr};
    // The reports are queued to the creating thread, so an event loop is needed to deliver them.
    // argc and argv are locals that outlive the application object.
    QCoreApplication app(argc, argv);

    CountingThread thread;
    QThread *const creator = QThread::currentThread();
    bool allInCreator = true;
    int total = 0;
    int steps = 0;
    QStringList progress;
    QStringList failed;
    QObject::connect(&thread, &MethodControllerThread::reportTotalCount, [&](int count, const QString &) {
        total = count;
        allInCreator = allInCreator && QThread::currentThread() == creator;
    });
    QObject::connect(&thread, &MethodControllerThread::reportCurrentStep, [&](int) {
        ++steps;
        allInCreator = allInCreator && QThread::currentThread() == creator;
    });
    QObject::connect(&thread, &MethodControllerThread::reportProgressMessage,
                     [&](const QString &msg) { progress.append(msg); });
    QObject::connect(&thread, &MethodControllerThread::failed, [&](const QString &msg) {
        failed.append(msg);
        allInCreator = allInCreator && QThread::currentThread() == creator;
    });

    thread.start();
    // Waits until at least three steps have been delivered before stopping, so the stop lands
    // mid-run.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return steps >= 3; }));
    thread.stop();
    ASSERT_TRUE(thread.wait(10000));
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !failed.isEmpty(); }));

    EXPECT_EQ(total, 100);
    // The empty progress list shows that the message sent after the stop was never emitted.
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(failed, QStringList{QStringLiteral("canceled")});
    EXPECT_TRUE(allInCreator);
}
