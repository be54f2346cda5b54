#include "Upload/UploadSources.h"

#include "Database/DatabaseConnection.h"
#include "Dicom/DicomReference/ImageReference.h"
#include "Sessions/StorageSession.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageModel/DicomSeries.h"

#include <algorithm>

namespace Nimbra::Storage {

namespace {

const QString remoteName = QStringLiteral("remote");
const QString receiverName = QStringLiteral("receiver");

QVector<Tessal::Dicom::ImageReference> referencesOf(const QVector<UploadObjectInfo> &objects)
{
    QVector<Tessal::Dicom::ImageReference> references;
    for (const UploadObjectInfo &object : objects)
        references.append(Tessal::Dicom::ImageReference({object.uid, object.sopClassUid}, -1));
    return references;
}

} // namespace

int dataSourcePriority(const DataSource &source)
{
    if (source.name() == remoteName)
        return 0;
    if (source.name() == receiverName)
        return 1;
    return 2;
}

UploadSources::UploadSources(Content content)
    : m_content(content)
{
}

UploadSources::~UploadSources() = default;

Result UploadSources::resolve(const Session &session, const QString &studyUid, const QString &seriesUid,
                              const DataSourceList &sources)
{
    QList<DataSource> ordered = sources.sources();
    std::stable_sort(ordered.begin(), ordered.end(), [](const DataSource &a, const DataSource &b) {
        return dataSourcePriority(a) < dataSourcePriority(b);
    });
    Result pending = Result::badRequest("no valid data source found");
    for (const DataSource &source : qAsConst(ordered)) {
        if (source.name() == remoteName) {
            // Remote study contexts come with the PACS retrieval; until they
            // are served here no such source resolves.
            pending = Result::badRequest("remote study context not found");
        } else if (source.name() == receiverName) {
            // Likewise for the contexts of running imports.
            pending = Result::badRequest("import context not found");
        } else if (source.name() == DataSource::storageName()) {
            bool final = false;
            pending = resolveStorage(session, studyUid, seriesUid, source, final);
            if (final)
                return pending;
        }
    }
    return pending;
}

Result UploadSources::resolveStorage(const Session &session, const QString &studyUid, const QString &seriesUid,
                                     const DataSource &source, bool &final)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    const int userId = int(source.id());
    std::shared_ptr<DicomSeries> series;
    final = true;
    Result result = m_content == Content::Images ? Database::loadSeriesWithImages(db, userId, seriesUid, series)
                                                 : Database::loadSeriesObjects(db, userId, seriesUid, series);
    if (result.isError())
        return result;
    QString seriesStudy;
    result = Database::seriesStudyUid(db, userId, seriesUid, &seriesStudy);
    if (result.isError())
        return result;
    if (!studyUid.isEmpty() && studyUid != seriesStudy)
        return Result::notFound("invalid study uid");
    // The control role passes the sources on unchecked: another user's
    // storage is read only through a study this session references.
    if (!session.canAccessStudy(seriesStudy, source, nullptr)) {
        final = false;
        return Result::forbidden("foreign user study");
    }
    m_series = series;
    return Result();
}

ImageGroups UploadSources::sortImages(const QVector<UploadObjectInfo> &objects, const QVector<DicomImageUid> &images,
                                      int sorting) const
{
    if (!m_series)
        return {};
    return m_series->imageUploadGroups(referencesOf(objects), images, sorting);
}

ImageGroups UploadSources::sortObjects(const QVector<UploadObjectInfo> &objects, int sorting) const
{
    if (!m_series)
        return {};
    return m_series->imageUploadGroups(referencesOf(objects), sorting);
}

} // namespace Nimbra::Storage
