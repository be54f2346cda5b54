/*
 * Runs a study upload on its own thread and posts its events to the queues registered with it.
 * create ties a new context to the user's task context and its manager; start registers the queue
 * and launches the thread, and shutdown stops and waits for that thread before leaving the queues.
 * m_mutex guards the thread pointer and the event targets, which both the thread and other callers
 * reach. When the upload ends, uploadFinished is delivered queued to the manager, which then
 * releases the context.
 */
#include "StudyUpload/StudyUploadContext.h"

#include "Contexts/EventSourceContext.h"
#include "Contexts/UserTaskContextManager.h"
#include "Contexts/UserTasksContext.h"
#include "Sessions/StorageEventQueue.h"
#include "Settings/StorageSettings.h"
#include "StorageModel/DicomStudy.h"
#include "StudyUpload/StudyUploadThread.h"

namespace Nimbra::Storage {

namespace {

// Shared by all contexts and atomic, so contexts created at the same time get distinct ids,
// starting at 1.
std::atomic<qint64> idCounter{1};

} // namespace

StudyUploadContext::StudyUploadContext(qint64 id, const std::shared_ptr<Context> &owner, const PacsServer &server,
                                       const std::shared_ptr<DicomStudy> &study)
    : Context(id, owner)
    , m_server(server)
    , m_study(study)
{
    // The manager lives on the main thread, which also owns the release.
    if (auto *manager = dynamic_cast<StudyUploadContextManager *>(ContextManager::managerFor(staticTypeName()))) {
        // Queued, so onUploadFinished and the release it makes run on the manager's thread, not on
        // the upload thread that emits.
        connect(this, &StudyUploadContext::uploadFinished, manager, &StudyUploadContextManager::onUploadFinished,
                Qt::QueuedConnection);
    }
}

StudyUploadContext::~StudyUploadContext() = default;

qint64 StudyUploadContext::nextId() { return idCounter.fetch_add(1); }

std::shared_ptr<StudyUploadContext> StudyUploadContext::create(const PacsServer &server,
                                                               const std::shared_ptr<DicomStudy> &study)
{
    const std::shared_ptr<UserTasksContext> owner = UserTaskContextManager::userTasksContext(study->userId());
    ContextManager *manager = ContextManager::managerFor(staticTypeName());
    // Null when the user has no task context, when no manager is registered for this type, or when
    // the manager refuses the new context.
    if (!owner || !manager)
        return nullptr;
    const std::shared_ptr<StudyUploadContext> context =
        makeEventSourceContext<StudyUploadContext>(nextId(), owner, server, study);
    if (!manager->add(context))
        return nullptr;
    return context;
}

void stopEventSourceWork(StudyUploadContext &context) { context.shutdown(); }

void StudyUploadContext::setEventDelay(qint64 milliseconds)
{
    Storage::setEventDelay(EventDelayKind::StudyUpload, milliseconds);
}

qint64 StudyUploadContext::eventDelay() { return Storage::eventDelay(EventDelayKind::StudyUpload); }

bool StudyUploadContext::start(const std::shared_ptr<EventQueue> &queue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The thread pointer is set once, under the lock; a second start returns false.
    if (m_thread)
        return false;
    // The queue is registered before the thread starts, so the thread's first events already have
    // a target.
    addEventQueue(queue.get(), AnonymizationFlags(), staticTypeName(), id());
    m_thread = std::make_unique<StudyUploadThread>(this);
    m_thread->start(QThread::InheritPriority);
    return true;
}

bool StudyUploadContext::postEvent(const QJsonObject &content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QList<qint64> targets = eventTargets().keys();
    // The targets are read and posted to under the lock that shutdown drops before waiting for the
    // thread.
    return !targets.isEmpty() && EventContext::postEvent(targets, content);
}

EventSource StudyUploadContext::eventSource() const { return EventSource{id(), QStringLiteral("studyUploadContext")}; }

void StudyUploadContext::onEventQueueRemoved(qint64 queueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    dropEventQueue(queueId);
}

void StudyUploadContext::onRemoved()
{
    Context::onRemoved();
    shutdown();
}

void StudyUploadContext::shutdown()
{
    std::unique_ptr<StudyUploadThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving the thread out under the lock leaves m_thread null, so a second call finds
        // nothing to stop.
        thread = std::move(m_thread);
    }
    // Outside the lock: the thread may still post its last event.
    if (thread) {
        if (!thread->isFinished()) {
            thread->stop();
            thread->wait();
        }
        thread.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Runs even when no thread was started, and eventSourceClosed follows on every call.
        removeFromEventQueues(staticTypeName(), id());
    }
    eventSourceClosed();
}

StudyUploadContextManager::StudyUploadContextManager()
    : ContextManager(StudyUploadContext::staticTypeName(), QStringLiteral("UserTasksContext"))
{
}

StudyUploadContextManager::~StudyUploadContextManager() = default;

std::unique_ptr<ContextManager> StudyUploadContextManager::create()
{
    return std::make_unique<StudyUploadContextManager>();
}

void StudyUploadContextManager::onUploadFinished(qint64 id)
{
    // Does nothing when the context is no longer found under this id.
    if (const std::shared_ptr<Context> context = find(id))
        release(context);
}

} // namespace Nimbra::Storage
