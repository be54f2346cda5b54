/*
 * Runs study searches against one PACS server for a page and opens the remote studies they find.
 * findStudies replaces any running FindStudiesThread, which streams found studies to an event
 * queue in batches and records each one in the context's study list. findSeries then accepts only
 * studies from that list and opens or reuses a RemoteStudyContext for each. m_mutex guards the
 * thread and the opened studies, while m_studyListMutex, taken either alone or inside m_mutex,
 * guards the study list that the search thread fills.
 */
#include "Remote/PacsServerContext.h"

#include "Context/ContextManager.h"
#include "Contexts/EventSourceContext.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Network/CFindNetworkTask.h"
#include "StorageDatabase/StudyRecord.h"
#include "Errors/StorageErrors.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Sessions/StoragePageContext.h"
#include "Threading/MethodController.h"

#include <QDateTime>

#include <atomic>

namespace Nimbra::Storage {

namespace {

// Sets the minimum milliseconds between study batch events. It is shared by every search thread
// and is atomic because it may be changed while searches run.
std::atomic<qint64> studiesEventDelay{100};

} // namespace

QJsonObject foundStudyJson(const Tessal::Dicom::StudyListRecord &record)
{
    return StudyRecord::fromStudyListRecord(record).writeJson(false, true);
}

PacsServerContext::PacsServerContext(qint64 id, const std::shared_ptr<Context> &pageContext, int userId,
                                     const PacsServer &server)
    : Context(id, pageContext)
    , m_userId(userId)
    , m_server(server)
{
}

PacsServerContext::~PacsServerContext()
{
    // The search thread holds a raw pointer to this context, so it is stopped before the context
    // goes away.
    stopFindStudiesThread();
}

QString PacsServerContext::staticTypeName()
{
    return QStringLiteral("PacsServerContext");
}

std::unique_ptr<ContextManager> PacsServerContext::createManager()
{
    return ContextManager::create(staticTypeName(), PageContext::staticTypeName());
}

std::shared_ptr<PacsServerContext> PacsServerContext::create(qint64 id, const std::shared_ptr<Context> &pageContext,
                                                             int userId, const PacsServer &server)
{
    return makeEventSourceContext<PacsServerContext>(id, pageContext, userId, server);
}

void stopEventSourceWork(PacsServerContext &context)
{
    context.stopFindStudiesThread();
}

EventSource PacsServerContext::eventSource() const
{
    return EventSource{id(), QStringLiteral("pacsServerContext")};
}

bool PacsServerContext::postEvent(qint64 queueId, const QJsonObject &content)
{
    return EventContext::postEvent(QList<qint64>{queueId}, content);
}

// Called from the search thread, and a study answered twice keeps its last record.
void PacsServerContext::addFoundStudy(const Tessal::Dicom::StudyListRecord &record)
{
    std::lock_guard<std::mutex> lock(m_studyListMutex);
    m_studyList.insert(record.studyInstanceUid, record);
}

bool PacsServerContext::hasFoundStudy(const QString &studyUid) const
{
    std::lock_guard<std::mutex> lock(m_studyListMutex);
    return m_studyList.contains(studyUid);
}

// Waits for the old search under m_mutex, clears the previous results and drops this context's
// references to the studies it opened from them. Accepted is returned at once, and the results
// arrive as events.
Result PacsServerContext::findStudies(const Tessal::Dicom::TagQuery &query, qint64 queueId)
{
    QHash<QString, std::shared_ptr<RemoteStudyContext>> opened;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The search thread never takes this mutex, so waiting here is safe.
        if (m_searchThread && !m_searchThread->isFinished()) {
            m_searchThread->stop();
            m_searchThread->wait();
        }
        m_searchThread.reset();
        {
            std::lock_guard<std::mutex> listLock(m_studyListMutex);
            m_studyList.clear();
        }
        opened.swap(m_openedStudies);
        for (const std::shared_ptr<RemoteStudyContext> &context : std::as_const(opened))
            removeReference(RemoteStudyContext::staticTypeName(), context->id());
        m_searchThread = std::make_unique<FindStudiesThread>(this, query, queueId);
        m_searchThread->start(QThread::InheritPriority);
    }
    // A last use given back cancels the context's work and waits for it.
    for (const std::shared_ptr<RemoteStudyContext> &context : std::as_const(opened))
        releaseRemoteStudyContext(context);
    return Result::accepted();
}

// Stops and waits for the search while holding m_mutex, and keeps the studies already in the list.
Result PacsServerContext::cancelFindStudies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_searchThread && !m_searchThread->isFinished()) {
        m_searchThread->stop();
        m_searchThread->wait();
    }
    m_searchThread.reset();
    return Result();
}

void PacsServerContext::stopFindStudiesThread()
{
    // Taken under the lock, since requests replace the thread under it; waited for outside it.
    std::unique_ptr<FindStudiesThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        thread = std::move(m_searchThread);
    }
    if (thread && !thread->isFinished()) {
        thread->stop();
        thread->wait();
    }
}

// The study must be in the list of the latest search, or the request is bad. An opened context is
// reused; otherwise one is fetched or created through the manager and referenced by this context.
// The search is started outside m_mutex, and the reply carries the context id, marked created when
// the manager made a new context.
Result PacsServerContext::findSeries(const QString &studyUid, const std::shared_ptr<EventQueue> &queue)
{
    std::shared_ptr<RemoteStudyContext> context;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Tessal::Dicom::StudyListRecord record;
        {
            std::lock_guard<std::mutex> listLock(m_studyListMutex);
            const auto found = m_studyList.constFind(studyUid);
            if (found == m_studyList.cend())
                return Result::badRequest("no such study in pacs server context study list");
            record = *found;
        }
        context = m_openedStudies.value(studyUid);
        if (!context) {
            // Only a personal server passes the user's id as the server user; other servers pass
            // 0.
            const int serverUserId = m_server.isPersonal() ? m_userId : 0;
            context = RemoteStudyContextManager::getOrCreate(m_userId, record, m_server, serverUserId, m_userId,
                                                             &created);
            if (!context)
                return Result::internalError("remote study context not created");
            addReference(RemoteStudyContext::staticTypeName(), context->id());
            m_openedStudies.insert(studyUid, context);
        }
    }
    const Result started = context->findSeries(queue, AnonymizationFlags(), QString());
    if (started.isError())
        return started;
    const QJsonObject reply{{"id", context->id()}};
    return created ? Result::created(reply) : Result::ok(reply);
}

FindStudiesThread::FindStudiesThread(PacsServerContext *context, const Tessal::Dicom::TagQuery &query,
                                     qint64 queueId)
    : m_context(context)
    , m_query(query)
    , m_queueId(queueId)
{
}

void FindStudiesThread::setEventDelay(qint64 milliseconds)
{
    studiesEventDelay.store(milliseconds);
}

qint64 FindStudiesThread::eventDelay()
{
    return studiesEventDelay.load();
}

// Posts searching, then studies in batches, then one closing event, while a connect failure closes
// with its failure status instead.
void FindStudiesThread::run()
{
    Tessal::MethodController *controller = methodController();
    m_context->postEvent(m_queueId, QJsonObject{{"status", "searching"}});
    std::unique_ptr<Tessal::Dicom::CFindNetworkTask> task =
        Tessal::Dicom::createFindTask(m_context->server().connectionParameters());
    Tessal::Dicom::NetworkResult result = task->connect(controller);
    if (!result.isSuccess()) {
        m_context->postEvent(m_queueId, networkFailureStatusJson(result));
        return;
    }
    QJsonArray pending;
    qint64 lastPosted = 0;
    result = task->findStudies(
        m_query,
        [&](const Tessal::Dicom::StudyListRecord &record) {
            if (controller->stopFlag())
                return false;
            m_context->addFoundStudy(record);
            pending.append(foundStudyJson(record));
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // lastPosted starts at 0, so the first study is posted alone at once, and later
            // studies gather until the delay has passed. With a 100 ms delay, a first answer at T
            // is posted alone, answers at T+30 and T+60 wait, and the answer at T+120 posts all
            // three.
            if (now >= lastPosted + eventDelay()) {
                m_context->postEvent(m_queueId, QJsonObject{{"studies", pending}});
                pending = QJsonArray();
                lastPosted = now;
            }
            return !controller->stopFlag();
        },
        controller);
    QJsonObject last;
    // Studies still pending are sent only with finished, so a canceled or failed search drops
    // them.
    if (controller->stopFlag()) {
        last = QJsonObject{{"status", "canceled"}};
    } else if (!result.isSuccess()) {
        last = networkFailureStatusJson(result);
    } else {
        last = QJsonObject{{"status", "finished"}};
        if (!pending.isEmpty())
            last.insert("studies", pending);
    }
    m_context->postEvent(m_queueId, last);
}

// A blocking variant that collects every answer into records, and no matches gives no content.
// Answers are appended, so records already in the vector are kept.
Result queryStudies(const PacsServer &server, const Tessal::Dicom::TagQuery &query,
                    QVector<Tessal::Dicom::StudyListRecord> &records, Tessal::MethodController *controller)
{
    std::unique_ptr<Tessal::Dicom::CFindNetworkTask> task = Tessal::Dicom::createFindTask(server.connectionParameters());
    Tessal::Dicom::NetworkResult result = task->connect(controller);
    if (!result.isSuccess())
        return Result::internalError(networkResultError(result));
    result = task->findStudies(
        query,
        [&](const Tessal::Dicom::StudyListRecord &record) {
            records.append(record);
            return !Tessal::MethodController::isStopped(controller);
        },
        controller);
    if (!result.isSuccess())
        return Result::internalError(networkResultError(result));
    return records.isEmpty() ? Result::noContent() : Result();
}

} // namespace Nimbra::Storage
