#pragma once

#include "Api/EventContext.h"
#include "Context/Context.h"
#include "Context/ContextManager.h"
#include "Http/Result.h"
#include "Json/DicomImageUid.h"
#include "Query/DataSource.h"
#include "Upload/UploadItem.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>

namespace Nimbra::Storage {

class Session;

using ImageGroups = QVector<QVector<DicomImageUid>>;

// Puts one series of a study into a data context of a render node for one
// page: holds the upload state, what the render node reported as loaded and
// the event queues that follow the upload. The concrete classes resolve the
// series and run the worker thread.
class UploadContext : public Context, public EventContext
{
public:
    enum State : int { Ready = 0, Uploading = 1, Finished = 2, Canceled = 3, Failed = 4 };

    UploadContext(qint64 id, const std::shared_ptr<Context> &owner);
    ~UploadContext() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }
    static std::unique_ptr<ContextManager> createContextManager();
    static QString stateName(int state);

    // Reads the create body, resolves the series and starts the upload; on
    // failure the context is ready again.
    Result init(const std::shared_ptr<Session> &session, const QJsonObject &body, qint64 eventQueueId,
                const QString &destination);
    bool beginUpload();
    int state() const;
    virtual void setState(int state);
    virtual void onCancel() = 0;
    virtual Result resolveSources(const std::shared_ptr<Session> &session, const QString &studyUid,
                                  const QString &seriesUid, const DataSourceList &sources) = 0;
    virtual Result start(const QList<QUrl> &nodes, const QString &destination) = 0;
    virtual ImageGroups sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                                   int sorting) = 0;
    virtual ImageGroups sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) = 0;

    // Milliseconds since the epoch, for the event throttle; tests step it by hand.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    void attachEventQueue(qint64 eventQueueId);
    QSet<qint64> eventQueues() const;
    // A batch the render node reported as loaded; may post a throttled event.
    void addItem(UploadItem item);
    // The pending progress, when there is some and (unless forced) the
    // event delay has passed.
    bool takeProgress(QJsonObject &progress, bool force);

    QJsonDocument statusDocument(bool withStatus, bool brief, const DicomImageUid &lastImage);
    QJsonDocument sortImagesUpTo(int sorting, const DicomImageUid &lastImage);
    QJsonDocument sortObjectsUpTo(int sorting, const QString &lastObject);

    EventSource eventSource() const override;

protected:
    // Both are called with mutex() held.
    virtual int itemCount() const;
    virtual QJsonObject statusJson(int from, bool brief) const;

    std::mutex &mutex() const { return m_mutex; }
    // Objects already listed are dropped from the list; the caller holds mutex().
    void keepNewObjectsLocked(QVector<UploadObjectInfo> &objects);
    // Takes the pending progress when the throttle allows it, with the queues
    // to post it to; the caller holds mutex() and posts after releasing it.
    bool takeThrottledProgressLocked(QJsonObject &progress, QSet<qint64> &queues);
    void postProgress(const QSet<qint64> &queues, const QJsonObject &progress);

private:
    // The state event's content and queues go out after the mutex is released.
    void changeStateLocked(int state, QJsonObject &content, QSet<qint64> &queues);
    bool hasPendingLocked() const;
    QJsonObject takePendingLocked();
    qint64 nowLocked() const;
    bool throttledLocked() const;

    mutable std::mutex m_mutex;
    Clock m_clock;
    int m_state = Ready;
    QHash<QString, int> m_imageIndex;
    QVector<UploadItem> m_items;
    qint64 m_lastEventTime = 0;
    int m_lastReported = -1;
    QSet<QString> m_objectUids;
    QSet<qint64> m_eventQueues;
};

// Closing may meet a request still starting the upload: the worker thread is
// taken under the lock, none starts afterwards, and it is stopped outside it.
template <typename Thread>
void stopUploadThread(std::mutex &mutex, bool &closing, std::unique_ptr<Thread> &thread)
{
    std::unique_ptr<Thread> stopping;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        stopping = std::move(thread);
    }
    if (stopping) {
        stopping->cancel();
        stopping->wait();
    }
}

// The final class of an upload context, not yet registered anywhere.
std::shared_ptr<UploadContext> makeUploadContext(qint64 id, const std::shared_ptr<Context> &owner,
                                                 const QString &destination);
// The upload context for one page: a waveform upload for the destination
// "ecg" in any letter case, an image or volume upload otherwise. Null when
// the manager refuses the id or the page context is gone.
std::shared_ptr<UploadContext> createUploadContext(qint64 id, const std::shared_ptr<Context> &pageContext,
                                                   const QString &destination);

} // namespace Nimbra::Storage
