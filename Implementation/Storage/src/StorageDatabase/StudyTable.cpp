/*
 * Writes, reads, updates and deletes single DICOM_STUDY rows on a connection the caller passes in,
 * except findUserStudy, which opens its own. insertStudy stores each text value, plus an
 * upper-case copy for name, ID, description and accession number, through the column helpers that
 * enforce column lengths. The modality and region lists are never taken from the caller when
 * updating: updateStudyCounters rebuilds them from the study's current series rows. Because of
 * that, it must run after the series rows have been changed in the same transaction.
 */
#include "StorageDatabase/StudyTable.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/SqlText.h"
#include "Database/WriteTransaction.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Errors/StorageErrors.h"
#include "Log/Log.h"
#include "StorageDatabase/StorageColumns.h"
#include "StorageDatabase/TextColumns.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <set>

namespace Nimbra::Storage::Database {

// Built from studyColumnList, whose length the column header checks at compile time.
const QString studyColumns = QLatin1String(studyColumnList);

namespace {

// An invalid date is bound as a typed null Date, so PATIENT_DOB_DATE stays NULL for unparseable
// birth dates.
QVariant nullableDate(const QDate &date)
{
    return date.isValid() ? QVariant(date) : QVariant(QVariant::Date);
}

// Sorted by exact comparison.
QStringList distinctValues(const std::set<QString> &values)
{
    // std::set has already removed duplicates and ordered the items with QString's case-sensitive
    // operator<.
    return QStringList(values.begin(), values.end());
}

} // namespace

Result insertStudy(QSqlDatabase &db, const StudyRecord &study, const QString &storageFolder, int userId, int *id,
                   const QString &sopInstanceUid)
{
    const QString &source = sopInstanceUid;
    QSqlQuery query(db);
    // The object UID goes only to the plain columns' columnValue calls; the upper-case copies get
    // none. PATIENT_DOB_DATE holds the parsed birth date that the study filter's birth-date
    // conditions compare against.
    const bool done =
        SqlQuery::prepare(
            query,
            QStringLiteral(
                "insert into DICOM_STUDY(STUDY_UID,PATIENT_NAME,PATIENT_NAME_UPPER_CASE,PATIENT_ID,"
                "PATIENT_ID_UPPER_CASE,PATIENT_SEX,PATIENT_DOB,PATIENT_DOB_DATE,PATIENT_AGE,STUDY_DATE,STUDY_TIME,"
                "STUDY_DATETIME,STUDY_DESCRIPTION,STUDY_DESCRIPTION_UPPER_CASE,STUDY_ACCESSION_NUMBER,"
                "STUDY_ACCESSION_NUMBER_UPPER_CASE,STUDY_MODALITIES,STUDY_REGIONS,SERIES_COUNT,OBJECT_COUNT,"
                "IMAGE_COUNT,IMPORT_DATETIME,USER_ID,STORAGE_FOLDER)values(:STUDY_UID,:PATIENT_NAME,"
                ":PATIENT_NAME_UPPER_CASE,:PATIENT_ID,:PATIENT_ID_UPPER_CASE,:PATIENT_SEX,:PATIENT_DOB,"
                ":PATIENT_DOB_DATE,:PATIENT_AGE,:STUDY_DATE,:STUDY_TIME,:STUDY_DATETIME,:STUDY_DESCRIPTION,"
                ":STUDY_DESCRIPTION_UPPER_CASE,:STUDY_ACCESSION_NUMBER,:STUDY_ACCESSION_NUMBER_UPPER_CASE,"
                ":STUDY_MODALITIES,:STUDY_REGIONS,:SERIES_COUNT,:OBJECT_COUNT,:IMAGE_COUNT,:IMPORT_DATETIME,"
                ":USER_ID,:STORAGE_FOLDER)"))
            .bindValue(QStringLiteral(":STUDY_UID"), study.studyUid)
            .bindValue(QStringLiteral(":PATIENT_NAME"), columnValue(study.patient.name, Columns::patientName, source))
            .bindValue(QStringLiteral(":PATIENT_NAME_UPPER_CASE"),
                       upperCaseColumnValue(study.patient.name, Columns::patientName))
            .bindValue(QStringLiteral(":PATIENT_ID"), columnValue(study.patient.patientId, Columns::patientId, source))
            .bindValue(QStringLiteral(":PATIENT_ID_UPPER_CASE"),
                       upperCaseColumnValue(study.patient.patientId, Columns::patientId))
            .bindValue(QStringLiteral(":PATIENT_SEX"), columnValue(study.patient.sex, Columns::patientSex, source))
            .bindValue(QStringLiteral(":PATIENT_DOB"),
                       columnValue(study.patient.birthDate, Columns::patientBirthDate, source))
            .bindValue(QStringLiteral(":PATIENT_DOB_DATE"), nullableDate(Tessal::Dicom::parseDate(study.patient.birthDate)))
            .bindValue(QStringLiteral(":PATIENT_AGE"), columnValue(study.study.patientAge, Columns::patientAge, source))
            .bindValue(QStringLiteral(":STUDY_DATE"), columnValue(study.study.date, Columns::studyDate, source))
            .bindValue(QStringLiteral(":STUDY_TIME"), columnValue(study.study.time, Columns::studyTime, source))
            .bindValue(QStringLiteral(":STUDY_DATETIME"), nullableDateTime(studyDateTime(study.study)))
            .bindValue(QStringLiteral(":STUDY_DESCRIPTION"),
                       columnValue(study.study.description, Columns::studyDescription, source))
            .bindValue(QStringLiteral(":STUDY_DESCRIPTION_UPPER_CASE"),
                       upperCaseColumnValue(study.study.description, Columns::studyDescription))
            .bindValue(QStringLiteral(":STUDY_ACCESSION_NUMBER"),
                       columnValue(study.study.accessionNumber, Columns::accessionNumber, source))
            .bindValue(QStringLiteral(":STUDY_ACCESSION_NUMBER_UPPER_CASE"),
                       upperCaseColumnValue(study.study.accessionNumber, Columns::accessionNumber))
            .bindValue(QStringLiteral(":STUDY_MODALITIES"),
                       listColumnValue(study.modalities, Columns::seriesModality, Columns::studyModalities, source))
            .bindValue(QStringLiteral(":STUDY_REGIONS"),
                       listColumnValue(study.regions, Columns::seriesRegion, Columns::studyRegions, source))
            .bindValue(QStringLiteral(":SERIES_COUNT"), study.seriesCount)
            .bindValue(QStringLiteral(":OBJECT_COUNT"), study.objectCount)
            .bindValue(QStringLiteral(":IMAGE_COUNT"), study.imageCount)
            .bindValue(QStringLiteral(":IMPORT_DATETIME"), nullableDateTime(study.importDateTime))
            .bindValue(QStringLiteral(":USER_ID"), userId)
            .bindValue(QStringLiteral(":STORAGE_FOLDER"), storageFolder)
            .exec();
    // Insert failures return the query's own error through Errors::fromQuery, not the generic
    // database error.
    if (!done) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to insert study: %1, error: %2")
                               .arg(study.studyUid, query.lastError().text()));
        return Result::internalError(Errors::fromQuery(query));
    }
    // The new row id is written only when id is given.
    if (id)
        *id = query.lastInsertId().toInt();
    return Result();
}

Result findStudy(QSqlDatabase &db, int userId, const QString &studyUid, StudyRecord *study, StudyLocation *location,
                 int *maxSeriesNumber)
{
    // The join with group by yields no row for a study without series, so that case returns not
    // found. Series numbers 1, 3 and 7 give 7, and a study whose series all lack a number gives 0
    // through toInt.
    const QString statement =
        maxSeriesNumber
            ? QStringLiteral("select st.ID, st.STORAGE_FOLDER, %1, max(sr.SERIES_NUMBER) as MAX_SERIES_NUMBER "
                             "from DICOM_STUDY st join DICOM_SERIES sr on st.ID = sr.STUDY_ID "
                             "where st.USER_ID=:user and st.STUDY_UID=:studyUid "
                             "group by st.ID, st.STORAGE_FOLDER, %1")
                  .arg(studyColumns)
            : QStringLiteral("select st.ID, st.STORAGE_FOLDER, %1 from DICOM_STUDY st "
                             "where st.USER_ID=:user and st.STUDY_UID=:studyUid")
                  .arg(studyColumns);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const bool done = SqlQuery::prepare(query, statement)
                          .bindValue(QStringLiteral(":user"), userId)
                          .bindValue(QStringLiteral(":studyUid"), studyUid)
                          .exec();
    if (!done) {
        WriteTransaction::logFailure(query, query.lastError().text());
        return Result::internalError(Errors::databaseError());
    }
    // The filters select at most one row, which fills every output that was given.
    if (!query.next())
        return Result::notFound(studyNotFoundError());
    const QSqlRecord record = query.record();
    if (study)
        *study = StudyRecord::fromSqlRecord(record);
    if (location) {
        location->id = record.value(QStringLiteral("ID")).toInt();
        location->storageFolder = record.value(QStringLiteral("STORAGE_FOLDER")).toString();
    }
    if (maxSeriesNumber)
        *maxSeriesNumber = record.value(QStringLiteral("MAX_SERIES_NUMBER")).toInt();
    return Result();
}

// The same lookup as findStudy, but on a connection it opens itself; an invalid connection is an
// error.
Result findUserStudy(int userId, const QString &studyUid, StudyRecord *study, StudyLocation *location,
                     int *maxSeriesNumber)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    if (!db.isValid())
        return Result::internalError(Errors::databaseError());
    return findStudy(db, userId, studyUid, study, location, maxSeriesNumber);
}

Result updateStudyCounters(QSqlDatabase &db, const QString &studyUid, int userId, int seriesDelta, int objectDelta,
                           int imageDelta, const QString &sopInstanceUid)
{
    QSqlQuery series(db);
    series.setForwardOnly(true);
    if (!SqlQuery::prepare(series, QStringLiteral("select SERIES_MODALITY, SERIES_REGION from DICOM_SERIES sr "
                                                  "join DICOM_STUDY st on sr.STUDY_ID = st.ID "
                                                  "where st.USER_ID=:USER_ID and st.STUDY_UID=:STUDY_UID"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":STUDY_UID"), studyUid)
             .exec()) {
        WriteTransaction::logFailure(series, QStringLiteral("failed to select user %1 study %2, error: %3")
                               .arg(QString::number(userId), studyUid, series.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    // Empty modalities and regions are left out, and the sets collapse repeats across series.
    std::set<QString> modalities;
    std::set<QString> regions;
    while (series.next()) {
        const QString modality = series.value(0).toString();
        const QString region = series.value(1).toString();
        if (!modality.isEmpty())
            modalities.insert(modality);
        if (!region.isEmpty())
            regions.insert(region);
    }

    // Deltas are added to the stored counts, so negative deltas subtract them. The lists are
    // replaced outright by the rebuilt ones. No matching study row means no row changes, which
    // still counts as success.
    QSqlQuery update(db);
    if (!SqlQuery::prepare(update, QStringLiteral("update DICOM_STUDY set SERIES_COUNT = SERIES_COUNT + :SERIES_COUNT, "
                                                  "OBJECT_COUNT = OBJECT_COUNT + :OBJECT_COUNT, "
                                                  "IMAGE_COUNT = IMAGE_COUNT + :IMAGE_COUNT, "
                                                  "STUDY_MODALITIES = :STUDY_MODALITIES, STUDY_REGIONS = :STUDY_REGIONS "
                                                  "where USER_ID=:USER_ID and STUDY_UID=:STUDY_UID"))
             .bindValue(QStringLiteral(":SERIES_COUNT"), seriesDelta)
             .bindValue(QStringLiteral(":OBJECT_COUNT"), objectDelta)
             .bindValue(QStringLiteral(":IMAGE_COUNT"), imageDelta)
             .bindValue(QStringLiteral(":STUDY_MODALITIES"),
                        listColumnValue(distinctValues(modalities), Columns::seriesModality, Columns::studyModalities,
                                        sopInstanceUid))
             .bindValue(QStringLiteral(":STUDY_REGIONS"),
                        listColumnValue(distinctValues(regions), Columns::seriesRegion, Columns::studyRegions,
                                        sopInstanceUid))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":STUDY_UID"), studyUid)
             .exec()) {
        WriteTransaction::logFailure(
            update, QStringLiteral("failed to execute sql statement to update study: %1").arg(update.lastError().text()));
        return Result::internalError(Errors::fromQuery(update));
    }
    return Result();
}

// A study that does not exist deletes nothing and still returns success.
Result removeStudy(QSqlDatabase &db, int userId, const QString &studyUid)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("delete from DICOM_STUDY where STUDY_UID=:STUDY_UID and USER_ID=:USER_ID"))
             .bindValue(QStringLiteral(":STUDY_UID"), studyUid)
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql statement to remove user %1 study %2: %3")
                               .arg(QString::number(userId), studyUid, query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    return Result();
}

} // namespace Nimbra::Storage::Database
