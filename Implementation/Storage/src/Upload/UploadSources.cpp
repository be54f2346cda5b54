/*
 * Finds the series an upload sends and remembers where it came from. resolve tries the request's
 * data sources in priority order: remote study contexts, then import receivers, then storage. A
 * remote or receiver source that fails lets the next source be tried, while a storage source ends
 * the search unless its study is refused. A retained remote study context is held until it is
 * replaced or the object is destroyed, and its retrieval task is cancelled then. The sort methods
 * group the found series' objects and images and return nothing before a series is set.
 */
#include "Upload/UploadSources.h"

#include "Database/DatabaseConnection.h"
#include "Dicom/DicomReference/ImageReference.h"
#include "Import/ImportContext.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Sessions/StorageEventQueue.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSession.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <algorithm>

namespace Nimbra::Storage {

namespace {

const QString remoteName = QStringLiteral("remote");
const QString receiverName = QStringLiteral("receiver");

QVector<Tessal::Dicom::ImageReference> referencesOf(const QVector<UploadObjectInfo> &objects)
{
    QVector<Tessal::Dicom::ImageReference> references;
    for (const UploadObjectInfo &object : objects)
        references.append(Tessal::Dicom::ImageReference({object.uid, object.sopClassUid}, -1));
    return references;
}

// Whose bytes the series are: the storage of one user, one import, one
// remote study context.
QString ownerName(const DataSource &source)
{
    // A source named "remote" with id 12 gives "remote:12".
    return QStringLiteral("%1:%2").arg(source.name()).arg(source.id());
}

} // namespace

int dataSourcePriority(const DataSource &source)
{
    if (source.name() == remoteName)
        return 0;
    if (source.name() == receiverName)
        return 1;
    return 2;
}

UploadSources::UploadSources(Content content, qint64 pageContextId)
    : m_content(content)
    , m_pageContextId(pageContextId)
{
}

UploadSources::~UploadSources()
{
    // Only a positive task id is cancelled, and this happens before the context is released.
    if (m_remote && m_retrieveTask > 0)
        m_remote->cancelTask(m_retrieveTask);
    releaseRemote();
}

void UploadSources::releaseRemote()
{
    if (m_remote)
        ContextManager::releaseContext(RemoteStudyContext::staticTypeName(), m_remote);
    m_remote.reset();
}

Result UploadSources::resolve(const Session &session, const QString &studyUid, const QString &seriesUid,
                              const DataSourceList &sources)
{
    QList<DataSource> ordered = sources.sources();
    // stable_sort keeps the request's order among sources of equal priority, so two storage
    // sources are tried in the order listed.
    std::stable_sort(ordered.begin(), ordered.end(), [](const DataSource &a, const DataSource &b) {
        return dataSourcePriority(a) < dataSourcePriority(b);
    });
    // If no source has a known name, this error is returned; otherwise the last attempt's result
    // is returned.
    Result pending = Result::badRequest("no valid data source found");
    for (const DataSource &source : qAsConst(ordered)) {
        if (source.name() == remoteName) {
            pending = resolveRemote(session, studyUid, seriesUid, source, sources.eventQueue());
            if (!pending.isError())
                return pending;
        } else if (source.name() == receiverName) {
            pending = resolveReceiver(session, seriesUid, source);
            if (!pending.isError())
                return pending;
        } else if (source.name() == DataSource::storageName()) {
            // Storage ends the search on success and on every error except a refused study, which
            // lets later storage sources be tried.
            bool final = false;
            pending = resolveStorage(session, studyUid, seriesUid, source, final);
            if (final)
                return pending;
        }
    }
    return pending;
}

Result UploadSources::resolveRemote(const Session &session, const QString &studyUid, const QString &seriesUid,
                                    const DataSource &source, qint64 eventQueueId)
{
    // A context retained for an earlier remote source is released first, so at most one use is
    // counted.
    releaseRemote();
    m_remote = RemoteStudyContext::findAndRetain(source.id());
    if (!m_remote)
        return Result::badRequest("remote study context not found");
    const std::shared_ptr<DicomStudy> study = m_remote->study();
    const QString remoteStudyUid = study ? study->uid() : QString();
    // The control role passes the sources on unchecked: a context of another
    // user is read only through a study this session references.
    if (!session.canAccessStudy(remoteStudyUid, source, m_remote.get())) {
        releaseRemote();
        return Result::forbidden("foreign user remote study context");
    }
    const std::shared_ptr<PageContext> pageContext = PageContext::find(m_pageContextId);
    // Failures from here on keep the retained context; it is released on the next remote resolve
    // or in the destructor.
    if (!pageContext)
        return Result::internalError("page context not found");
    // An empty study uid accepts whatever study the context holds.
    if (!studyUid.isEmpty() && studyUid != remoteStudyUid)
        return Result::notFound("invalid study uid");
    const std::shared_ptr<DicomSeries> series = study->dicomSeries(seriesUid);
    if (!series)
        return Result::notFound("remote study context series not found");
    m_series = series;
    m_owner = ownerName(source);
    // For images, a partly stored and incomplete series first reads its frame data from the
    // database. If nothing remains to retrieve, it is then marked complete.
    if (m_content == Content::Images && series->loadingState().storedCount > 0 && !series->isComplete()) {
        const Result loaded = Database::loadSeriesFrameData(m_remote->userId(), *series);
        if (loaded.isError())
            return loaded;
        if (!series->needsRetrieval())
            series->markComplete();
    }
    // Without a positive queue id, no event queue is passed to the download.
    const std::shared_ptr<EventQueue> queue = eventQueueId > 0 ? findEventQueue(eventQueueId) : nullptr;
    const AnonymizationFlags flags = session.studyAnonymization(remoteStudyUid, source);
    // The task id is kept so the destructor can cancel the retrieval.
    const Result download = m_remote->downloadSeries(seriesUid, queue, flags, &m_retrieveTask);
    if (download.isError())
        return download;
    // Registration and the page reference happen only after the download was accepted.
    RemoteStudyContextManager::registerStudyContext(m_remote);
    pageContext->addReference(RemoteStudyContext::staticTypeName(), m_remote->id());
    return Result();
}

Result UploadSources::resolveReceiver(const Session &session, const QString &seriesUid, const DataSource &source)
{
    const std::shared_ptr<ImportContext> import = ImportContext::find(source.id());
    if (!import)
        return Result::badRequest("import context not found");
    // An import is read only by the session that runs it.
    if (import->sessionId() != session.id())
        return Result::forbidden("foreign session import context");
    m_import = import;
    const std::shared_ptr<DicomSeries> series = import->findSeries(seriesUid);
    if (!series)
        return Result::notFound("import context series not found");
    m_series = series;
    m_owner = ownerName(source);
    return Result();
}

Result UploadSources::resolveStorage(const Session &session, const QString &studyUid, const QString &seriesUid,
                                     const DataSource &source, bool &final)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    // For storage sources, the source id is used as the user id.
    const int userId = int(source.id());
    std::shared_ptr<DicomSeries> series;
    // final starts out true so every early return below ends the search; only the access refusal
    // clears it.
    final = true;
    // Images need the image list loaded, while waveforms need only the objects.
    Result result = m_content == Content::Images ? Database::loadSeriesWithImages(db, userId, seriesUid, series)
                                                 : Database::loadSeriesObjects(db, userId, seriesUid, series);
    if (result.isError())
        return result;
    QString seriesStudy;
    result = Database::seriesStudyUid(db, userId, seriesUid, &seriesStudy);
    if (result.isError())
        return result;
    if (!studyUid.isEmpty() && studyUid != seriesStudy)
        return Result::notFound("invalid study uid");
    // The control role passes the sources on unchecked: another user's
    // storage is read only through a study this session references.
    if (!session.canAccessStudy(seriesStudy, source, nullptr)) {
        final = false;
        return Result::forbidden("foreign user study");
    }
    m_series = series;
    m_owner = ownerName(source);
    return Result();
}

ImageGroups UploadSources::sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                                      int sorting) const
{
    // Empty groups until resolve has found a series.
    if (!m_series)
        return {};
    return m_series->imageUploadGroups(referencesOf(objects), images, sorting);
}

ImageGroups UploadSources::sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) const
{
    // Empty groups until resolve has found a series.
    if (!m_series)
        return {};
    return m_series->imageUploadGroups(referencesOf(objects), sorting);
}

} // namespace Nimbra::Storage
