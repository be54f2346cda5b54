/*
 * Gives a download the files of one study from one of two places. The first is the user's storage,
 * read from the database and complete at once; the second is a study being retrieved through a
 * remote study context, where series are asked for and files appear over time. A caller lists the
 * series, requests each one, reads the files from an index on, and waits for the next index until
 * waitForObject says nothing more will come.
 */
#include "DataSource/DataSourceStudy.h"

#include "Context/ContextManager.h"
#include "Database/DatabaseConnection.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/ObjectFile.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

namespace Nimbra::Storage {

DataSourceStudy::DataSourceStudy(const DataSource &dataSource, const QString &studyUid)
    : m_dataSource(dataSource)
    , m_studyUid(studyUid)
{
}

DataSourceStudy::~DataSourceStudy() = default;

Result UserStorageDataSourceStudy::seriesUids(QStringList &uids)
{
    QVector<SeriesRecord> records;
    const Result result = Database::studySeriesRecords(int(dataSource().id()), studyUid(), &records);
    // A database error comes back as is, with uids left untouched.
    if (result.isError())
        return result;
    for (const SeriesRecord &record : records)
        uids.append(record.seriesUid);
    return Result();
}

// Nothing to fetch, since these files are already stored.
Result UserStorageDataSourceStudy::requestSeries(const QString &)
{
    return Result();
}

Result UserStorageDataSourceStudy::objectFiles(const QString &seriesUid, int first, QStringList &files)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    QStringList all;
    // A download must not end as complete when files are missing from it.
    const Result result = Database::seriesFiles(db, int(dataSource().id()), seriesUid, &all);
    if (result.isError())
        return result;
    // A first index that is negative or past the end appends nothing and still succeeds.
    if (first >= 0 && first < all.size())
        files += all.mid(first);
    return Result();
}

// Stored series are already complete, so a caller's wait loop ends after its first pass.
bool UserStorageDataSourceStudy::waitForObject(const QString &, int, Tessal::MethodController *)
{
    return false;
}

RemoteStudySource::~RemoteStudySource() = default;

RemoteDataSourceStudy::RemoteDataSourceStudy(const DataSource &dataSource, const QString &studyUid,
                                             std::shared_ptr<RemoteStudySource> context)
    : DataSourceStudy(dataSource, studyUid)
    , m_context(std::move(context))
{
}

Result RemoteDataSourceStudy::create(const DataSource &dataSource, const QString &studyUid,
                                     std::unique_ptr<DataSourceStudy> &study)
{
    const std::shared_ptr<RemoteStudyContext> remote = RemoteStudyContext::findAndRetain(dataSource.id());
    if (!remote)
        return Result::notFound("remote study context not found");
    // The use goes back when the last holder of the source lets go.
    const std::shared_ptr<RemoteStudySource> held(remote.get(),
                                                  [remote](RemoteStudySource *) { releaseRemoteStudyContext(remote); });
    // The shared source owns nothing itself: its deleter gives back the use that findAndRetain
    // took, and the deleter's copy of remote keeps the context alive until that release.
    study = std::make_unique<RemoteDataSourceStudy>(dataSource, studyUid, held);
    return Result();
}

RemoteDataSourceStudy::~RemoteDataSourceStudy()
{
    // The cancels run in the destructor body, before m_context is destroyed, so they reach the
    // context while this study still holds its use; a task id of -1 kept by requestSeries is
    // passed on too.
    for (qint64 task : m_requestedTasks)
        m_context->cancelTask(task);
}

Result RemoteDataSourceStudy::seriesUids(QStringList &uids)
{
    // When there is no study yet, the list stays empty and the call still succeeds.
    if (const std::shared_ptr<DicomStudy> study = m_context->study()) {
        for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList())
            uids.append(series->uid());
    }
    return Result();
}

Result RemoteDataSourceStudy::requestSeries(const QString &seriesUid)
{
    qint64 task = -1;
    const Result result = m_context->downloadSeries(seriesUid, &task);
    // The task id is kept even when it is -1, which means nothing needed downloading.
    if (!result.isError())
        m_requestedTasks.append(task);
    return result;
}

Result RemoteDataSourceStudy::objectFiles(const QString &seriesUid, int first, QStringList &files)
{
    const std::shared_ptr<DicomStudy> study = m_context->study();
    const std::shared_ptr<Tessal::Dicom::Series> series = study ? study->series(seriesUid) : nullptr;
    if (!series)
        return Result::notFound("series not found");
    const QVector<std::shared_ptr<Tessal::Dicom::Object>> objects = series->objectList();
    // A negative first counts from 0. An object whose container is not a file gives an empty name,
    // so list positions stay equal to object indexes; the download then fails to open that name
    // and skips it.
    for (int i = std::max(first, 0); i < objects.size(); ++i) {
        const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = objects.at(i)->container();
        const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(container.get());
        files.append(file ? file->fileName() : QString());
    }
    return Result();
}

bool RemoteDataSourceStudy::waitForObject(const QString &seriesUid, int index, Tessal::MethodController *controller)
{
    const std::shared_ptr<DicomStudy> study = m_context->study();
    const std::shared_ptr<DicomSeries> series = study ? study->dicomSeries(seriesUid) : nullptr;
    if (!series)
        return false;
    // Once some objects are stored and none is still missing, every object is there, so the
    // caller's loop stops instead of waiting.
    if (series->loadingState().storedCount > 0 && !series->hasUnstoredObjects())
        return false;
    return series->waitForObject(index, controller);
}

} // namespace Nimbra::Storage
