/*
 * Waveform counterpart of the image context: it resolves waveform sources, runs a
 * WaveformUploadThread, and keeps its own list of WaveformUploadItem. Its itemCount and statusJson
 * replace the base versions, so pending progress, state events and status documents are built from
 * these waveform items. start and stopThread share m_threadMutex and m_closing, so once closing is
 * set no thread starts.
 */
#include "Upload/Implementation/WaveformUploadContext.h"

#include "Dicom/Model/Waveform/WaveformSamples.h"
#include "Json/WaveformCodec.h"
#include "Sessions/StorageSession.h"
#include "Upload/WaveformUploadThread.h"

#include <QJsonArray>

namespace Nimbra::Storage::Implementation {

WaveformUploadContext::WaveformUploadContext(qint64 id, const std::shared_ptr<Context> &owner)
    : Nimbra::Storage::UploadContext(id, owner)
{
}

WaveformUploadContext::~WaveformUploadContext()
{
    stopThread();
}

void WaveformUploadContext::stopThread()
{
    stopUploadThread(m_threadMutex, m_closing, m_thread);
}

Result WaveformUploadContext::resolveSources(const std::shared_ptr<Session> &session, const QString &studyUid,
                                             const QString &seriesUid, const DataSourceList &sources)
{
    return m_sources.resolve(*session, studyUid, seriesUid, sources);
}

// The destination is ignored; there is a single waveform upload mode.
Result WaveformUploadContext::start(const QList<QUrl> &nodes, const QString &)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_closing)
        return Result::notFound("upload context not found");
    m_thread = std::make_unique<WaveformUploadThread>(this, nodes, m_sources.series(), m_sources.owner());
    m_thread->start(QThread::InheritPriority);
    return Result();
}

ImageGroups WaveformUploadContext::sortImages(const QVector<UploadObjectInfo> &objects,
                                              const QVector<DicomImageUid> &images, int sorting)
{
    return m_sources.sortImages(objects, images, sorting);
}

ImageGroups WaveformUploadContext::sortObjects(const QVector<UploadObjectInfo> &objects, int sorting)
{
    return m_sources.sortObjects(objects, sorting);
}

void WaveformUploadContext::addItem(WaveformUploadItem item)
{
    QSet<qint64> queues;
    QJsonObject progress;
    {
        std::lock_guard<std::mutex> lock(mutex());
        // Objects already listed are removed, but the item is appended even when none remain, so
        // its waveforms still count as progress.
        keepNewObjectsLocked(item.objects);
        m_items.append(std::move(item));
        // Progress is taken under the lock and posted after it is released, since posting runs
        // outside this class.
        takeThrottledProgressLocked(progress, queues);
    }
    postProgress(queues, progress);
}

int WaveformUploadContext::itemCount() const
{
    return m_items.size();
}

QJsonObject WaveformUploadContext::statusJson(int from, bool brief) const
{
    QJsonArray objects;
    QJsonArray waveforms;
    // from is the index of the first item to report; a negative value reads as 0 and a value past
    // the end gives an empty waveforms array.
    for (int i = std::max(from, 0); i < m_items.size(); ++i) {
        const WaveformUploadItem &item = m_items.at(i);
        if (!brief) {
            for (const UploadObjectInfo &object : item.objects)
                objects.append(object.toJson());
        }
        for (const WaveformUploadRecord &record : item.waveforms) {
            QJsonObject entry;
            // A brief status leaves out the objects and the waveform metadata; each entry still
            // has "uid", which is an empty object when the uid is invalid.
            if (!brief && record.group.isValid())
                entry = waveformMetadataToJson(Tessal::Dicom::WaveformSamples(record.group));
            entry.insert(QStringLiteral("uid"), record.uid.isValid() ? record.uid.toJson() : QJsonObject());
            waveforms.append(entry);
        }
    }
    QJsonObject status;
    if (!objects.isEmpty())
        status.insert(QStringLiteral("objects"), objects);
    // "waveforms" is always present, even when empty, while "objects" appears only when something
    // is listed.
    status.insert(QStringLiteral("waveforms"), waveforms);
    return status;
}

void stopEventSourceWork(WaveformUploadContext &context)
{
    context.stopThread();
}

} // namespace Nimbra::Storage::Implementation
