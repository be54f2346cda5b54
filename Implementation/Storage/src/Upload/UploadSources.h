#pragma once

#include "Http/Result.h"
#include "Query/DataSource.h"
#include "Upload/UploadContext.h"

#include <QString>

#include <memory>

namespace Nimbra::Storage {

class DicomSeries;
class ImportContext;
class RemoteStudyContext;
class Session;

// "remote" 0, "receiver" 1, any other kind 2.
int dataSourcePriority(const DataSource &source);

// The series an upload context sends and what it came from, found through
// the request's data sources: remote study contexts first, then imports,
// then storage. Both upload contexts hold one.
class UploadSources
{
public:
    enum class Content { Images, Waveforms };

    UploadSources(Content content, qint64 pageContextId);
    // Cancels the retrieval it asked for and gives back its use of the
    // remote study context.
    ~UploadSources();

    UploadSources(const UploadSources &) = delete;
    UploadSources &operator=(const UploadSources &) = delete;

    Result resolve(const Session &session, const QString &studyUid, const QString &seriesUid,
                   const DataSourceList &sources);
    std::shared_ptr<DicomSeries> series() const { return m_series; }
    // The source the series was found in, for the render caches' keys.
    QString owner() const { return m_owner; }

    ImageGroups sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                           int sorting) const;
    ImageGroups sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) const;

private:
    Result resolveRemote(const Session &session, const QString &studyUid, const QString &seriesUid,
                         const DataSource &source, qint64 eventQueueId);
    Result resolveReceiver(const Session &session, const QString &seriesUid, const DataSource &source);
    Result resolveStorage(const Session &session, const QString &studyUid, const QString &seriesUid,
                          const DataSource &source, bool &final);
    void releaseRemote();

    const Content m_content;
    const qint64 m_pageContextId;
    std::shared_ptr<DicomSeries> m_series;
    QString m_owner;
    std::shared_ptr<ImportContext> m_import;
    // One counted use in the "RemoteStudyContext" manager while held.
    std::shared_ptr<RemoteStudyContext> m_remote;
    qint64 m_retrieveTask = -1;
};

} // namespace Nimbra::Storage
