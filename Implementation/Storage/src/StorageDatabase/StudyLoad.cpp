/*
 * Rebuilds a stored study from DICOM_STUDY, DICOM_SERIES and DICOM_OBJECT rows inside one
 * transaction. The study row supplies the summary and the storage folder, and studySeriesRecords
 * supplies every series record. Then either each listed series is read through readSeriesObjects,
 * or one joined object query fills every series at once. Object file paths are derived from the
 * study folder, the series UID and the object UID.
 */
#include "StorageDatabase/StudyLoad.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Errors/StorageErrors.h"
#include "Log/Log.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace Nimbra::Storage::Database {

Result loadStudy(int userId, const QString &studyUid, const QStringList &seriesUids, std::shared_ptr<DicomStudy> &study)
{
    // A write transaction, so that the rows read belong to one state of the
    // tables while writers wait.
    DatabaseConnection connection;
    connection.database(true);
    connection.transaction(false);
    QSqlDatabase db = connection.database(false);

    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!SqlQuery::prepare(query, QStringLiteral("select %1, STORAGE_FOLDER from DICOM_STUDY st where "
                                                 "USER_ID=:user and STUDY_UID=:uid")
                                      .arg(studyColumns))
             .bindValue(QStringLiteral(":user"), userId)
             .bindValue(QStringLiteral(":uid"), studyUid)
             .exec()) {
        Tessal::Log::error(query.lastError().text());
        return Result::internalError(Errors::databaseError());
    }
    if (!query.next())
        return Result::notFound(studyNotFoundError());
    // An existing study object is reused as is; only a null pointer is replaced by a study built
    // from this row.
    if (!study)
        study = DicomStudy::create(userId, StudyRecord::fromSqlRecord(query.record()));
    const QString folder = query.value("STORAGE_FOLDER").toString();
    // Releases the study statement's result before the series and object statements run on the
    // same connection.
    query.finish();

    QVector<SeriesRecord> records;
    // Runs on the same db, so the series records come from the same transaction as the study row.
    const Result listed = studySeriesRecords(db, userId, studyUid, &records);
    if (listed.isError())
        return listed;
    // Keyed by series UID; a duplicate UID keeps the record inserted last.
    QHash<QString, SeriesRecord> recordsByUid;
    for (const SeriesRecord &record : records)
        recordsByUid.insert(record.seriesUid, record);

    // The listed path stops at the first unknown UID or failed read; series handled before it stay
    // filled in the study.
    if (!seriesUids.isEmpty()) {
        for (const QString &uid : seriesUids) {
            const auto record = recordsByUid.constFind(uid);
            if (record == recordsByUid.constEnd())
                return Result::notFound(QStringLiteral("series %1 not found").arg(uid));
            // seriesForRecord is given a default SeriesLoadingState, and a null result is reported
            // as a database error.
            const std::shared_ptr<DicomSeries> series = study->seriesForRecord(record.value(), SeriesLoadingState());
            if (!series)
                return Result::internalError(Errors::databaseError());
            const Result read = readSeriesObjects(db, userId, uid, folder, *series);
            if (read.isError())
                return read;
        }
        return Result();
    }

    QSqlQuery objects(db);
    objects.setForwardOnly(true);
    // The order by sr.ID keeps each series' rows contiguous, which the change test in the loop
    // below relies on. Within a series, rows run by Instance Number and then by row id.
    SqlQuery statement = SqlQuery::prepare(
        objects, QStringLiteral("select sr.ID as SERIES_ID, sr.SERIES_UID as SERIES_UID, o.INSTANCE_UID as "
                                "object_uid, o.SOP_CLASS_UID, o.INSTANCE_NUMBER, o.OBJECT_TYPE, o.SUB_OBJECT_COUNT "
                                "from DICOM_OBJECT o join DICOM_SERIES sr on o.SERIES_ID = sr.ID join DICOM_STUDY s "
                                "on sr.STUDY_ID = s.ID where sr.USER_ID=:user and s.STUDY_UID=:uid order by sr.ID, "
                                "o.INSTANCE_NUMBER, o.ID"));
    if (statement.failed()) {
        Tessal::Log::error(
            QStringLiteral("failed to prepare sql statement to get study objects: %1").arg(objects.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    if (!statement.bindValue(QStringLiteral(":user"), userId).bindValue(QStringLiteral(":uid"), studyUid).exec()) {
        Tessal::Log::error(QStringLiteral("failed to get study objects, error: %1").arg(objects.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    bool any = false;
    QString currentUid;
    std::shared_ptr<DicomSeries> current;
    while (objects.next()) {
        const QString seriesUid = objects.value("SERIES_UID").toString();
        // A new series is looked up only when the UID changes, so rows for series A, A, B give two
        // seriesForRecord calls.
        if (!any || seriesUid != currentUid) {
            currentUid = seriesUid;
            // A UID missing from the map yields a default record; it still gets its UID set.
            SeriesRecord record = recordsByUid.value(seriesUid);
            record.seriesUid = seriesUid;
            current = study->seriesForRecord(record, SeriesLoadingState());
        }
        any = true;
        // Rows of a series that could not be created are skipped rather than failing the load.
        if (!current)
            continue;
        const QString uid = objects.value("object_uid").toString();
        // Passing false leaves image frames unset.
        const auto object =
            storedObjectFromRow(objects, absoluteStoragePath(relativeObjectPath(folder, seriesUid, uid)), false);
        current->mergeObject(object);
    }
    // No object rows counts as not found, even when the study has series rows.
    if (!any)
        return Result::notFound("no study series found");
    return Result();
}

} // namespace Nimbra::Storage::Database
