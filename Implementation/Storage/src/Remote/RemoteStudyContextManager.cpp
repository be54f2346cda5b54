/*
 * Keeps the remote study contexts in an index from user, study UID and server connection to
 * context id, so that opening the same study again on the same server hands back the existing
 * context with one more use. getOrCreate and registerStudyContext look the key up under the
 * manager's mutex before adding anything. onRemove drops the id again when the base manager
 * removes a context. contextsOfStudy serves the capture and removal routes, which tell every open
 * context of a stored study about changes. Releases asked for through
 * RemoveRemoteStudyContextEvent are carried out in event, on the manager's own thread.
 */
#include "Remote/RemoteStudyContextManager.h"

#include "Contexts/UserTaskContextManager.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Query/PacsServer.h"
#include "Remote/RemoteStudyContext.h"
#include "Sessions/DataSourceUserId.h"
#include "StorageDatabase/StudyLoad.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <atomic>

namespace Nimbra::Storage {

namespace {

// Retrieve mode, both AE titles, address and port: the name, character set
// and trace flag do not make another server.
constexpr int serverKeyFields = 31;

// Source of context ids. The pre-increment in getOrCreate makes the first id 1 and no id is handed
// out twice in a process, so an id above zero never clashes with the -1 that indexedId returns for
// a missing key.
std::atomic<qint64> contextIds{0};

} // namespace

RemoteStudyContextManager::RemoteStudyContextManager()
    : ContextManager(RemoteStudyContext::staticTypeName(), QString())
{
}

RemoteStudyContextManager::~RemoteStudyContextManager() = default;

// Registered when the manager is created. The lambda returns -1 for any context that is not a
// remote study context or has no positive user id; for example, userId 0 gives -1.
std::unique_ptr<ContextManager> RemoteStudyContextManager::create()
{
    // A context belongs to the user it works for, whoever's server it uses;
    // one working for nobody is reached only through a session's references.
    setDataSourceUserFunction(RemoteStudyContext::dataSourceType(), [](Context *context) {
        const auto *remote = dynamic_cast<RemoteStudyContext *>(context);
        return remote && remote->userId() > 0 ? remote->userId() : -1;
    });
    return std::make_unique<RemoteStudyContextManager>();
}

RemoteStudyContextManager *RemoteStudyContextManager::instance()
{
    // Null when no manager is registered under the type name or the one registered is of another
    // class; every static entry point below then does nothing.
    return dynamic_cast<RemoteStudyContextManager *>(managerFor(RemoteStudyContext::staticTypeName()));
}

// A linear search among the servers indexed for that user and study, using value() so that a miss
// inserts nothing. Two parameter sets count as the same server when they agree on the fields that
// serverKeyFields selects.
qint64 RemoteStudyContextManager::indexedId(int userId, const QString &studyUid,
                                            const Tessal::Dicom::ConnectionParameters &server) const
{
    for (const auto &entry : m_index.value(userId).value(studyUid)) {
        if (entry.first.equals(server, serverKeyFields))
            return entry.second;
    }
    return -1;
}

// A matching server has its id replaced rather than a second entry added, so each key maps to at
// most one context id; operator[] creates the user and study levels on first use.
void RemoteStudyContextManager::index(int userId, const QString &studyUid,
                                      const Tessal::Dicom::ConnectionParameters &server, qint64 id)
{
    ServerIds &ids = m_index[userId][studyUid];
    for (auto &entry : ids) {
        if (entry.first.equals(server, serverKeyFields)) {
            entry.second = id;
            return;
        }
    }
    ids.append(qMakePair(server, id));
}

std::shared_ptr<RemoteStudyContext> RemoteStudyContextManager::getOrCreate(
    int studyUserId, const Tessal::Dicom::StudyListRecord &record, const PacsServer &server, int serverUserId,
    int userId, bool *created)
{
    if (created)
        *created = false;
    RemoteStudyContextManager *manager = instance();
    if (!manager)
        return nullptr;
    // The look-up and the creation run under one lock, so two callers with the same key cannot
    // both make a context.
    std::lock_guard<std::mutex> lock(manager->mutex());
    const Tessal::Dicom::ConnectionParameters key = server.connectionParameters();
    const qint64 known = manager->indexedId(userId, record.studyInstanceUid, key);
    // An indexed context whose study stores for another user is passed over. A new context is then
    // made, and index() replaces the old id for this key.
    if (known > 0) {
        const auto existing = std::dynamic_pointer_cast<RemoteStudyContext>(manager->findEntry(known));
        // A context whose study stores for another user is not this caller's.
        if (existing && existing->study()->userId() == studyUserId) {
            manager->addEntry(existing);
            return existing;
        }
    }
    // The new context is made before the user's stored series are loaded into its study, and both
    // happen before it is indexed, so the first caller already sees what needs no retrieval.
    std::shared_ptr<DicomStudy> study = DicomStudy::create(studyUserId, record);
    const std::shared_ptr<RemoteStudyContext> context =
        makeRemoteStudyContext(++contextIds, study, server, serverUserId, userId);
    // What the user has stored of the study already need not be retrieved.
    Database::loadStudy(studyUserId, record.studyInstanceUid, QStringList(), study);
    manager->index(userId, record.studyInstanceUid, key, context->id());
    manager->addEntry(context);
    if (created)
        *created = true;
    return context;
}

// Adds a context made outside getOrCreate. When the key already has a live context, that one gets
// the extra use, and the given context is neither indexed nor added.
bool RemoteStudyContextManager::registerStudyContext(const std::shared_ptr<RemoteStudyContext> &context)
{
    RemoteStudyContextManager *manager = instance();
    if (!manager || !context)
        return false;
    std::lock_guard<std::mutex> lock(manager->mutex());
    const Tessal::Dicom::ConnectionParameters key = context->server().connectionParameters();
    const QString studyUid = context->study()->uid();
    const qint64 known = manager->indexedId(context->userId(), studyUid, key);
    if (known > 0) {
        if (const std::shared_ptr<Context> existing = manager->findEntry(known))
            return manager->addEntry(existing);
    }
    manager->index(context->userId(), studyUid, key, context->id());
    return manager->addEntry(context);
}

QVector<std::shared_ptr<RemoteStudyContext>> RemoteStudyContextManager::contextsOfStudy(int userId,
                                                                                         const QString &studyUid)
{
    QVector<std::shared_ptr<RemoteStudyContext>> contexts;
    RemoteStudyContextManager *manager = instance();
    if (!manager)
        return contexts;
    std::lock_guard<std::mutex> lock(manager->mutex());
    for (const auto &entry : manager->m_index.value(userId).value(studyUid)) {
        const auto context = std::dynamic_pointer_cast<RemoteStudyContext>(manager->findEntry(entry.second));
        // Closed contexts are left out, so callers reach only those still in use.
        if (context && !context->isClosed())
            contexts.append(context);
    }
    return contexts;
}

// Keeps the index in step with the base manager. The context's id is taken out of its user and
// study entry, and emptied levels are erased so that later look-ups find nothing stale. Contexts
// of other types are ignored.
void RemoteStudyContextManager::onRemove(const std::shared_ptr<Context> &context)
{
    const auto remote = std::dynamic_pointer_cast<RemoteStudyContext>(context);
    if (!remote)
        return;
    const QString studyUid = remote->study()->uid();
    auto user = m_index.find(remote->userId());
    if (user == m_index.end())
        return;
    auto study = user->find(studyUid);
    if (study == user->end())
        return;
    ServerIds &ids = *study;
    for (int i = 0; i < ids.size(); ++i) {
        if (ids.at(i).second == remote->id()) {
            ids.removeAt(i);
            break;
        }
    }
    if (ids.isEmpty())
        user->erase(study);
    if (user->isEmpty())
        m_index.erase(user);
}

bool RemoteStudyContextManager::event(QEvent *event)
{
    // Other event types go on to QObject.
    if (event->type() != RemoveRemoteStudyContextEvent::eventType)
        return QObject::event(event);
    const std::shared_ptr<RemoteStudyContext> &context = static_cast<RemoveRemoteStudyContextEvent *>(event)->context();
    // The release is made for the user of the context's study, which can differ from the context's
    // own userId.
    if (context)
        UserTaskContextManager::releaseRemoteStudyContext(context->study()->userId(), context);
    return true;
}

bool releaseRemoteStudyContext(const std::shared_ptr<RemoteStudyContext> &context)
{
    // False for a null context; otherwise it returns whatever the base manager reports for the
    // release.
    return context && ContextManager::releaseContext(RemoteStudyContext::staticTypeName(), context);
}

void addCapturedObjectToRemoteStudies(int userId, const QString &studyUid, const SeriesRecord &record,
                                      const std::shared_ptr<Tessal::Dicom::Object> &object, bool markComplete)
{
    // Every open context of the study gets the object, one per PACS server that has it open.
    for (const std::shared_ptr<RemoteStudyContext> &context : RemoteStudyContextManager::contextsOfStudy(userId, studyUid))
        context->addCapturedObject(record, object, markComplete);
}

void markRemoteSeriesNotStored(int userId, const QString &studyUid, const QString &seriesUid)
{
    for (const std::shared_ptr<RemoteStudyContext> &context : RemoteStudyContextManager::contextsOfStudy(userId, studyUid)) {
        if (const std::shared_ptr<DicomSeries> series = context->study()->dicomSeries(seriesUid))
            series->setStored(false);
    }
}

void markRemoteStudyNotStored(int userId, const QString &studyUid)
{
    for (const std::shared_ptr<RemoteStudyContext> &context : RemoteStudyContextManager::contextsOfStudy(userId, studyUid))
        context->study()->setStored(false);
}

} // namespace Nimbra::Storage
