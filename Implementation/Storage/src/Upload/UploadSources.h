#pragma once

#include "Http/Result.h"
#include "Query/DataSource.h"
#include "Upload/UploadContext.h"

#include <QString>

#include <memory>

namespace Nimbra::Storage {

class DicomSeries;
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

    explicit UploadSources(Content content);
    ~UploadSources();

    UploadSources(const UploadSources &) = delete;
    UploadSources &operator=(const UploadSources &) = delete;

    Result resolve(const Session &session, const QString &studyUid, const QString &seriesUid,
                   const DataSourceList &sources);
    std::shared_ptr<DicomSeries> series() const { return m_series; }

    ImageGroups sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                           int sorting) const;
    ImageGroups sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) const;

private:
    Result resolveStorage(const Session &session, const QString &studyUid, const QString &seriesUid,
                          const DataSource &source, bool &final);

    const Content m_content;
    std::shared_ptr<DicomSeries> m_series;
};

} // namespace Nimbra::Storage
