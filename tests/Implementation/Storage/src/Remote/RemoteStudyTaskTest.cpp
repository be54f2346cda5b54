/*
 * Tests the remote series task without a network or a real transfer. TaskProbe opens up setState
 * and setFailed, so that each state can be checked for which requests it takes and when it counts
 * as complete. PassProbe replaces the transfer with a pass that only moves the state, so the
 * scheduling loop can be watched while a store request arrives at the end of a download pass. All
 * tasks stand on a context built directly over a default PacsServer.
 */
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyTask.h"

#include "StorageModel/DicomStudy.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

// A series task in any state, without a thread.
class TaskProbe final : public RemoteStudySeriesTask
{
public:
    using RemoteStudySeriesTask::RemoteStudySeriesTask;
    using RemoteStudyTask::setFailed;
    using RemoteStudyTask::setState;
};

// A series task whose passes only move its state: a download ends
// Downloaded, a pass that sees a store request ends Stored.
class PassProbe final : public RemoteStudySeriesTask
{
public:
    using RemoteStudySeriesTask::RemoteStudySeriesTask;
    // stopThread runs in this body so that the pass thread ends before passes and notified, which
    // it writes, are destroyed.
    ~PassProbe() override { stopThread(); }

    void execute(const std::shared_ptr<RemoteStudyContext> &, Tessal::MethodController *) override
    {
        setState(storeRequests().isEmpty() ? Downloaded : Stored);
        ++passes;
    }
    void notifyFinished(const std::shared_ptr<RemoteStudyContext> &, RetiredWork &) override
    {
        // The count is taken at notification, which shows the store request was still attached
        // when the task finished.
        notifiedStoreRequests = storeRequests().size();
        notified = true;
    }

    std::atomic<int> passes{0};
    std::atomic<bool> notified{false};
    int notifiedStoreRequests = -1;
};

bool waitFor(const std::function<bool()> &done)
{
    // At most 1000 tries 5 ms apart, about five seconds, and the last check decides the result.
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

std::shared_ptr<RemoteStudyContext> anyContext()
{
    // Context 1000 holds a study of user 1 and a default server; no fixture or database is needed.
    return makeRemoteStudyContext(1000, DicomStudy::create(1, QStringLiteral("1.2.3")), PacsServer(), 0, 1);
}

TEST(RemoteStudyTask, StatesDecideWhatRequestsAttachAndWhenTheTaskIsComplete)
{
    struct Case
    {
        int state;
        bool downloadAttaches;
        bool storeAttaches;
        bool completeWithDownload;
        bool completeWithStore;
    };
    // Each row gives a state, whether a download and a store request attach in it, and whether the
    // task is then complete. Downloaded takes only a store and is complete for a download. Stored
    // takes neither, and Finished takes both again.
    const Case cases[] = {
        {RemoteStudyTask::Created, true, true, false, false},
        {RemoteStudyTask::Started, true, true, false, false},
        {RemoteStudyTask::Downloading, true, true, false, false},
        {RemoteStudyTask::Downloaded, false, true, true, false},
        {RemoteStudyTask::Storing, false, true, false, false},
        {RemoteStudyTask::Stored, false, false, true, true},
        {RemoteStudyTask::Finished, true, true, true, true},
    };
    const std::shared_ptr<RemoteStudyContext> context = anyContext();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        // A fresh task for each request kind keeps the download and store counts apart.
        TaskProbe download(context, "1.2.3.4");
        download.setState(c.state);
        // An attached download returns an id above 0; a refused one returns no id.
        EXPECT_EQ(download.addDownloadRequest() > 0, c.downloadAttaches);
        EXPECT_EQ(download.downloadRequests().size(), c.downloadAttaches ? 1 : 0);
        if (c.downloadAttaches) {
            EXPECT_EQ(download.isComplete(context), c.completeWithDownload);
        }

        TaskProbe store(context, "1.2.3.4");
        store.setState(c.state);
        EXPECT_EQ(store.addStoreRequest(77), c.storeAttaches);
        if (c.storeAttaches) {
            EXPECT_EQ(store.isComplete(context), c.completeWithStore);
        }
    }
}

TEST(RemoteStudyTask, FailedAndCanceledTasksAreCompleteAndANewRequestClearsFailure)
{
    const std::shared_ptr<RemoteStudyContext> context = anyContext();
    TaskProbe task(context, "1.2.3.4");
    // A task with no requests has nothing to do and counts as complete.
    EXPECT_TRUE(task.isComplete(context)) << "no request: nothing to do";
    const qint64 first = task.addDownloadRequest();
    EXPECT_FALSE(task.isComplete(context));
    task.setFailed(true);
    EXPECT_TRUE(task.isComplete(context));

    // Another request beside a failed one keeps the failure...
    const qint64 second = task.addDownloadRequest();
    EXPECT_TRUE(task.isFailed());
    // ...the task left without requests is canceled, and finished.
    task.removeDownloadRequest(first);
    EXPECT_FALSE(task.isCanceled());
    task.removeDownloadRequest(second);
    EXPECT_TRUE(task.isCanceled());
    EXPECT_EQ(task.state(), RemoteStudyTask::Finished);

    TaskProbe retry(context, "1.2.3.4");
    retry.setFailed(true);
    retry.addStoreRequest(5);
    // The failure is cleared only because the task had no requests when the store arrived.
    EXPECT_FALSE(retry.isFailed()) << "a request on an empty task starts afresh";
    EXPECT_GT(RemoteStudyTask::nextId(), second);
}

// The test holds the context mutex while the pass runs unlocked. The 100 ms sleep lets the thread
// reach the end of its loop and block on the mutex while the state is Downloaded. The store
// request added then must cost a second pass that ends Stored, and only after that does the task
// finish.
TEST(RemoteStudyTask, AStoreRequestThatArrivesAsTheDownloadPassEndsIsServedBeforeTheTaskFinishes)
{
    const std::shared_ptr<RemoteStudyContext> context = anyContext();
    const auto task = std::make_shared<PassProbe>(context, "1.2.3.4");
    task->addDownloadRequest();
    {
        RetiredWork retired;
        std::lock_guard<std::recursive_mutex> lock(context->mutex());
        RemoteStudyTask::schedule(task, context, retired);
        // The pass runs without the mutex and ends Downloaded; give the
        // thread time to reach the end of its loop while the mutex is held.
        ASSERT_TRUE(waitFor([&] { return task->passes == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(task->state(), RemoteStudyTask::Downloaded);
        ASSERT_TRUE(task->addStoreRequest(77));
    }
    ASSERT_TRUE(waitFor([&] { return task->notified.load(); }));
    EXPECT_EQ(task->passes, 2) << "the store request needs a pass of its own";
    EXPECT_EQ(task->notifiedStoreRequests, 1);
    EXPECT_EQ(task->state(), RemoteStudyTask::Finished);
}

} // namespace
