/*
 * Image and volume upload context: it holds the sources resolved by UploadSources and runs one
 * UploadThread per start. start and stopThread share m_threadMutex and m_closing, so no thread
 * starts once closing has begun.
 */
#include "Upload/Implementation/UploadContext.h"

#include "Sessions/StorageSession.h"
#include "Upload/UploadThread.h"

namespace Nimbra::Storage::Implementation {

UploadContext::UploadContext(qint64 id, const std::shared_ptr<Context> &owner)
    : Nimbra::Storage::UploadContext(id, owner)
{
}

UploadContext::~UploadContext()
{
    // stopUploadThread moves the thread out, so this call finds nothing left when the final class
    // already stopped it.
    stopThread();
}

void UploadContext::stopThread()
{
    stopUploadThread(m_threadMutex, m_closing, m_thread);
}

Result UploadContext::resolveSources(const std::shared_ptr<Session> &session, const QString &studyUid,
                                     const QString &seriesUid, const DataSourceList &sources)
{
    return m_sources.resolve(*session, studyUid, seriesUid, sources);
}

Result UploadContext::start(const QList<QUrl> &nodes, const QString &destination)
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // A context that is closing answers not found instead of starting a thread.
    if (m_closing)
        return Result::notFound("upload context not found");
    m_thread = std::make_unique<UploadThread>(this, nodes, m_sources.series(), m_sources.owner(),
                                              destination == QLatin1String("volume"));
    m_thread->start(QThread::InheritPriority);
    return Result();
}

ImageGroups UploadContext::sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                                      int sorting)
{
    return m_sources.sortImages(objects, images, sorting);
}

ImageGroups UploadContext::sortObjects(const QVector<UploadObjectInfo> &objects, int sorting)
{
    return m_sources.sortObjects(objects, sorting);
}

void stopEventSourceWork(UploadContext &context)
{
    context.stopThread();
}

} // namespace Nimbra::Storage::Implementation
