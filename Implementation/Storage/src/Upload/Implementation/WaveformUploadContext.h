#pragma once

#include "Upload/UploadContext.h"
#include "Upload/UploadSources.h"

#include <memory>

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

protected:
    int itemCount() const override;
    QJsonObject statusJson(int from, bool brief) const override;
    void stopThread();

private:
    UploadSources m_sources{UploadSources::Content::Waveforms};
    // Guarded by mutex().
    QVector<WaveformUploadItem> m_items;
    std::unique_ptr<WaveformUploadThread> m_thread;
};

} // namespace Implementation
} // namespace Nimbra::Storage
