#pragma once

#include "Dicom/Network/NetworkResult.h"
#include "Thread/Thread.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace Tessal {
class MethodController;
namespace Dicom {
class NetworkTask;
class ScuConnection;
} // namespace Dicom
} // namespace Tessal

namespace Nimbra {
class PacsServer;
}

namespace Nimbra::Storage {

class DicomSeries;
class RemoteStudyContext;
class RemoteStudyTask;
class RemoteStudyTaskThread;

// Threads and tasks that must be waited for once the context mutex is given
// back: a task thread takes that mutex to end its pass, so waiting for it
// under the mutex would block for ever. Declared before the lock, it is
// disposed of after the unlock.
class RetiredWork
{
public:
    RetiredWork() = default;
    ~RetiredWork();

    RetiredWork(const RetiredWork &) = delete;
    RetiredWork &operator=(const RetiredWork &) = delete;

    void add(std::unique_ptr<RemoteStudyTaskThread> thread);
    void add(std::shared_ptr<RemoteStudyTask> task);

private:
    std::vector<std::unique_ptr<RemoteStudyTaskThread>> m_threads;
    std::vector<std::shared_ptr<RemoteStudyTask>> m_tasks;
};

// The work of a remote study context on one unit; its state, flags and
// thread are guarded by the context mutex.
class RemoteStudyTask
{
public:
    enum State : int {
        Created = 0,
        Started = 1,
        Downloading = 2,
        Downloaded = 3,
        Storing = 4,
        Stored = 5,
        Finished = 6,
    };

    explicit RemoteStudyTask(const std::shared_ptr<RemoteStudyContext> &context);
    virtual ~RemoteStudyTask();

    RemoteStudyTask(const RemoteStudyTask &) = delete;
    RemoteStudyTask &operator=(const RemoteStudyTask &) = delete;

    // Ids of download and store requests, from 1.
    static qint64 nextId();

    int state() const { return m_state; }
    bool isFailed() const { return m_failed; }
    bool isCanceled() const { return m_canceled; }

    virtual void start(const std::shared_ptr<RemoteStudyContext> &context) = 0;
    // Under the context mutex; store requests it ends may start other tasks.
    virtual void notifyFinished(const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired) = 0;
    // Takes the context mutex itself.
    virtual void execute(const std::shared_ptr<RemoteStudyContext> &context, Tessal::MethodController *controller) = 0;
    virtual bool isComplete(const std::shared_ptr<RemoteStudyContext> &context) const = 0;

    // The caller holds the context mutex; a replaced thread goes to retired.
    static void schedule(const std::shared_ptr<RemoteStudyTask> &task,
                         const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired);
    // Canceled, finished, and the thread told to stop; the caller holds the
    // context mutex.
    void cancel();
    // A request attached while the thread runs must be served by it once
    // more before it ends.
    void requestAnotherPass();

protected:
    // Stops the thread and waits for it unless it already ended. Every
    // concrete task calls it first in its destructor: the thread calls the
    // task's operations until it ends.
    void stopThread();
    void setState(int state) { m_state = state; }
    void setFailed(bool failed) { m_failed = failed; }
    // State 6 and the finish notification, unless finished already.
    void finish(const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired);

private:
    friend class RemoteStudyTaskThread;

    // The end of the thread's loop, under the context mutex.
    void threadEnded(bool stopped, RetiredWork &retired);

    const std::weak_ptr<RemoteStudyContext> m_context;
    int m_state = Created;
    bool m_failed = false;
    bool m_canceled = false;
    std::unique_ptr<RemoteStudyTaskThread> m_thread;
};

// Retrieves one series into the context and stores it when asked to.
class RemoteStudySeriesTask : public RemoteStudyTask
{
public:
    RemoteStudySeriesTask(const std::shared_ptr<RemoteStudyContext> &context, const QString &seriesUid);
    ~RemoteStudySeriesTask() override;

    static std::shared_ptr<RemoteStudySeriesTask> createForDownload(const std::shared_ptr<RemoteStudyContext> &context,
                                                                    const QString &seriesUid, qint64 *requestId);
    static std::shared_ptr<RemoteStudySeriesTask> createForStore(const std::shared_ptr<RemoteStudyContext> &context,
                                                                 const QString &seriesUid, qint64 storeRequestId);

    QString seriesUid() const { return m_seriesUid; }
    QSet<qint64> downloadRequests() const { return m_downloadRequests; }
    QSet<qint64> storeRequests() const { return m_storeRequests; }

    // -1, and nothing attached, once the series is retrieved.
    qint64 addDownloadRequest();
    // False, and nothing attached, once the series is stored.
    bool addStoreRequest(qint64 requestId);
    // A task left without requests is canceled.
    void removeDownloadRequest(qint64 requestId);
    void removeStoreRequest(qint64 requestId);

    void start(const std::shared_ptr<RemoteStudyContext> &context) override;
    void notifyFinished(const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired) override;
    void execute(const std::shared_ptr<RemoteStudyContext> &context, Tessal::MethodController *controller) override;
    bool isComplete(const std::shared_ptr<RemoteStudyContext> &context) const override;

private:
    void cancelWhenIdle();

    QSet<qint64> m_storeRequests;
    QSet<qint64> m_downloadRequests;
    const QString m_seriesUid;
};

// Runs a task's passes while it is scheduled again during a pass.
class RemoteStudyTaskThread final : public Thread
{
    Q_OBJECT

public:
    explicit RemoteStudyTaskThread(RemoteStudyTask *task);

    // Sets run-again; true when the thread has not set its finished flag,
    // so it will pass through execute once more. Callers hold the context
    // mutex, under which the thread sets that flag.
    bool runAgain();

protected:
    void run() override;

private:
    RemoteStudyTask *const m_task;
    std::mutex m_mutex;
    bool m_finished = false;
    bool m_runAgain = false;
};

// The network task of a retrieval by the server's retrieve mode: C-GET not
// yet connected, C-MOVE connected; none on failure (result says why).
std::unique_ptr<Tessal::Dicom::NetworkTask> createRetrieveTask(const PacsServer &server,
                                                               const std::shared_ptr<Tessal::Dicom::ScuConnection> &connection,
                                                               Tessal::Dicom::NetworkResult &result,
                                                               Tessal::MethodController *controller);
// Ready to retrieve the series: a C-GET proposes only the series' own SOP
// classes, asked of the PACS when the series does not know them yet.
std::unique_ptr<Tessal::Dicom::NetworkTask> createConnectedRetrieveTask(
    const PacsServer &server, const std::shared_ptr<Tessal::Dicom::ScuConnection> &connection, const QString &studyUid,
    const DicomSeries &series, Tessal::Dicom::NetworkResult &result, Tessal::MethodController *controller);

} // namespace Nimbra::Storage
