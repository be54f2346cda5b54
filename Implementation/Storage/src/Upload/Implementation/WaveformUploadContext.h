#pragma once

#include "Upload/UploadContext.h"
#include "Upload/UploadSources.h"

#include <memory>
#include <mutex>

namespace Nimbra::Storage {

class WaveformUploadThread;

namespace Implementation {

// Uploads the waveforms of the waveform objects of a series.
class WaveformUploadContext : public Nimbra::Storage::UploadContext
{
public:
    WaveformUploadContext(qint64 id, const std::shared_ptr<Context> &owner);
    ~WaveformUploadContext() override;

    Result resolveSources(const std::shared_ptr<Session> &session, const QString &studyUid, const QString &seriesUid,
                          const DataSourceList &sources) override;
    Result start(const QList<QUrl> &nodes, const QString &destination) override;
    ImageGroups sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                           int sorting) override;
    ImageGroups sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) override;

    // Objects already listed by an earlier item are dropped from this one.
    void addItem(WaveformUploadItem item);

    void onCancel() override {}
    // The final class calls it first, while the thread may still post events.
    void stopThread();

protected:
    int itemCount() const override;
    QJsonObject statusJson(int from, bool brief) const override;

private:
    UploadSources m_sources{UploadSources::Content::Waveforms, ownerId()};
    // Guarded by mutex().
    QVector<WaveformUploadItem> m_items;
    std::mutex m_threadMutex;
    bool m_closing = false;
    std::unique_ptr<WaveformUploadThread> m_thread;
};

// The final class's first step: ends the thread, which may still post events.
void stopEventSourceWork(WaveformUploadContext &context);

} // namespace Implementation
} // namespace Nimbra::Storage
