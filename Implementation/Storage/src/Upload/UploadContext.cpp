/*
 * Base of all upload contexts: it keeps the state, the items the render node reported as loaded
 * and the attached event queues, all under one mutex. Methods that change them build the event
 * content and copy the queues while locked, and post only after unlocking. Pending progress is the
 * items after m_lastReported; taking it advances m_lastReported and m_lastEventTime. Taking is
 * throttled by the series-upload event delay, except on a state change or a forced take. init runs
 * beginUpload, reads the body, resolves the series, attaches the queue and calls the subclass's
 * start, in that order.
 */
#include "Upload/UploadContext.h"

#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSession.h"
#include "Settings/StorageSettings.h"

#include <QDateTime>
#include <QJsonArray>

namespace Nimbra::Storage {

namespace {

// Indexed by State, so the order must match the enum, Ready through Failed.
const char *const stateNames[] = {"ready", "uploading", "finished", "canceled", "failed"};

QJsonArray groupsToJson(const ImageGroups &groups)
{
    QJsonArray array;
    for (const QVector<DicomImageUid> &group : groups) {
        QJsonArray uids;
        for (const DicomImageUid &uid : group)
            uids.append(uid.isValid() ? uid.toJson() : QJsonObject());
        array.append(uids);
    }
    return array;
}

// "nodes" as URLs; a text for the first failure.
QString readNodes(const QJsonObject &body, QList<QUrl> &nodes)
{
    const QJsonValue value = body.value(QStringLiteral("nodes"));
    if (!value.isArray())
        return QStringLiteral("json array expected for \"nodes\"");
    const QJsonArray array = value.toArray();
    if (array.isEmpty())
        return QStringLiteral("empty nodes list");
    for (const QJsonValue &element : array) {
        const QUrl url(element.toString(), QUrl::TolerantMode);
        // A non-string element reads as empty and is rejected; URLs read before the failure stay
        // in nodes, but init does not use them on error.
        if (!url.isValid() || element.toString().isEmpty())
            return QStringLiteral("invalid node url: %1\n").arg(element.toString());
        nodes.append(url);
    }
    return QString();
}

} // namespace

UploadContext::UploadContext(qint64 id, const std::shared_ptr<Context> &owner)
    : Context(id, owner)
{
}

UploadContext::~UploadContext() = default;

QString UploadContext::staticTypeName()
{
    return QStringLiteral("UploadContext");
}

std::unique_ptr<ContextManager> UploadContext::createContextManager()
{
    return ContextManager::create(staticTypeName(), PageContext::staticTypeName());
}

QString UploadContext::stateName(int state)
{
    // A state outside Ready..Failed gives an empty name.
    return state >= Ready && state <= Failed ? QLatin1String(stateNames[state]) : QString();
}

Result UploadContext::init(const std::shared_ptr<Session> &session, const QJsonObject &body, qint64 eventQueueId,
                           const QString &destination)
{
    // beginUpload moves Ready to Uploading under the lock, so when two inits meet the same context
    // only one goes on.
    if (!beginUpload())
        return Result::badRequest("invalid context state");
    Result result;
    QList<QUrl> nodes;
    const QString nodesError = readNodes(body, nodes);
    const QString studyUid = body.value(QStringLiteral("study")).toString();
    const QString seriesUid = body.value(QStringLiteral("series")).toString();
    // A nodes error is reported first; an empty study uid is not rejected here.
    if (!nodesError.isEmpty())
        result = Result::badRequest(nodesError);
    else if (seriesUid.isEmpty())
        result = Result::badRequest("no series specified");
    if (!result.isError()) {
        const int sessionUser = session->userId();
        DataSourceList sources = DataSourceList::fromJson(body, sessionUser);
        // Example: a body with no sources and no event queue from user 7 gets the storage source
        // of user 7; with a user id of 0 or below the list stays empty.
        if (sources.sources().isEmpty() && sources.eventQueue() < 0 && sessionUser > 0)
            sources.addSource(DataSource(DataSource::storageName(), sessionUser));
        // A positive queue id in the body takes the place of the one passed in.
        if (sources.eventQueue() > 0)
            eventQueueId = sources.eventQueue();
        result = resolveSources(session, studyUid, seriesUid, sources);
    }
    if (result.isError()) {
        // Going back to Ready lets a later init try again.
        setState(Ready);
        return result;
    }
    if (eventQueueId > 0)
        attachEventQueue(eventQueueId);
    return start(nodes, destination);
}

bool UploadContext::beginUpload()
{
    QSet<qint64> queues;
    QJsonObject content;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != Ready)
            return false;
        // A new run starts with no items and no image index.
        m_imageIndex.clear();
        m_items.clear();
        changeStateLocked(Uploading, content, queues);
    }
    postProgress(queues, content);
    return true;
}

int UploadContext::state() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void UploadContext::setState(int state)
{
    QSet<qint64> queues;
    QJsonObject content;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the current state again posts nothing.
        if (state == m_state)
            return;
        changeStateLocked(state, content, queues);
    }
    postProgress(queues, content);
}

void UploadContext::changeStateLocked(int state, QJsonObject &content, QSet<qint64> &queues)
{
    m_state = state;
    // With no queue attached, only the state changes and the pending progress waits for a later
    // taker.
    if (m_eventQueues.isEmpty())
        return;
    // A state change carries all pending progress, throttled or not.
    if (hasPendingLocked())
        content = takePendingLocked();
    content.insert(QStringLiteral("state"), stateName(state));
    queues = m_eventQueues;
}

void UploadContext::attachEventQueue(qint64 eventQueueId)
{
    QSet<qint64> queues;
    QJsonObject progress;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Progress pending before the new queue joins goes only to the queues attached earlier.
        takeThrottledProgressLocked(progress, queues);
        m_eventQueues.insert(eventQueueId);
    }
    postProgress(queues, progress);
}

QSet<qint64> UploadContext::eventQueues() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eventQueues;
}

void UploadContext::addItem(UploadItem item)
{
    QSet<qint64> queues;
    QJsonObject progress;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keepNewObjectsLocked(item.objects);
        const int index = m_items.size();
        // Each image uid maps to the index of its item; a later item with the same uid replaces
        // the entry.
        for (const ImageDisplayMetaData &image : item.images)
            m_imageIndex.insert(image.imageUid.toString(), index);
        m_items.append(std::move(item));
        takeThrottledProgressLocked(progress, queues);
    }
    postProgress(queues, progress);
}

bool UploadContext::takeProgress(QJsonObject &progress, bool force)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Forcing skips the throttle but still returns false when nothing is pending.
    if (!hasPendingLocked() || (!force && throttledLocked()))
        return false;
    progress = takePendingLocked();
    return true;
}

QJsonDocument UploadContext::statusDocument(bool withStatus, bool brief, const DicomImageUid &lastImage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonObject content;
    if (withStatus) {
        int from = 0;
        if (lastImage.isValid()) {
            const auto found = m_imageIndex.constFind(lastImage.toString());
            // Example: a lastImage found in item 2 gives from 3; an unknown uid gives from 0, the
            // whole status.
            from = found != m_imageIndex.cend() ? *found + 1 : 0;
        }
        content = statusJson(from, brief);
    }
    content.insert(QStringLiteral("state"), stateName(m_state));
    return QJsonDocument(content);
}

QJsonDocument UploadContext::sortImagesUpTo(int sorting, const DicomImageUid &lastImage)
{
    QVector<UploadObjectInfo> objects;
    QVector<DicomImageUid> images;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const UploadItem &item : qAsConst(m_items)) {
            objects += item.objects;
            bool last = false;
            for (const ImageDisplayMetaData &image : item.images) {
                images.append(image.imageUid);
                last = last || image.imageUid == lastImage;
            }
            // The item that holds lastImage is included; with no match every item is taken.
            if (last)
                break;
        }
    }
    return QJsonDocument(groupsToJson(sortImages(objects, images, sorting)));
}

QJsonDocument UploadContext::sortObjectsUpTo(int sorting, const QString &lastObject)
{
    QVector<UploadObjectInfo> objects;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const UploadItem &item : qAsConst(m_items)) {
            objects += item.objects;
            // The item that contains lastObject is included; with no match every item is taken.
            if (std::any_of(item.objects.cbegin(), item.objects.cend(),
                            [&](const UploadObjectInfo &object) { return object.uid == lastObject; }))
                break;
        }
    }
    return QJsonDocument(groupsToJson(sortObjects(objects, sorting)));
}

EventSource UploadContext::eventSource() const
{
    return EventSource{id(), QStringLiteral("sender")};
}

int UploadContext::itemCount() const
{
    return m_items.size();
}

QJsonObject UploadContext::statusJson(int from, bool brief) const
{
    QJsonArray objects;
    QJsonArray images;
    QJsonArray volumes;
    for (int i = std::max(from, 0); i < m_items.size(); ++i) {
        const UploadItem &item = m_items.at(i);
        // A brief status leaves out objects and volumes, and asks the images for less detail.
        if (!brief) {
            for (const UploadObjectInfo &object : item.objects)
                objects.append(object.toJson());
            if (!item.volume.uid.isEmpty())
                volumes.append(item.volume.toJson());
        }
        for (const ImageDisplayMetaData &image : item.images)
            images.append(image.toJson(true, !brief));
    }
    QJsonObject status;
    if (!objects.isEmpty())
        status.insert(QStringLiteral("objects"), objects);
    // "images_uploaded" is always present, even when empty.
    status.insert(QStringLiteral("images_uploaded"), images);
    if (!volumes.isEmpty())
        status.insert(QStringLiteral("volumes_uploaded"), volumes);
    return status;
}

void UploadContext::keepNewObjectsLocked(QVector<UploadObjectInfo> &objects)
{
    QVector<UploadObjectInfo> kept;
    // The first occurrence is kept; a uid repeated within one batch is also dropped.
    for (const UploadObjectInfo &object : qAsConst(objects)) {
        if (!m_objectUids.contains(object.uid)) {
            m_objectUids.insert(object.uid);
            kept.append(object);
        }
    }
    objects = kept;
}

bool UploadContext::takeThrottledProgressLocked(QJsonObject &progress, QSet<qint64> &queues)
{
    // With no queue attached nothing is taken, so the progress stays pending for a later event.
    if (m_eventQueues.isEmpty() || !hasPendingLocked() || throttledLocked())
        return false;
    progress = takePendingLocked();
    queues = m_eventQueues;
    return true;
}

void UploadContext::postProgress(const QSet<qint64> &queues, const QJsonObject &progress)
{
    if (!queues.isEmpty())
        postEvent(queues, progress);
}

void UploadContext::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

qint64 UploadContext::nowLocked() const
{
    // A clock set by setClock takes the place of wall time.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool UploadContext::throttledLocked() const
{
    // Example: with a delay of 500 and the last event at 1000, taking is held back until 1500.
    return nowLocked() < m_lastEventTime + eventDelay(EventDelayKind::SeriesUpload);
}

bool UploadContext::hasPendingLocked() const
{
    // m_lastReported starts at -1, so a single item (count 1, index 0) is already pending.
    return itemCount() - 1 > m_lastReported;
}

QJsonObject UploadContext::takePendingLocked()
{
    // Example: with 5 items and m_lastReported at 2, the status covers items 3 and 4, and
    // m_lastReported becomes 4.
    const int from = m_lastReported + 1;
    m_lastEventTime = nowLocked();
    m_lastReported = itemCount() - 1;
    return statusJson(from, false);
}

} // namespace Nimbra::Storage
