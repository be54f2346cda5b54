#pragma once

#include "Api/AnonymizationFlags.h"
#include "Api/EventContext.h"
#include "Context/Context.h"
#include "DataSource/DataSourceStudy.h"
#include "Dicom/Tags/ObjectTags.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/NetworkResult.h"
#include "Query/DataSource.h"
#include "Query/PacsServer.h"
#include "StorageModel/SeriesRecord.h"
#include "StorageWriter/StorageWriter.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace Tessal {
class MethodController;
namespace Dicom {
class NetworkTask;
class Object;
class ObjectContainer;
class TagQuery;
struct StudyListRecord;
} // namespace Dicom
} // namespace Tessal

namespace Nimbra::Storage {

class DicomSeries;
class DicomStudy;
class EventQueue;
class FindSeriesThread;
class ReceivedFileLoader;
class RemoteStudySeriesTask;
class RetiredWork;

// What a series' followers were last told of it, and who follows it.
struct SeriesSubscription
{
    struct Queue
    {
        int count = 0;
        AnonymizationFlags flags;
    };

    bool changed = false;
    bool thumbnailSent = false;
    QString description;
    QString date;
    QString time;
    QString number;
    QString modality;
    QString region;
    QString frameOfReferenceUid;
    QHash<qint64, Queue> queues;

    void resetSent();
    QList<qint64> queueIds() const { return queues.keys(); }
};

// One study on one PACS server for one user, while its series are queried,
// retrieved into a temporary folder and stored. Its mutex guards every table
// below; events may be posted while it is held.
class RemoteStudyContext : public Context,
                           public EventContext,
                           public RemoteStudySource,
                           public std::enable_shared_from_this<RemoteStudyContext>
{
public:
    RemoteStudyContext(qint64 id, const std::shared_ptr<DicomStudy> &study, const PacsServer &server,
                       int serverUserId, int userId);
    ~RemoteStudyContext() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }
    static QString dataSourceType();
    // The context of that id in its manager, without a use of its own; null
    // when absent.
    static std::shared_ptr<RemoteStudyContext> find(qint64 id);
    // The same with one use counted for the caller, who gives it back with
    // releaseRemoteStudyContext.
    static std::shared_ptr<RemoteStudyContext> findAndRetain(qint64 id);
    // The shortest time between two unforced study updates.
    static void setEventDelay(qint64 milliseconds);
    static qint64 eventDelay();

    std::shared_ptr<DicomStudy> study() const override { return m_study; }
    PacsServer server() const { return m_server; }
    int serverUserId() const { return m_serverUserId; }
    int userId() const { return m_userId; }
    DataSource dataSource() const { return DataSource(dataSourceType(), id()); }
    bool isClosing() const;
    QString temporaryFolder() const;

    void onRemoved() override;
    // Every request ends "canceled", the threads stop, no new work starts.
    void cancelAll();
    // 404 "no such task for study context" for an id it does not know.
    Result cancelTask(qint64 requestId) override;

    // Series query (C-FIND) and thumbnails.
    Result findSeries(const std::shared_ptr<EventQueue> &queue, const AnonymizationFlags &flags,
                      const QString &firstSeriesUid);
    void searchSeries(const std::shared_ptr<EventQueue> &queue, const AnonymizationFlags &flags,
                      const QString &firstSeriesUid, Tessal::MethodController *controller);
    QVector<std::shared_ptr<DicomSeries>> seriesList(const std::shared_ptr<EventQueue> &queue,
                                                     const AnonymizationFlags &flags);
    QVector<ObjectRecord> objectRecords(const QString &seriesUid, Tessal::Dicom::NetworkResult &result,
                                        Tessal::MethodController *controller);

    // Retrieval of series into the temporary folder.
    Result downloadSeries(const QString &seriesUid, const std::shared_ptr<EventQueue> &queue,
                          const AnonymizationFlags &flags, qint64 *taskId);
    Result downloadSeries(const QString &seriesUid, qint64 *taskId) override;
    bool retrieveSeries(const QString &seriesUid, Tessal::MethodController *controller);
    Result retrieveObject(const QString &seriesUid, const QString &sopInstanceUid,
                          std::shared_ptr<Tessal::Dicom::Object> &object, Tessal::MethodController *controller);
    // Objects received by C-GET are loaded by the loader when one is given,
    // else before each is acknowledged.
    Tessal::Dicom::NetworkResult retrieveObjects(Tessal::Dicom::NetworkTask *task, const QString &studyUid,
                                                 const QString &seriesUid, const QStringList &sopInstanceUids,
                                                 Tessal::MethodController *controller,
                                                 ReceivedFileLoader *loader = nullptr);
    Tessal::Dicom::NetworkResult retrieveWholeSeries(Tessal::Dicom::NetworkTask *task, const QString &studyUid,
                                                     const QString &seriesUid, Tessal::MethodController *controller,
                                                     ReceivedFileLoader *loader = nullptr);

    // Where objects arrive, by C-GET here or by C-MOVE through the DICOM
    // listener: the path for the next received file (empty when no folder
    // can be made), and the file at such a path turned into an object of
    // the study. A file whose UIDs cannot be used is logged and refused.
    QString retrievedFilePath(const QString &name);
    bool addReceivedFile(const QString &path, Tessal::MethodController *controller);
    bool loadRetrievedFile(const Tessal::Dicom::ObjectContainer &container, Tessal::MethodController *controller);
    bool addRetrievedObject(const QString &seriesUid, const std::shared_ptr<Tessal::Dicom::Object> &object,
                            const Tessal::Dicom::ObjectTags &tags);

    // Storing retrieved series into the user's storage.
    static Result storeAllSeries(const std::shared_ptr<RemoteStudyContext> &context,
                                 const std::shared_ptr<EventQueue> &queue);
    static Result storeSelectedSeries(const std::shared_ptr<RemoteStudyContext> &context,
                                      const QStringList &seriesUids, const std::shared_ptr<EventQueue> &queue);
    static Result storeSeriesList(const std::shared_ptr<RemoteStudyContext> &context, const QStringList &seriesUids,
                                  const std::shared_ptr<EventQueue> &queue);
    // One series into the user's storage; failure (when given) tells why a
    // refused one was refused, refused (when given) lists the objects the
    // database refused, whether the rest was stored or not.
    virtual Writer::StoreOutcome storeStudy(const QString &seriesUid, const QList<qint64> &queueIds,
                                            Tessal::MethodController *controller, QString *failure = nullptr,
                                            Writer::RefusedObjects *refused = nullptr);
    // The received files of the series stay in the temporary folder when the
    // context ends, for the next start to store.
    void keepReceivedFiles(const QString &seriesUid);

    // Events.
    void subscribeSeries(const QString &seriesUid, qint64 queueId, const AnonymizationFlags &flags);
    bool sendStudyUpdateLocked();
    bool postToQueue(qint64 queueId, const QJsonObject &content);
    bool sendTaskStatus(qint64 queueId, qint64 requestId, const QString &status);
    bool postSeriesStatus(const QList<qint64> &queueIds, const QString &seriesUid, const QString &status,
                          const QString &error = QString());
    // Read together under the mutex, for the DICOM listener: whether a series
    // task covers the series, and the queues subscribed to it.
    bool seriesRetrieval(const QString &seriesUid, QList<qint64> *subscribers) const;
    void onEventQueueRemoved(qint64 queueId) override;
    EventSource eventSource() const override;

    // Changes of the stored study made elsewhere.
    void addCapturedObject(const SeriesRecord &record, const std::shared_ptr<Tessal::Dicom::Object> &object,
                           bool markComplete);

    // Tasks are scheduled, and take requests, under it.
    std::recursive_mutex &mutex() const { return m_mutex; }

    // Test views, under the mutex.
    QList<qint64> downloadRequestIds() const;
    QList<qint64> storeRequestIds() const;
    int seriesTaskState(const QString &seriesUid) const;

protected:
    // Makes the temporary folder; the caller holds the mutex.
    virtual bool tempFolder();
    // Called last when all work is canceled.
    virtual void onClosed();

private:
    friend class RemoteStudySeriesTask;
    friend class FindSeriesThread;
    friend class RemoteStudyTaskThread;

    struct DownloadRequest
    {
        QString seriesUid;
        qint64 queueId = -1;
    };
    struct StoreRequest
    {
        QSet<QString> pending;
        qint64 queueId = -1;
    };
    using UpdateGroups = QMap<int, QPair<AnonymizationFlags, std::vector<EventMatrixRow>>>;

    // All under the mutex.
    bool sendStudyUpdate(bool forced);
    UpdateGroups collectSeriesUpdates();
    void ensureSeriesState(const QString &seriesUid, bool reset);
    void markSeriesChanged(const QString &seriesUid);
    void unsubscribeSeries(const QString &seriesUid, qint64 queueId);
    void releaseQueueSource(qint64 queueId);
    void downloadRequestFinished(qint64 requestId);
    void storeRequestProgress(const QString &seriesUid, const QSet<qint64> &requestIds, RetiredWork &retired);
    bool continueStoreRequest(const QSet<QString> &pending, RetiredWork &retired);
    QString ensureTempFolderLocked();
    Tessal::Dicom::CGetNetworkTask::PathCallback pathCallback(const QString &seriesUid);
    Tessal::Dicom::CGetNetworkTask::ReceivedCallback receivedCallback(Tessal::MethodController *controller,
                                                                      ReceivedFileLoader *loader);
    QList<qint64> subscribedQueues(const QString &seriesUid) const;
    void recordReceivedFile(const QString &path);
    // Loaded unless the retrieval was stopped.
    void loadReceivedFile(const Tessal::Dicom::ObjectContainer &container, Tessal::MethodController *controller);
    void postRemovalRequest();

    const std::shared_ptr<DicomStudy> m_study;
    const PacsServer m_server;
    const int m_serverUserId;
    const int m_userId;

    mutable std::recursive_mutex m_mutex;
    QString m_tempFolder;
    QSet<QString> m_tempFiles;
    bool m_filesKept = false;
    std::unique_ptr<FindSeriesThread> m_findSeriesThread;
    bool m_closing = false;
    qint64 m_lastStudyEventTime = 0;
    QHash<QString, SeriesSubscription> m_subscriptions;
    QHash<qint64, StoreRequest> m_storeRequests;
    QHash<QString, std::shared_ptr<RemoteStudySeriesTask>> m_seriesTasks;
    QHash<qint64, DownloadRequest> m_downloadRequests;
    std::atomic<int> m_fileCounter{1};
    std::mutex m_storeMutex;
};

// {"status": word, "seriesUid": uid}, with "error" when there is one.
QJsonObject seriesStatusJson(const QString &seriesUid, const QString &status, const QString &error = QString());

// One study-level C-FIND: the last answer, 404 "studyNotFound" without one.
Result findRemoteStudy(const Tessal::Dicom::TagQuery &query, const PacsServer &server,
                       Tessal::Dicom::StudyListRecord &record, Tessal::MethodController *controller);

// The context the manager makes: its events go to this process's control role.
std::shared_ptr<RemoteStudyContext> makeRemoteStudyContext(qint64 id, const std::shared_ptr<DicomStudy> &study,
                                                           const PacsServer &server, int serverUserId, int userId);
// Its work may post until it stops: the final class cancels it first.
void stopEventSourceWork(RemoteStudyContext &context);

} // namespace Nimbra::Storage
