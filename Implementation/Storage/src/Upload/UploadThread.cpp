/*
 * Uploads one series to a render node on its own thread. run counts the series' image objects and
 * keeps their containers. It then either announces all images in one add request and sends the
 * pixel data the node asks for, following objects that arrive later, or builds each volume from
 * layout 2 and sends its slices until the node needs none. The loaded images named in each reply
 * become upload items on the context. Every path ends in finish, which sets the final state and
 * drops the series under the mutex that cancel also holds.
 */
#include "Upload/UploadThread.h"

#include "Dicom/ObjectContainer.h"
#include "Contexts/RenderRequest.h"
#include "Log/Log.h"
#include "NodeClient/NodeAddress.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomImageSeries.h"
#include "StorageModel/DicomSeries.h"
#include "Upload/SourceStamp.h"
#include "Upload/UploadContext.h"
#include "Upload/UploadProtocol.h"

#include <QJsonDocument>

namespace Nimbra::Storage {

namespace {

std::shared_ptr<DicomImageObject> imageObject(const DicomSeries &series, const QString &uid)
{
    // Null when the object is not an image.
    return std::dynamic_pointer_cast<DicomImageObject>(series.object(uid));
}

// Frames become known only with the tags; stored objects have them preset.
void ensureFrames(DicomImageObject &image)
{
    if (image.frameCount() == 0 && !image.hasTags())
        image.load(nullptr, true, false, QStringLiteral("default"));
}

} // namespace

UploadThread::UploadThread(UploadContext *context, const QList<QUrl> &targets, std::shared_ptr<DicomSeries> series,
                           const QString &owner, bool volume)
    : m_context(context)
    , m_targets(targets)
    , m_series(std::move(series))
    , m_owner(owner)
    , m_volume(volume)
    , m_requestController(methodController())
    , m_nodeConnection(openRenderNodeConnection(&m_requestController))
{
}

UploadThread::~UploadThread()
{
    closeRenderNodeConnection(m_nodeConnection);
}

void UploadThread::cancel()
{
    // This holds the same mutex as the series reset in finish, so onCancel never runs while the
    // series is being dropped.
    std::lock_guard<std::mutex> lock(m_mutex);
    methodController()->stopMethod();
    m_context->onCancel();
}

bool UploadThread::stopped() const
{
    return isStopped();
}

void UploadThread::run()
{
    m_context->setState(UploadContext::Uploading);
    // Every request goes to the first target, and the rest are forwarded, so the target list must
    // not be empty.
    m_forward = forwardText(m_targets);
    m_nodePool = renderNodePool(NodeAddress(m_targets.first()).key());
    const QVector<std::shared_ptr<Tessal::Dicom::Object>> objects = m_series->objectList();
    // Later objects are picked up by uploadImages starting at this count.
    m_seriesObjectCount = objects.size();
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objects)
        takeObject(object);
    if (m_volume)
        uploadVolumes();
    else
        uploadImages();
}

void UploadThread::takeObject(const std::shared_ptr<Tessal::Dicom::Object> &object)
{
    const auto image = std::dynamic_pointer_cast<DicomImageObject>(object);
    if (!image)
        return;
    ensureFrames(*image);
    ContainerEntry entry;
    // The container stays held until the object's last frame is sent, with framesLeft as the
    // countdown.
    entry.container = std::shared_ptr<Tessal::Dicom::ObjectContainer>(image->container());
    entry.framesLeft = image->frameCount();
    if (entry.container)
        entry.fileStamp = SourceStamp::ofFile(*entry.container);
    m_containers.insert(image->uid(), entry);
    ++m_imageObjectCount;
}

QJsonArray UploadThread::seriesImagesJson(const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects)
{
    QJsonArray images;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objects) {
        const auto image = std::dynamic_pointer_cast<DicomImageObject>(object);
        if (!image)
            continue;
        // One JSON entry per frame: an object with 3 frames adds entries for frames 0, 1 and 2.
        for (int frame = 0; frame < image->frameCount(); ++frame) {
            QJsonObject json = image->imageJson(frame, true);
            const QString source = imageSource(DicomImageUid(image->uid(), frame));
            if (!source.isEmpty())
                json.insert(QStringLiteral("source"), source);
            images.append(json);
        }
    }
    return images;
}

QString UploadThread::imageSource(const DicomImageUid &uid) const
{
    // A uid missing from m_containers contributes an empty file stamp to the digest.
    return SourceStamp::digest(m_owner, {uid.toString(), m_containers.value(uid.uid()).fileStamp});
}

bool UploadThread::uploadImages()
{
    QList<DicomImageUid> required;
    if (m_imageObjectCount > 0) {
        // Only objects counted in run are announced; mid leaves later arrivals for the loop below.
        const QJsonArray images = seriesImagesJson(m_series->objectList().mid(0, m_seriesObjectCount));
        // With no image objects, nothing is announced and required stays empty, but the wait loop
        // may still find images.
        if (!sendAddRequest(QJsonObject{{QStringLiteral("images"), images}}, required, 0, QString(), {})) {
            finish(true, false);
            return false;
        }
    }
    for (;;) {
        for (const DicomImageUid &uid : qAsConst(required)) {
            ImageDisplayMetaData displayData;
            QByteArray reply;
            // Frames are sent one at a time with their display metadata; the reply body is not
            // read here.
            if (!sendUploadRequest(uid, QString(), &displayData, reply)) {
                finish(true, false);
                return false;
            }
            // A frame counts as loaded as soon as the node accepts it.
            addLoadedImages(m_context, {uid}, {displayData}, *m_series, UploadVolumeInfo());
            if (stopped()) {
                finish(true, false);
                return false;
            }
        }
        // The loop continues only while waitForObject succeeds for objects beyond
        // m_seriesObjectCount; after that, the outcome is judged below.
        if (!m_series->waitForObject(m_seriesObjectCount, methodController()))
            break;
        required.clear();
        const QVector<std::shared_ptr<Tessal::Dicom::Object>> objects = m_series->objectList();
        // Late objects are never announced; all their frames are sent as required.
        for (int i = m_seriesObjectCount; i < objects.size(); ++i) {
            const auto image = std::dynamic_pointer_cast<DicomImageObject>(objects.at(i));
            if (!image)
                continue;
            takeObject(image);
            for (int frame = 0; frame < image->frameCount(); ++frame)
                required.append(DicomImageUid(image->uid(), frame));
        }
        m_seriesObjectCount = objects.size();
    }
    // A series whose retrieval broke off never got all its images.
    const bool aborted = m_series->isAborted() && !m_series->isComplete();
    // A series without a single image object fails even when nothing else went wrong.
    const bool failed = m_imageObjectCount == 0 || aborted || stopped();
    finish(failed, false);
    return !failed;
}

bool UploadThread::uploadVolumes()
{
    const auto imageSeries = std::dynamic_pointer_cast<DicomImageSeries>(m_series->imageSeries());
    // Without layout 2 the images cannot be placed into volumes, so the upload fails before any
    // request.
    if (!imageSeries || !imageSeries->hasLayout(2)) {
        Tessal::Log::error(QStringLiteral("UploadContext %1: unable to sort series %2 images for volume loading")
                               .arg(m_context->id())
                               .arg(m_series->uid()));
        finish(true, false);
        return false;
    }
    const Tessal::ImageSeriesLayout layout = imageSeries->layout(2);
    // Each group is one slice, and indexCount is the number of volumes: 40 groups with indexCount
    // 3 give three volumes of 40 slices.
    const int slices = layout.groups.size();
    const int volumes = layout.indexCount;
    for (int volume = 0; volume < volumes; ++volume) {
        const QString key = volumeKey(m_series->uid(), slices, volumes, volume);
        const QVector<Tessal::Window> windows = imageSeries->layoutWindows(2, volume);
        QJsonArray images;
        QStringList sliceStamps{key};
        // Slices are announced from the last group down to the first.
        for (int slice = slices - 1; slice >= 0; --slice) {
            const Tessal::ImageSeriesAddress address{2, slice, volume};
            const DicomImageUid uid = imageSeries->imageUid(address);
            // A negative frame from the layout is sent as frame 0.
            const DicomImageUid sliceUid(uid.uid(), std::max(uid.frame(), 0));
            QJsonObject image = imageDataJson(sliceUid, imageSeries->metaData(address));
            const QString sliceSource = imageSource(sliceUid);
            if (!sliceSource.isEmpty())
                image.insert(QStringLiteral("source"), sliceSource);
            images.append(image);
            // The volume's stamp covers the key plus every slice uid and file stamp, so changing
            // any slice file changes the volume's source.
            sliceStamps << sliceUid.toString() << m_containers.value(sliceUid.uid()).fileStamp;
        }
        QJsonObject announcement{{QStringLiteral("images"), images}, {QStringLiteral("uid"), key}};
        const QString source = SourceStamp::digest(m_owner, sliceStamps);
        if (!source.isEmpty())
            announcement.insert(QStringLiteral("source"), source);
        QList<DicomImageUid> required;
        if (!sendAddRequest(announcement, required, volume, key, windows)) {
            finish(true, false);
            return false;
        }
        // Each reply names the slices still needed, and the loop sends the first of them until
        // that list is empty.
        while (!required.isEmpty()) {
            QByteArray body;
            bool delivered = sendUploadRequest(required.first(), key, nullptr, body);
            QJsonObject reply;
            if (delivered) {
                const QJsonDocument document = parseUploadReply(m_context->id(), body);
                delivered = !document.isNull();
                reply = document.object();
            }
            if (delivered) {
                const QJsonArray requiredArray = reply.value(QStringLiteral("required")).toArray();
                required = requiredImageUids(m_context->id(), requiredArray);
                // A present array containing an invalid uid yields an empty list, which counts as
                // failure rather than completion.
                delivered = requiredArray.isEmpty() || !required.isEmpty();
            }
            if (delivered) {
                // Only the reply that closes the volume carries its info; earlier replies add
                // their loaded slices with an empty volume.
                const UploadVolumeInfo info = required.isEmpty()
                                                  ? volumeInfoFromReply(m_series->uid(), volume, key, reply, windows)
                                                  : UploadVolumeInfo();
                delivered = addLoadedImages(m_context, loadedImageUids(reply), {}, *m_series, info);
            }
            if (!delivered || stopped()) {
                // Only a break inside a volume's slice loop is logged as interrupted.
                finish(true, true);
                return false;
            }
        }
    }
    // Finishing every volume still ends as Canceled if a stop came in.
    finish(stopped(), false);
    return !stopped();
}

void UploadThread::finish(bool failed, bool interrupted)
{
    int state = UploadContext::Finished;
    if (failed) {
        if (interrupted)
            Tessal::Log::warning(QStringLiteral("series %1 volume loading is interrupted").arg(m_series->uid()));
        // A failure after a stop is reported as Canceled rather than Failed.
        state = stopped() ? UploadContext::Canceled : UploadContext::Failed;
    }
    m_context->setState(state);
    // Only the reset is locked; the state is final before the series is dropped.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_series.reset();
}

bool UploadThread::sendAddRequest(const QJsonObject &description, QList<DicomImageUid> &required, int volumeIndex,
                                  const QString &volumeKey, const QVector<Tessal::Window> &windows)
{
    const QUrl url = uploadRequestUrl(m_targets.first(),
                                      m_volume ? QStringLiteral("/dataContext/add/volume")
                                               : QStringLiteral("/dataContext/add/series"),
                                      forwardItems(m_forward));
    QJsonObject reply;
    if (!postAddRequest(m_context->id(), "images", m_nodeConnection, m_nodePool, url, description, methodController(),
                        reply))
        return false;
    const QJsonArray requiredArray = reply.value(QStringLiteral("required")).toArray();
    required = requiredImageUids(m_context->id(), requiredArray);
    // A present required array with any invalid uid fails the add.
    if (!requiredArray.isEmpty() && required.isEmpty())
        return false;
    UploadVolumeInfo volume;
    // Volume info is built only when the node needs nothing more, meaning it already had every
    // slice.
    if (m_volume && required.isEmpty())
        volume = volumeInfoFromReply(m_series->uid(), volumeIndex, volumeKey, reply, windows);
    return addLoadedImages(m_context, loadedImageUids(reply),
                           loadedImageDataList(reply.value(QStringLiteral("loadedImageData")).toArray()), *m_series,
                           volume);
}

bool UploadThread::sendUploadRequest(const DicomImageUid &uid, const QString &volumeKey,
                                     ImageDisplayMetaData *displayData, QByteArray &reply)
{
    const qint64 contextId = m_context->id();
    const std::shared_ptr<DicomImageObject> image = imageObject(*m_series, uid.uid());
    if (!image) {
        Tessal::Log::error(
            QStringLiteral("UploadContext #%1: uploading image #%2 object not found").arg(contextId).arg(uid.toString()));
        return false;
    }
    if (!image->isValidFrame(uid.frame())) {
        Tessal::Log::error(
            QStringLiteral("UploadContext #%1: uploading image #%2 frame not found").arg(contextId).arg(uid.toString()));
        return false;
    }
    QueryItems items = forwardItems(m_forward);
    if (m_volume)
        items.append({QStringLiteral("volume"), volumeKey});
    items.append({QStringLiteral("uid"), compactJson(uid.toJson())});
    const auto entry = m_containers.find(uid.uid());
    // This refuses objects never taken, and objects whose container was released after their last
    // counted frame.
    if (entry == m_containers.end() || !entry->container) {
        Tessal::Log::error(QStringLiteral("UploadContext #%1: no file reference for image #%2 object (internal error)")
                               .arg(contextId)
                               .arg(uid.toString()));
        return false;
    }
    // The container stays open until its last counted frame went out.
    const Tessal::PixData pixels = image->readFrame(entry->container.get(), uid.frame());
    if (!pixels.hasData()) {
        Tessal::Log::error(QStringLiteral("UploadContext #%1: failed to load uploading image #%2 pixel data")
                               .arg(contextId)
                               .arg(uid.toString()));
        return false;
    }
    // Only series mode asks for display metadata; volume slices pass null and send no data item.
    if (displayData) {
        *displayData = image->displayMetaData(uid.frame());
        items.append({QStringLiteral("data"), compactJson(displayData->toJson(false, true))});
    }
    const QUrl url = uploadRequestUrl(m_targets.first(),
                                      m_volume ? QStringLiteral("/dataContext/upload/slice")
                                               : QStringLiteral("/dataContext/upload/pixdata"),
                                      items);
    const int status =
        sendRenderRequest(m_nodeConnection, m_nodePool, url, octetStreamHeader, pixels.toByteArray(), reply);
    if (!uploadDelivered(m_context->id(), status, reply))
        return false;
    // The countdown moves only after a delivered upload, so a failed send leaves the container
    // open.
    if (--entry->framesLeft <= 0)
        entry->container.reset();
    return true;
}

bool UploadThread::addLoadedImages(UploadContext *context, const QList<DicomImageUid> &loaded,
                                   const QVector<ImageDisplayMetaData> &loadedData, const DicomSeries &series,
                                   const UploadVolumeInfo &volume)
{
    // An empty list succeeds without adding an item.
    if (loaded.isEmpty())
        return true;
    UploadItem item;
    for (int i = 0; i < loaded.size(); ++i) {
        const DicomImageUid &uid = loaded.at(i);
        if (!uid.isValid()) {
            Tessal::Log::error(QStringLiteral("UploadContext #%1: invalid image uid #%2 in render node loaded image list")
                                   .arg(context->id())
                                   .arg(i));
            return false;
        }
        const std::shared_ptr<Tessal::Dicom::Object> object = series.object(uid.uid());
        if (!object) {
            Tessal::Log::error(QStringLiteral("UploadContext #%1: failed to find object for image uid #%2 from render "
                                              "node loaded image list")
                                   .arg(context->id())
                                   .arg(i));
            return false;
        }
        const auto image = std::dynamic_pointer_cast<DicomImageObject>(object);
        // Non-image objects are skipped silently, whereas unknown uids or frames fail the whole
        // batch.
        if (!image)
            continue;
        if (!image->isValidFrame(uid.frame())) {
            Tessal::Log::error(QStringLiteral("UploadContext #%1: failed to find frame for image uid #%2 from render "
                                              "node loaded image list")
                                   .arg(context->id())
                                   .arg(i));
            return false;
        }
        appendObjectOnce(item.objects, *image);
        // Display data from the reply is paired by index. Past its end, or when none was given, it
        // is read from the image itself.
        ImageDisplayMetaData data = i < loadedData.size() ? loadedData.at(i) : image->displayMetaData(uid.frame());
        // The uid always comes from the loaded list, whatever the reply's data held.
        data.imageUid = uid;
        item.images.append(data);
    }
    item.volume = volume;
    context->addItem(std::move(item));
    return true;
}

} // namespace Nimbra::Storage
