#pragma once

#include "Contexts/RenderRequest.h"
#include "Http/HttpRequestController.h"
#include "Json/DicomWaveformUid.h"
#include "Thread/Thread.h"
#include "Upload/UploadItem.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QUrl>

#include <memory>
#include <mutex>

namespace Nimbra::Storage {

class DicomSeries;
class DicomWaveformObject;

namespace Implementation {
class WaveformUploadContext;
}

// Fills a render data context with the waveforms (multiplex groups) of one
// series' waveform objects, following the series while it still grows.
class WaveformUploadThread : public Thread
{
    Q_OBJECT

public:
    // The owner names where the series was found (see UploadSources::owner).
    WaveformUploadThread(Implementation::WaveformUploadContext *context, const QList<QUrl> &targets,
                         std::shared_ptr<DicomSeries> series, const QString &owner);
    ~WaveformUploadThread() override;

    void cancel();

    // The item for the uids; empty (and logged) when one names no waveform
    // of the series.
    static WaveformUploadItem makeItem(const QList<DicomWaveformUid> &uids, qint64 contextId, const DicomSeries &series);

protected:
    void run() override;

private:
    using WaveformMap = QHash<QString, std::shared_ptr<DicomWaveformObject>>;

    bool sendAddRequest(const QJsonArray &description, QList<DicomWaveformUid> &required);
    bool sendSamplesRequest(const DicomWaveformUid &uid, DicomWaveformObject &object, bool withMetaData);
    void finish(bool failed);

    Implementation::WaveformUploadContext *const m_context;
    const QList<QUrl> m_targets;
    std::shared_ptr<DicomSeries> m_series;
    const QString m_owner;
    HttpRequestController m_requestController;
    NodeConnectionContext *const m_nodeConnection;
    std::mutex m_mutex;
    QString m_forward;
    RenderNodePool m_nodePool;
};

} // namespace Nimbra::Storage
