#pragma once

#include "Api/EventContext.h"
#include "Context/Context.h"
#include "Context/ContextManager.h"
#include "Http/Result.h"
#include "Import/StudyChanges.h"
#include "Query/DataSource.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace Tessal {
class MethodController;
namespace Dicom {
class Object;
class TagQuery;
} // namespace Dicom
} // namespace Tessal

namespace Nimbra {
class HttpRequestParser;
}

namespace Nimbra::Storage {

class DicomSeries;
class DicomStudy;
class DicomStudyList;
class ImportFilesThread;
class Session;
struct AddFileResult;

// One import of one browser page: single DICOM files and zip archives are
// parsed into a study list as they arrive, so the page can look at the
// studies before they are stored; finish puts the list into storage. As a
// data source it is "receiver" with its id. Progress, errors and new
// studies, series and objects go to the page's event queue and to queues
// that watch one of its studies or series.
//
// The context's mutex guards everything below but the study list's own
// contents; events are posted with it held.
class ImportContext : public Context, public EventContext
{
public:
    using Clock = std::function<qint64()>;

    ImportContext(qint64 id, const std::shared_ptr<Context> &pageContext, int userId, qint64 eventQueueId);
    ~ImportContext() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }
    // Its parent kind is the storage page context.
    static std::unique_ptr<ContextManager> createManager();

    // Null when the manager refuses it (the id is taken, the page is gone).
    static std::shared_ptr<ImportContext> create(qint64 id, const std::shared_ptr<Context> &pageContext, int userId,
                                                 qint64 eventQueueId);
    static std::shared_ptr<ImportContext> find(qint64 id);
    static bool retain(const std::shared_ptr<ImportContext> &context);
    static bool release(const std::shared_ptr<ImportContext> &context);

    EventSource eventSource() const override;
    DataSource dataSource() const;
    int userId() const { return m_userId; }
    // Below 1: no own event queue.
    qint64 eventQueueId() const { return m_eventQueueId; }
    bool isFinished() const;
    QString tempFolderPath() const;
    // "1", "2", ... in the temporary folder, shared by uploaded files,
    // archives and extracted entries.
    QString nextTempFilePath();

    // The body is one DICOM file: 201 with its change, 200 {"error"} when it
    // is no usable DICOM file.
    Result addUploadedFile(HttpRequestParser &request);
    // The body is a zip archive, central directory first: 202 at once with an
    // event queue (the thread reports through events), else 200 with the
    // import counters once every entry was processed.
    Result addZipArchive(HttpRequestParser &request, qint64 cdPosition, const QString &password);
    // A file already in the temporary folder.
    Result addFile(const QString &path, Tessal::MethodController *controller);
    // Waits for a running zip import, then stores the study list.
    Result finish();
    void stopImportThread();

    bool postError(const ApiError &error);
    Result badRequest(const ApiError &error);
    Result internalError(const ApiError &error);

    // Lookups of the study routes and upload contexts.
    std::shared_ptr<DicomStudy> findStudy(const QString &studyUid) const;
    QVector<std::shared_ptr<DicomStudy>> findStudies(const Tessal::Dicom::TagQuery &filter) const;
    // Subscribes the queue (above 0, while not finished) to the study's changes.
    QVector<std::shared_ptr<DicomSeries>> findStudySeries(const QString &studyUid, qint64 queueId);
    // Subscribes the queue to the series' new objects.
    QVector<std::shared_ptr<Tessal::Dicom::Object>> findObjects(const QString &studyUid, const QString &seriesUid,
                                                                 qint64 queueId);
    bool unsubscribe(const QString &studyUid, qint64 queueId);
    // Takes no context lock.
    std::shared_ptr<DicomSeries> findSeries(const QString &seriesUid) const;

    // For the import thread: one event to the own queue, and the pending
    // changes sent; both take the mutex.
    bool postOwnEvent(const QJsonObject &content);
    void flushPendingEvents();
    // Milliseconds since the epoch, from the clock the throttles use.
    qint64 now() const;
    // Tests give the throttles a clock of their own.
    void setClock(Clock clock);
    // Counts bytes an archive entry is about to take out against the
    // import's cap; false, counting nothing, when they would cross it.
    bool reserveExtractedBytes(qint64 bytes);

private:
    struct StudyWatch
    {
        QSet<qint64> queues;
        StudyChanges changes;
        qint64 lastSent = 0;
    };

    struct SeriesWatch
    {
        QSet<qint64> queues;
        std::shared_ptr<DicomSeries> series;
        QVector<std::shared_ptr<Tessal::Dicom::Object>> objects;
        qint64 lastSent = 0;
    };

    // The caller holds m_mutex.
    Result addFileLocked(const QString &path, Tessal::MethodController *controller);
    void postFileEvents(const AddFileResult &change);
    void flushPendingEventsLocked();
    void sendStudyWatch(StudyWatch &watch, qint64 now);
    void sendSeriesWatch(const QString &seriesUid, SeriesWatch &watch, qint64 now);
    QList<qint64> ownQueue() const;
    std::shared_ptr<ImportFilesThread> runningImportThread() const;
    bool createTempFolder() const;

    const int m_userId;
    const qint64 m_eventQueueId;
    const qint64 m_creationTime;
    const std::shared_ptr<DicomStudyList> m_studyList;
    std::atomic<int> m_tempFileCounter{0};
    std::atomic<qint64> m_extractedBytes{0};

    mutable std::mutex m_mutex;
    Clock m_clock;
    std::shared_ptr<DicomStudy> m_currentStudy;
    std::shared_ptr<DicomSeries> m_currentSeries;
    int m_filesInCurrentSeries = 0;
    bool m_finished = false;
    StudyChanges m_pending;
    qint64 m_lastSent = 0;
    QHash<QString, StudyWatch> m_studyWatches;
    QHash<QString, SeriesWatch> m_seriesWatches;
    std::shared_ptr<ImportFilesThread> m_importThread;
};

// "receiver": the data source kind, and the event source word, of imports.
QString receiverDataSourceType();

// The final class stops the import thread before anything else goes.
void stopEventSourceWork(ImportContext &context);

// The import contexts the pages of the session refer to, page by page.
QVector<std::shared_ptr<ImportContext>> importContextsOfSession(const Session &session);

} // namespace Nimbra::Storage
