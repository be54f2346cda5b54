/*
 * Describes every multiplex group of the series' waveform objects to the render side in one add
 * request, sends the raw samples of each group the reply requires, and records each delivered
 * group as an item of the context. run builds the description together with a map from group uid
 * text to its object. It then waits for the series to grow and uploads every group of each new
 * waveform object, this time with its metadata. finish sets the context's final state and drops
 * the series under the mutex that cancel also takes.
 */
#include "Upload/WaveformUploadThread.h"

#include "Json/WaveformCodec.h"
#include "Contexts/RenderRequest.h"
#include "Log/Log.h"
#include "NodeClient/NodeAddress.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomWaveformObject.h"
#include "Dicom/ObjectContainer.h"
#include "Upload/Implementation/WaveformUploadContext.h"
#include "Upload/SourceStamp.h"
#include "Upload/UploadContext.h"
#include "Upload/UploadProtocol.h"

#include <QJsonDocument>

namespace Nimbra::Storage {

namespace {

// The metadata JSON of one group, used both in the add description and with the samples of groups
// added later.
QJsonObject groupJson(DicomWaveformObject &object, int group)
{
    return waveformMetadataToJson(Tessal::Dicom::WaveformSamples(object.groupInfo(group)));
}

} // namespace

WaveformUploadThread::WaveformUploadThread(Implementation::WaveformUploadContext *context, const QList<QUrl> &targets,
                                           std::shared_ptr<DicomSeries> series, const QString &owner)
    : m_context(context)
    , m_targets(targets)
    , m_series(std::move(series))
    , m_owner(owner)
    , m_requestController(methodController())
    , m_nodeConnection(openRenderNodeConnection(&m_requestController))
{
}

WaveformUploadThread::~WaveformUploadThread()
{
    closeRenderNodeConnection(m_nodeConnection);
}

// Stops the method controller that the add request and the wait for more objects are both given,
// and informs the context under the mutex that finish also holds.
void WaveformUploadThread::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    methodController()->stopMethod();
    m_context->onCancel();
}

void WaveformUploadThread::run()
{
    m_context->setState(UploadContext::Uploading);
    m_forward = forwardText(m_targets);
    // The pool is picked by the node address of the first target, the same target that every
    // request below goes to.
    m_nodePool = renderNodePool(NodeAddress(m_targets.first()).key());
    // The snapshot's size marks how many objects are already handled; later rounds look only past
    // it.
    QVector<std::shared_ptr<Tessal::Dicom::Object>> snapshot = m_series->objectList();
    WaveformMap waveforms;
    QJsonArray description;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : qAsConst(snapshot)) {
        const auto waveform = std::dynamic_pointer_cast<DicomWaveformObject>(object);
        if (!waveform)
            continue;
        // A waveform whose groups cannot be loaded is left out of the description, so the render
        // side never hears of it.
        if (!waveform->ensureGroups()) {
            Tessal::Log::error(QStringLiteral("error while load metadata for waveform #%1").arg(waveform->uid()));
            continue;
        }
        const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = waveform->container();
        const QString fileStamp = container ? SourceStamp::ofFile(*container) : QString();
        // Each group becomes its own entry: an object with three groups gives uids (uid, 0), (uid,
        // 1) and (uid, 2), all mapped to the same object.
        for (int group = 0; group < waveform->groupCount(); ++group) {
            const DicomWaveformUid uid(waveform->uid(), group);
            QJsonObject entry{{QStringLiteral("uid"), uid.toJson()}, {QStringLiteral("data"), groupJson(*waveform, group)}};
            // The source stamp digests the owner, the group uid and the file stamp; it is sent
            // only when non-empty.
            const QString source = SourceStamp::digest(m_owner, {uid.toString(), fileStamp});
            if (!source.isEmpty())
                entry.insert(QStringLiteral("source"), source);
            description.append(entry);
            waveforms.insert(uid.toString(), waveform);
        }
    }
    QList<DicomWaveformUid> uploads;
    // With nothing described, no add request is made and the loop starts with no uploads, only
    // waiting for the series to grow.
    if (!description.isEmpty() && !sendAddRequest(description, uploads)) {
        finish(true);
        return;
    }
    // The first round's groups had their metadata sent in the add description; later groups were
    // never described, so their samples carry it.
    bool withMetaData = false;
    for (;;) {
        for (const DicomWaveformUid &uid : qAsConst(uploads)) {
            const std::shared_ptr<DicomWaveformObject> object = waveforms.value(uid.toString());
            // The render side asked for a waveform it was never offered.
            if (!object) {
                Tessal::Log::error(QStringLiteral("WaveformUploadContext #%1: required waveform %2 was not offered")
                                       .arg(m_context->id())
                                       .arg(uid.toString()));
                finish(true);
                return;
            }
            // One failed samples upload ends the whole run as failed; groups delivered before it
            // stay in the context.
            if (!sendSamplesRequest(uid, *object, withMetaData)) {
                finish(true);
                return;
            }
            m_context->addItem(makeItem({uid}, m_context->id(), *m_series));
        }
        // Waits, with the controller that cancel stops, for the series to hold more objects than
        // the snapshot; a false return ends the loop.
        if (!m_series->waitForObject(snapshot.size(), methodController()))
            break;
        uploads.clear();
        const QVector<std::shared_ptr<Tessal::Dicom::Object>> objects = m_series->objectList();
        // New waveforms are not offered to the render side first: every group of each one is
        // uploaded.
        for (int i = snapshot.size(); i < objects.size(); ++i) {
            const auto waveform = std::dynamic_pointer_cast<DicomWaveformObject>(objects.at(i));
            if (!waveform)
                continue;
            for (int group = 0; group < waveform->groupCount(); ++group) {
                const DicomWaveformUid uid(waveform->uid(), group);
                uploads.append(uid);
                waveforms.insert(uid.toString(), waveform);
            }
        }
        snapshot = objects;
        withMetaData = true;
    }
    // A series whose retrieval broke off never got all its waveforms.
    finish(m_series->isAborted() && !m_series->isComplete());
}

void WaveformUploadThread::finish(bool failed)
{
    // A stop outranks failure, so a canceled run reports Canceled even when a request failed.
    const bool stopped = isStopped();
    m_context->setState(stopped ? UploadContext::Canceled : failed ? UploadContext::Failed : UploadContext::Finished);
    // The series is dropped under the mutex that cancel holds, so the two never overlap.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_series.reset();
}

bool WaveformUploadThread::sendAddRequest(const QJsonArray &description, QList<DicomWaveformUid> &required)
{
    const QUrl url =
        uploadRequestUrl(m_targets.first(), QStringLiteral("/dataContext/add/waveform"), forwardItems(m_forward));
    QJsonObject reply;
    if (!postAddRequest(m_context->id(), "waveform", m_nodeConnection, m_nodePool, url,
                        QJsonObject{{QStringLiteral("waveforms"), description}}, methodController(), reply))
        return false;
    // The reply's required list holds the uids whose samples must be sent; its loaded list holds
    // those the render side already has.
    const QJsonArray requiredArray = reply.value(QStringLiteral("required")).toArray();
    for (const QJsonValue &value : requiredArray)
        required.append(DicomWaveformUid::fromJson(value.toObject()));
    const QJsonArray loadedArray = reply.value(QStringLiteral("loaded")).toArray();
    // Already loaded groups need no upload and go to the context at once as one item; a uid not in
    // the series empties that item and fails the request.
    if (loadedArray.isEmpty())
        return true;
    QList<DicomWaveformUid> loaded;
    for (const QJsonValue &value : loadedArray)
        loaded.append(DicomWaveformUid::fromJson(value.toObject()));
    WaveformUploadItem item = makeItem(loaded, m_context->id(), *m_series);
    if (item.isEmpty())
        return false;
    m_context->addItem(std::move(item));
    return true;
}

bool WaveformUploadThread::sendSamplesRequest(const DicomWaveformUid &uid, DicomWaveformObject &object,
                                              bool withMetaData)
{
    // Empty sample bytes fail the group without sending a request.
    const QByteArray samples = object.rawGroupBytes(uid.number());
    if (samples.isEmpty())
        return false;
    // The query carries the forward items, the group uid as compact JSON and, for groups not in
    // the add description, their metadata.
    QueryItems items = forwardItems(m_forward);
    items.append({QStringLiteral("uid"), compactJson(uid.toJson())});
    if (withMetaData)
        items.append({QStringLiteral("data"), compactJson(groupJson(object, uid.number()))});
    const QUrl url = uploadRequestUrl(m_targets.first(), QStringLiteral("/dataContext/upload/samples"), items);
    QByteArray reply;
    const int status = sendRenderRequest(m_nodeConnection, m_nodePool, url, octetStreamHeader, samples, reply);
    return uploadDelivered(m_context->id(), status, reply);
}

WaveformUploadItem WaveformUploadThread::makeItem(const QList<DicomWaveformUid> &uids, qint64 contextId,
                                                  const DicomSeries &series)
{
    WaveformUploadItem item;
    // Stops at the first uid that is missing from the series or names a group its object lacks,
    // and returns an empty item; uids naming a non-waveform object are skipped without a log.
    for (const DicomWaveformUid &uid : uids) {
        const std::shared_ptr<Tessal::Dicom::Object> object = series.object(uid.uid());
        if (!object) {
            Tessal::Log::error(QStringLiteral("WaveformUploadContext #%1: object with uid %2 not found in series")
                                   .arg(contextId)
                                   .arg(uid.toString()));
            return WaveformUploadItem();
        }
        const auto waveform = std::dynamic_pointer_cast<DicomWaveformObject>(object);
        if (!waveform)
            continue;
        if (!waveform->isValidGroup(uid.number())) {
            Tessal::Log::error(QStringLiteral("WaveformUploadContext #%1: failed to find object for waveform uid #%2 "
                                              "from render node loaded waveform list")
                                   .arg(contextId)
                                   .arg(uid.toString()));
            return WaveformUploadItem();
        }
        item.waveforms.append(WaveformUploadRecord{uid, waveform->groupInfo(uid.number())});
        appendObjectOnce(item.objects, *waveform);
    }
    return item;
}

} // namespace Nimbra::Storage
