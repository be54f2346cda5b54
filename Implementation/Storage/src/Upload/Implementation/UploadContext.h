#pragma once

#include "Upload/UploadContext.h"
#include "Upload/UploadSources.h"

#include <QObject>

#include <memory>
#include <mutex>

namespace Nimbra::Storage {

class UploadThread;

namespace Implementation {

// Uploads the images of a series, or the series as volumes.
class UploadContext : public QObject, public Nimbra::Storage::UploadContext
{
    Q_OBJECT

public:
    UploadContext(qint64 id, const std::shared_ptr<Context> &owner);
    ~UploadContext() override;

    Result resolveSources(const std::shared_ptr<Session> &session, const QString &studyUid, const QString &seriesUid,
                          const DataSourceList &sources) override;
    Result start(const QList<QUrl> &nodes, const QString &destination) override;
    ImageGroups sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                           int sorting) override;
    ImageGroups sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) override;

    void onCancel() override {}
    // The final class calls it first, while the thread may still post events.
    void stopThread();


private:
    UploadSources m_sources{UploadSources::Content::Images, ownerId()};
    std::mutex m_threadMutex;
    bool m_closing = false;
    std::unique_ptr<UploadThread> m_thread;
};

// The final class's first step: ends the thread, which may still post events.
void stopEventSourceWork(UploadContext &context);

} // namespace Implementation
} // namespace Nimbra::Storage
