/*
 * Reads, writes and removes series rows together with their per-SOP-class and per-object-type
 * count rows, and rebuilds DicomSeries objects with their stored objects and frame display data.
 * Each function taking a QSqlDatabase runs its statements on the caller's connection and returns
 * at the first failing statement, without undoing the ones already run there. The overloads
 * without a connection open one of their own through onOwnConnection for the length of the call.
 * Writers store the series row first and then its count rows, because the count rows need the new
 * or given series ID. Loaders return notFound when the query yields no rows.
 */
#include "StorageDatabase/SeriesTable.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/SqlText.h"
#include "Database/WriteTransaction.h"
#include "Log/Log.h"
#include "StorageDatabase/StorageColumns.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageDatabase/TextColumns.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageModel/DicomSeries.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>

namespace Nimbra::Storage {

SeriesRecord seriesRecordFromSql(const QSqlRecord &row)
{
    // Only the row columns are read here; sopClassCounts and objectTypeCounts stay empty and are
    // filled by studySeriesRecords.
    SeriesRecord record;
    record.seriesUid = row.value("SERIES_UID").toString();
    // Checked for null first, so a series stored without a number reads back as a null QString,
    // which seriesNumberValue turns into NULL again on the next write.
    record.info.number = row.value("SERIES_NUMBER").isNull() ? QString() : row.value("SERIES_NUMBER").toString();
    record.info.date = row.value("SERIES_DATE").toString();
    record.info.time = row.value("SERIES_TIME").toString();
    record.info.modality = row.value("SERIES_MODALITY").toString();
    record.info.bodyPart = row.value("SERIES_REGION").toString();
    record.info.description = row.value("SERIES_DESCRIPTION").toString();
    record.frameOfReferenceUid = row.value("FRAME_OF_REFERENCE_UID").toString();
    record.objectCount = row.value("OBJECT_COUNT").toInt();
    record.imageCount = row.value("IMAGE_COUNT").toInt();
    record.volumeCount = row.value("VOLUME_COUNT").toInt();
    record.thumbnail = row.value("THUMBNAIL").toByteArray();
    // A series read from the database counts all of its stored objects as its loaded total.
    record.loadingState.storedTotal = record.objectCount;
    return record;
}

} // namespace Nimbra::Storage

namespace Nimbra::Storage::Database {

namespace {

// Used both as a select list and as the group by list in findSeriesRecord, so it must name only
// DICOM_SERIES columns under the alias sr.
const QString seriesColumns = QLatin1String(seriesColumnList);

// An empty text gives a null Int, so the column is stored as NULL. Other text is trimmed and read
// as base 10: " 12 " gives 12, while "12a" or "1.5" give 0 instead of NULL.
QVariant seriesNumberValue(const QString &text)
{
    if (text.isEmpty())
        return QVariant(QVariant::Int);
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? number : 0;
}

// The object whose values the series row takes: the first one added.
QString firstObjectUid(const DicomSeries &series)
{
    // The list is taken as it stands; a series without objects gives an empty UID.
    const auto objects = series.objectList();
    return objects.isEmpty() ? QString() : objects.first()->uid();
}

// The record's row values, bound by the column's own name; sopInstanceUid
// names the object they came from in the warnings of cut values.
void bindSeriesRow(SqlQuery &query, const SeriesRecord &record, const QString &sopInstanceUid)
{
    const QString &source = sopInstanceUid;
    // Only the columns shared by insert and update are bound here; SERIES_ID, STUDY_ID, SERIES_UID
    // and USER_ID are bound by the caller. Text columns pass through columnValue or uidColumnValue
    // with their column definition, while the counts and the thumbnail go in unchanged.
    // SERIES_DATETIME is the date and time joined by dicomDateTime and passed through
    // nullableDateTime.
    query.bindValue(QStringLiteral(":SERIES_NUMBER"), seriesNumberValue(record.info.number))
        .bindValue(QStringLiteral(":SERIES_DATETIME"), nullableDateTime(dicomDateTime(record.info.date, record.info.time)))
        .bindValue(QStringLiteral(":SERIES_DATE"), columnValue(record.info.date, Columns::seriesDate, source))
        .bindValue(QStringLiteral(":SERIES_TIME"), columnValue(record.info.time, Columns::seriesTime, source))
        .bindValue(QStringLiteral(":SERIES_MODALITY"),
                   columnValue(record.info.modality, Columns::seriesModality, source))
        .bindValue(QStringLiteral(":SERIES_REGION"), columnValue(record.info.bodyPart, Columns::seriesRegion, source))
        .bindValue(QStringLiteral(":SERIES_DESCRIPTION"),
                   columnValue(record.info.description, Columns::seriesDescription, source))
        .bindValue(QStringLiteral(":OBJECT_COUNT"), record.objectCount)
        .bindValue(QStringLiteral(":IMAGE_COUNT"), record.imageCount)
        .bindValue(QStringLiteral(":VOLUME_COUNT"), record.volumeCount)
        .bindValue(QStringLiteral(":THUMBNAIL"), record.thumbnail)
        .bindValue(QStringLiteral(":FRAME_OF_REFERENCE_UID"),
                   uidColumnValue(record.frameOfReferenceUid, Columns::frameOfReferenceUid, source));
}

// One prepared statement over every pair; the first failing row fails the
// whole list, so that no count row goes missing behind a success.
template <typename Key>
bool writeCountRows(QSqlDatabase &db, int seriesId, const QString &seriesUid,
                    const QVector<QPair<Key, int>> &counts, const QString &statement, const QString &keyBind,
                    const std::function<QString(const Key &)> &keyText, const QString &prepareMessage,
                    const QString &rowMessage)
{
    // The statement is prepared once and rebound for each pair. keyText gives the bound text of a
    // key and is used again in the failure message. prepareMessage takes the driver error as %1;
    // rowMessage takes the series UID, the key text and the error. An empty list prepares the
    // statement and returns true without writing.
    QSqlQuery query(db);
    SqlQuery rows = SqlQuery::prepare(query, statement);
    if (rows.failed()) {
        Tessal::Log::error(prepareMessage.arg(query.lastError().text()));
        return false;
    }
    // Rows already written stay on the connection when a later one fails.
    for (const QPair<Key, int> &count : counts) {
        const bool written = rows.bindValue(QStringLiteral(":SERIES_ID"), seriesId)
                                 .bindValue(keyBind, keyText(count.first))
                                 .bindValue(QStringLiteral(":OBJECT_COUNT"), count.second)
                                 .exec();
        if (!written) {
            WriteTransaction::logFailure(query, rowMessage.arg(seriesUid, keyText(count.first), query.lastError().text()));
            return false;
        }
    }
    return true;
}

// Adapter so SOP class keys fit the keyText parameter of writeCountRows; the UID is bound as it
// is.
QString sopClassText(const QString &uid)
{
    return uid;
}

// Adapter turning an ObjectType key into the text stored in OBJECT_TYPE.
QString objectTypeText(const ObjectType &type)
{
    return objectTypeToString(type);
}

// The connection object lives only while operation runs, so the QSqlDatabase handed over must not
// be kept past the call.
template <typename Operation>
Result onOwnConnection(Operation &&operation)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    return operation(db);
}

} // namespace

// A stored object rebuilt from its row; images get their frames preset.
std::shared_ptr<Tessal::Dicom::Object> storedObjectFromRow(const QSqlQuery &row, const QString &path, bool presetFrames)
{
    // The row must carry object_uid, SOP_CLASS_UID, INSTANCE_NUMBER and OBJECT_TYPE;
    // SUB_OBJECT_COUNT is read only for an image with presetFrames. A null INSTANCE_NUMBER becomes
    // an empty string.
    const QString uid = row.value("object_uid").toString();
    const QString sopClass = row.value("SOP_CLASS_UID").toString();
    const QString instanceNumber = row.value("INSTANCE_NUMBER").isNull() ? QString()
                                                                          : row.value("INSTANCE_NUMBER").toString();
    const ObjectType type = objectTypeFromString(row.value("OBJECT_TYPE").toString());
    const ObjectState stored(ObjectState::Stored);
    // With presetFrames an image is built from the row alone, with SUB_OBJECT_COUNT as its frame
    // count. Every other object, and every image without presetFrames, is created from the file at
    // path.
    if (presetFrames && type == ObjectType::Image)
        return DicomImageObject::createStored(uid, sopClass, stored, instanceNumber,
                                              row.value("SUB_OBJECT_COUNT").toInt(), path);
    ObjectCreateOptions options;
    // Only the EditableReport type sets the editable report option; every other type is created
    // with default options.
    options.editableReport = type == ObjectType::EditableReport;
    auto object = createDicomObjectFromFile(path, uid, sopClass, stored, options);
    // The instance number from the row is applied after creation, so it wins over the one the file
    // creation sets.
    object->updateInstanceNumber(instanceNumber);
    return object;
}

// Adds one DICOM_SERIES_SOP_CLASS row per SOP class of a series.
bool insertSeriesSopClasses(QSqlDatabase &db, int seriesId, const QString &seriesUid, const SopClassCounts &counts)
{
    return writeCountRows<QString>(
        db, seriesId, seriesUid, counts,
        QStringLiteral("insert into DICOM_SERIES_SOP_CLASS(SERIES_ID, SOP_CLASS_UID, OBJECT_COUNT) "
                       "values(:SERIES_ID, :SOP_CLASS, :OBJECT_COUNT)"),
        QStringLiteral(":SOP_CLASS"), sopClassText,
        QStringLiteral("failed to prepare sql statement to insert series sop classes: %1"),
        QStringLiteral("failed to insert series: %1 sop class %2, error: %3"));
}

// Rewrites the count of SOP class rows that already exist. A pair with no matching row changes
// nothing and still counts as written, since the update then touches zero rows.
bool updateSeriesSopClasses(QSqlDatabase &db, int seriesId, const QString &seriesUid, const SopClassCounts &counts)
{
    return writeCountRows<QString>(
        db, seriesId, seriesUid, counts,
        QStringLiteral("update DICOM_SERIES_SOP_CLASS set OBJECT_COUNT = :OBJECT_COUNT "
                       "where SERIES_ID = :SERIES_ID and SOP_CLASS_UID = :SOP_CLASS"),
        QStringLiteral(":SOP_CLASS"), sopClassText,
        QStringLiteral("failed to prepare sql statement to update series sop classes: %1"),
        QStringLiteral("failed to update series: %1 sop class %2, error: %3"));
}

// Adds one DICOM_SERIES_OBJECT_TYPE row per object type of a series.
bool insertSeriesObjectTypes(QSqlDatabase &db, int seriesId, const QString &seriesUid, const ObjectTypeCounts &counts)
{
    return writeCountRows<ObjectType>(
        db, seriesId, seriesUid, counts,
        QStringLiteral("insert into DICOM_SERIES_OBJECT_TYPE(SERIES_ID, OBJECT_TYPE, OBJECT_COUNT) "
                       "values(:SERIES_ID, :OBJECT_TYPE, :OBJECT_COUNT)"),
        QStringLiteral(":OBJECT_TYPE"), objectTypeText,
        QStringLiteral("failed to prepare sql statement to insert series object types: %1"),
        QStringLiteral("failed to insert series: %1 object type %2, error: %3"));
}

// Rewrites the count of object type rows that already exist; as with SOP classes, a pair without a
// row is passed over silently.
bool updateSeriesObjectTypes(QSqlDatabase &db, int seriesId, const QString &seriesUid, const ObjectTypeCounts &counts)
{
    return writeCountRows<ObjectType>(
        db, seriesId, seriesUid, counts,
        QStringLiteral("update DICOM_SERIES_OBJECT_TYPE set OBJECT_COUNT = :OBJECT_COUNT "
                       "where SERIES_ID = :SERIES_ID and OBJECT_TYPE = :OBJECT_TYPE"),
        QStringLiteral(":OBJECT_TYPE"), objectTypeText,
        QStringLiteral("failed to prepare sql statement to update series object type: %1"),
        QStringLiteral("failed to update series: %1 object type %2, error: %3"));
}

Result insertSeries(QSqlDatabase &db, const DicomSeries &series, int userId, int studyId, int *seriesId)
{
    // seriesRecord supplies both the row values and the count lists written below.
    const SeriesRecord record = series.seriesRecord();
    QSqlQuery query(db);
    SqlQuery statement = SqlQuery::prepare(
        query, QStringLiteral("insert into DICOM_SERIES(STUDY_ID,SERIES_UID,SERIES_NUMBER,SERIES_DATETIME,"
                              "SERIES_DATE,SERIES_TIME,SERIES_MODALITY,SERIES_REGION,SERIES_DESCRIPTION,"
                              "FRAME_OF_REFERENCE_UID,OBJECT_COUNT,IMAGE_COUNT,VOLUME_COUNT,THUMBNAIL,USER_ID)"
                              "values(:STUDY_ID,:SERIES_UID,:SERIES_NUMBER,:SERIES_DATETIME,:SERIES_DATE,"
                              ":SERIES_TIME,:SERIES_MODALITY,:SERIES_REGION,:SERIES_DESCRIPTION,"
                              ":FRAME_OF_REFERENCE_UID,:OBJECT_COUNT,:IMAGE_COUNT,:VOLUME_COUNT,:THUMBNAIL,"
                              ":USER_ID)"));
    if (statement.failed()) {
        Tessal::Log::error(QStringLiteral("failed to prepare sql statement to insert series: %1")
                               .arg(query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    statement.bindValue(QStringLiteral(":STUDY_ID"), studyId)
        .bindValue(QStringLiteral(":SERIES_UID"), record.seriesUid)
        .bindValue(QStringLiteral(":USER_ID"), userId);
    // The first added object names the source in the warnings of values that columnValue cuts.
    bindSeriesRow(statement, record, firstObjectUid(series));
    if (!statement.exec()) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to insert series: %1, error: %2")
                               .arg(record.seriesUid, query.lastError().text()));
        // A failing insert reports the query's own error, while failing count rows below report
        // only a generic database error.
        return Result::internalError(Errors::fromQuery(query));
    }
    // The new ID is handed out before the count rows are written, so seriesId is set even when
    // they then fail.
    const int id = query.lastInsertId().toInt();
    if (seriesId)
        *seriesId = id;
    // Short-circuit order: object type rows are written only after all SOP class rows succeed.
    if (!insertSeriesSopClasses(db, id, record.seriesUid, record.sopClassCounts)
        || !insertSeriesObjectTypes(db, id, record.seriesUid, record.objectTypeCounts))
        return Result::internalError(Errors::databaseError());
    return Result::created();
}

Result updateSeries(QSqlDatabase &db, int seriesId, const DicomSeries &series, const SopClassCounts &newSopClasses,
                    const SopClassCounts &changedSopClasses, const ObjectTypeCounts &newObjectTypes,
                    const ObjectTypeCounts &changedObjectTypes)
{
    // seriesCounts supplies the row values, including seriesUid, which is used in the failure
    // messages.
    const SeriesRecord record = series.seriesCounts();
    QSqlQuery query(db);
    SqlQuery statement = SqlQuery::prepare(
        query, QStringLiteral("update DICOM_SERIES set SERIES_NUMBER=:SERIES_NUMBER,SERIES_DATETIME=:SERIES_DATETIME,"
                              "SERIES_DATE=:SERIES_DATE,SERIES_TIME=:SERIES_TIME,SERIES_MODALITY=:SERIES_MODALITY,"
                              "SERIES_REGION=:SERIES_REGION,SERIES_DESCRIPTION=:SERIES_DESCRIPTION,"
                              "FRAME_OF_REFERENCE_UID=:FRAME_OF_REFERENCE_UID,OBJECT_COUNT=:OBJECT_COUNT,"
                              "IMAGE_COUNT=:IMAGE_COUNT,VOLUME_COUNT=:VOLUME_COUNT,THUMBNAIL=:THUMBNAIL "
                              "where ID=:SERIES_ID"));
    if (statement.failed()) {
        Tessal::Log::error(QStringLiteral("failed to prepare sql statement to update series: %1")
                               .arg(query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    statement.bindValue(QStringLiteral(":SERIES_ID"), seriesId);
    bindSeriesRow(statement, record, firstObjectUid(series));
    if (!statement.exec()) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to update series: %1, error: %2")
                               .arg(record.seriesUid, query.lastError().text()));
        return Result::internalError(Errors::fromQuery(query));
    }
    const QString &uid = record.seriesUid;
    // Empty lists are skipped without preparing a statement. The order is new SOP classes, changed
    // SOP classes, new object types, changed object types, and the first failure stops the rest.
    // Pairs whose counts are unchanged need not be passed, since rows are only added or rewritten
    // here.
    if ((!newSopClasses.isEmpty() && !insertSeriesSopClasses(db, seriesId, uid, newSopClasses))
        || (!changedSopClasses.isEmpty() && !updateSeriesSopClasses(db, seriesId, uid, changedSopClasses))
        || (!newObjectTypes.isEmpty() && !insertSeriesObjectTypes(db, seriesId, uid, newObjectTypes))
        || (!changedObjectTypes.isEmpty() && !updateSeriesObjectTypes(db, seriesId, uid, changedObjectTypes)))
        return Result::internalError(Errors::databaseError());
    // An update also answers created, as insertSeries does.
    return Result::created();
}

Result removeSeries(QSqlDatabase &db, int userId, const QString &studyUid, const QString &seriesUid,
                    bool *studyRemoved)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The series is looked up by user and UID, and its study UID and series count come with it so
    // both can be checked before anything is deleted.
    if (!SqlQuery::prepare(query, QStringLiteral("select sr.ID, sr.OBJECT_COUNT, sr.IMAGE_COUNT, st.STUDY_UID, "
                                                 "st.SERIES_COUNT from DICOM_SERIES sr join DICOM_STUDY st on "
                                                 "sr.STUDY_ID = st.ID where sr.USER_ID=:USER_ID and "
                                                 "sr.SERIES_UID=:SERIES_UID"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":SERIES_UID"), seriesUid)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to select user %1 series %2 before removing, error: %3")
                               .arg(userId)
                               .arg(seriesUid, query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    if (!query.next())
        return Result::notFound("series not found");
    const int id = query.value(0).toInt();
    const int objects = query.value(1).toInt();
    const int images = query.value(2).toInt();
    const QString storedStudyUid = query.value(3).toString();
    const int seriesCount = query.value(4).toInt();
    // Releases the forward-only result before the other statements run on the same connection.
    query.finish();
    // A series that exists under another study is rejected with badRequest and nothing is removed.
    if (storedStudyUid != studyUid) {
        Tessal::Log::error(
            QStringLiteral("invalid series %1 study uid: %2 instead of %3").arg(seriesUid, storedStudyUid, studyUid));
        return Result::badRequest("invalid study uid");
    }
    QSqlQuery remove(db);
    if (!SqlQuery::prepare(remove, QStringLiteral("delete from DICOM_SERIES where ID=:ID"))
             .bindValue(QStringLiteral(":ID"), id)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to remove user %1 series %2, error: %3")
                               .arg(userId)
                               .arg(seriesUid, remove.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    // A study whose series count is 1 has just lost its last series and is removed whole.
    // Otherwise its counters drop by one series plus this series' objects and images: a series of
    // 10 objects and 8 images in a study of 3 series calls updateStudyCounters with -1, -10 and
    // -8.
    const bool last = seriesCount == 1;
    // Set as soon as the delete succeeds, so it holds even when the study update that follows
    // fails.
    if (studyRemoved)
        *studyRemoved = last;
    const Result result = last ? removeStudy(db, userId, studyUid)
                               : updateStudyCounters(db, studyUid, userId, -1, -objects, -images);
    // On success the result is a plain Result, not the one from the study call.
    return result.isError() ? result : Result();
}

Result loadSeriesWithImages(QSqlDatabase &db, int userId, const QString &seriesUid,
                            std::shared_ptr<DicomSeries> &series)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The left join keeps objects that have no image rows, with a null DATA. Ordering by instance
    // number, then object ID, then frame keeps all rows of one object next to each other, which
    // the UID change check below depends on.
    if (!SqlQuery::prepare(query, QStringLiteral("select s.STORAGE_FOLDER as study_folder, sr.ID as SERIES_ID, "
                                                 "o.INSTANCE_UID as object_uid, o.SOP_CLASS_UID, o.INSTANCE_NUMBER, "
                                                 "o.OBJECT_TYPE, o.SUB_OBJECT_COUNT, i.FRAME_NUMBER, i.DATA from "
                                                 "DICOM_OBJECT o left join DICOM_IMAGE i on o.ID = i.OBJECT_ID join "
                                                 "DICOM_SERIES sr on o.SERIES_ID = sr.ID join DICOM_STUDY s on "
                                                 "sr.STUDY_ID = s.ID where sr.USER_ID=:USER_ID and "
                                                 "sr.SERIES_UID=:SERIES_UID order by o.INSTANCE_NUMBER, o.ID, "
                                                 "i.FRAME_NUMBER"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":SERIES_UID"), seriesUid)
             .exec()) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to execute sql statement to get series with images: %1")
                               .arg(query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    std::shared_ptr<DicomImageObject> current;
    QString currentUid;
    while (query.next()) {
        // A series is made from the first row only when the caller passed none; a series passed in
        // has the objects added to it.
        if (!series)
            series = DicomSeries::create(seriesUid, query.value("SERIES_ID").toInt());
        const QString uid = query.value("object_uid").toString();
        // A new UID starts the next object. Its file path comes from the study folder, the series
        // UID and the object UID.
        if (uid != currentUid) {
            currentUid = uid;
            const QString path =
                absoluteStoragePath(relativeObjectPath(query.value("study_folder").toString(), seriesUid, uid));
            const auto object = storedObjectFromRow(query, path, true);
            // Null for objects that are not DicomImageObject, so their rows add no frame data.
            current = std::dynamic_pointer_cast<DicomImageObject>(object);
            series->addObject(object);
        }
        // Rows without DATA, from objects with no image rows, set no frame.
        if (current && !query.value("DATA").isNull())
            current->setFrameDisplayData(
                query.value("FRAME_NUMBER").toInt(),
                ImageDisplayMetaData::fromJson(QJsonDocument::fromJson(query.value("DATA").toString().toUtf8()).object()));
    }
    // Only reached without rows when no series was passed in; a series passed in with no rows
    // still ends in success and is marked complete.
    if (!series)
        return Result::notFound("series not found");
    series->markComplete();
    return Result();
}

// Same load on a connection opened for this call.
Result loadSeriesWithImages(int userId, const QString &seriesUid, std::shared_ptr<DicomSeries> &series)
{
    return onOwnConnection([&](QSqlDatabase &db) { return loadSeriesWithImages(db, userId, seriesUid, series); });
}

Result loadSeriesFrameData(int userId, DicomSeries &series)
{
    // Frame data goes only to objects the series already holds, such as those from
    // loadSeriesObjects; no objects are created here.
    return onOwnConnection([&](QSqlDatabase &db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // The inner join skips objects without image rows, and the ordering keeps each object's
        // frames together, grouped by UID below.
        if (!SqlQuery::prepare(query, QStringLiteral("select sr.ID as SERIES_ID, o.INSTANCE_UID as object_uid, "
                                                     "o.SUB_OBJECT_COUNT, i.FRAME_NUMBER, i.DATA from DICOM_OBJECT o "
                                                     "join DICOM_IMAGE i on o.id = i.object_id join DICOM_SERIES sr on "
                                                     "o.SERIES_ID = sr.ID where sr.USER_ID=:USER_ID and "
                                                     "sr.SERIES_UID=:SERIES_UID order by o.INSTANCE_NUMBER, o.ID, "
                                                     "i.FRAME_NUMBER"))
                 .bindValue(QStringLiteral(":USER_ID"), userId)
                 .bindValue(QStringLiteral(":SERIES_UID"), series.uid())
                 .exec()) {
            Tessal::Log::error(QStringLiteral("failed to execute sql statement to get series with images: %1")
                                   .arg(query.lastError().text()));
            return Result::internalError(Errors::databaseError());
        }
        bool any = false;
        QString groupUid;
        QVector<ImageDisplayMetaData> frames;
        // Hands a finished group to the image object with that UID. It is skipped when the series
        // has no such object, when the object is not an image, or when the frame count was 0.
        const auto endGroup = [&] {
            if (frames.isEmpty())
                return;
            if (const auto image = std::dynamic_pointer_cast<DicomImageObject>(series.object(groupUid)))
                image->setFramesDisplayData(frames);
        };
        while (query.next()) {
            any = true;
            const QString uid = query.value("object_uid").toString();
            if (uid != groupUid) {
                endGroup();
                groupUid = uid;
                // The vector is sized by SUB_OBJECT_COUNT, with a negative count clamped to 0.
                // Frames without a row keep default values: a count of 3 with rows for frames 0
                // and 2 leaves index 1 default.
                frames = QVector<ImageDisplayMetaData>(std::max(query.value("SUB_OBJECT_COUNT").toInt(), 0));
            }
            const int frame = query.value("FRAME_NUMBER").toInt();
            // Frame numbers outside the vector are dropped.
            if (frame >= 0 && frame < frames.size())
                frames[frame] = ImageDisplayMetaData::fromJson(
                    QJsonDocument::fromJson(query.value("DATA").toString().toUtf8()).object());
        }
        // Flushes the last group, which no UID change follows.
        endGroup();
        // notFound means no image rows, even when the series itself exists.
        return any ? Result() : Result::notFound("series not found");
    });
}

Result loadSeriesObjects(QSqlDatabase &db, int userId, const QString &seriesUid, std::shared_ptr<DicomSeries> &series)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // First finds the study folder and series ID, which readSeriesObjects needs to build the
    // object paths.
    if (!SqlQuery::prepare(query, QStringLiteral("select st.STORAGE_FOLDER as STORAGE_FOLDER, sr.ID as SERIES_ID "
                                                 "from DICOM_STUDY st join DICOM_SERIES sr on st.ID = sr.STUDY_ID "
                                                 "where sr.USER_ID = :USER and sr.SERIES_UID = :SERIES_UID "))
             .bindValue(QStringLiteral(":USER"), userId)
             .bindValue(QStringLiteral(":SERIES_UID"), seriesUid)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql statement to get study for serie %1 objects: %2")
                               .arg(seriesUid, query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    if (!query.next())
        return Result::notFound("no studies objects found");
    const QString folder = query.value("STORAGE_FOLDER").toString();
    // The caller's pointer is replaced by a new series before the objects are read, so it holds
    // this empty series when readSeriesObjects then fails.
    series = DicomSeries::create(seriesUid, query.value("SERIES_ID").toInt());
    // Frees the result before readSeriesObjects runs its own query on the same connection.
    query.finish();
    const Result result = readSeriesObjects(db, userId, seriesUid, folder, *series);
    if (result.isError())
        return result;
    // Marked complete only when every object was read.
    series->markComplete();
    return Result();
}

// Same load on a connection opened for this call.
Result loadSeriesObjects(int userId, const QString &seriesUid, std::shared_ptr<DicomSeries> &series)
{
    return onOwnConnection([&](QSqlDatabase &db) { return loadSeriesObjects(db, userId, seriesUid, series); });
}

Result readSeriesObjects(QSqlDatabase &db, int userId, const QString &seriesUid, const QString &studyFolder,
                         DicomSeries &series)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Objects come in insertion order, by ID. Each is built from its file, since frames are not
    // preset here.
    if (!SqlQuery::prepare(query, QStringLiteral("select o.INSTANCE_UID as object_uid, o.SOP_CLASS_UID, "
                                                 "o.INSTANCE_NUMBER, o.OBJECT_TYPE, o.SUB_OBJECT_COUNT from "
                                                 "DICOM_OBJECT o join DICOM_SERIES sr on o.SERIES_ID = sr.ID where "
                                                 "sr.USER_ID = :USER and sr.SERIES_UID = :SERIES_UID order by o.ID"))
             .bindValue(QStringLiteral(":USER"), userId)
             .bindValue(QStringLiteral(":SERIES_UID"), seriesUid)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql statement to get series %1 objects: %2")
                               .arg(seriesUid, query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    bool any = false;
    while (query.next()) {
        any = true;
        const QString path =
            absoluteStoragePath(relativeObjectPath(studyFolder, seriesUid, query.value("object_uid").toString()));
        // Merged rather than added, so the series may already hold some of these objects.
        series.mergeObject(storedObjectFromRow(query, path, false));
    }
    // A series with no object rows gives notFound.
    return any ? Result() : Result::notFound("no series objects found");
}

Result seriesFiles(QSqlDatabase &db, int userId, const QString &seriesUid, QStringList *files)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // A negative userId leaves out the user filter, so the series UID is matched across all users.
    // The :user placeholder is present, and bound, only when userId is 0 or more.
    SqlQuery statement = SqlQuery::prepare(
        query, QStringLiteral("select o.INSTANCE_UID as object_uid, s.STORAGE_FOLDER as study_folder from "
                              "DICOM_OBJECT o join DICOM_SERIES sr on o.SERIES_ID = sr.ID join DICOM_STUDY s on "
                              "sr.STUDY_ID = s.ID where %1sr.SERIES_UID = :uid order by o.ID")
                   .arg(userId >= 0 ? QStringLiteral("sr.USER_ID = :user and ") : QString()));
    if (statement.failed()) {
        Tessal::Log::error(QStringLiteral("failed to prepare sql statement to get series files: %1")
                               .arg(query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    if (userId >= 0)
        statement.bindValue(QStringLiteral(":user"), userId);
    if (!statement.bindValue(QStringLiteral(":uid"), seriesUid).exec()) {
        Tessal::Log::error(QStringLiteral("failed to get series files, error: %1").arg(query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    // Paths are appended to whatever files already holds; a series without objects gives success
    // and adds nothing. files must not be null.
    while (query.next())
        files->append(absoluteStoragePath(
            relativeObjectPath(query.value("study_folder").toString(), seriesUid, query.value("object_uid").toString())));
    return Result();
}

Result findSeriesRecord(QSqlDatabase &db, int userId, const QString &seriesUid, SeriesRecord *record,
                        int *maxInstanceNumber)
{
    // Asking for the maximum instance number joins the objects and groups by every series column.
    // Because the join is inner, a series with no objects then gives notFound; without the pointer
    // the series row alone is read.
    const QString statement =
        maxInstanceNumber
            ? QStringLiteral("select %1, max(o.INSTANCE_NUMBER) as MAX_INSTANCE_NUMBER from DICOM_SERIES sr join "
                             "DICOM_OBJECT o on sr.ID = o.SERIES_ID where sr.USER_ID=:USER_ID and "
                             "sr.SERIES_UID=:SERIES_UID group by %1")
                  .arg(seriesColumns)
            : QStringLiteral("select %1 from DICOM_SERIES sr where sr.USER_ID=:USER_ID and sr.SERIES_UID=:SERIES_UID")
                  .arg(seriesColumns);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!SqlQuery::prepare(query, statement)
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":SERIES_UID"), seriesUid)
             .exec()) {
        Tessal::Log::error(query.lastError().text());
        return Result::internalError(Errors::databaseError());
    }
    if (!query.next())
        return Result::notFound("series not found");
    if (record)
        *record = seriesRecordFromSql(query.record());
    if (maxInstanceNumber)
        *maxInstanceNumber = query.value("MAX_INSTANCE_NUMBER").toInt();
    return Result();
}

Result findSeriesRecord(int userId, const QString &seriesUid, SeriesRecord *record, int *maxInstanceNumber)
{
    return onOwnConnection(
        [&](QSqlDatabase &db) { return findSeriesRecord(db, userId, seriesUid, record, maxInstanceNumber); });
}

Result seriesStudyUid(QSqlDatabase &db, int userId, const QString &seriesUid, QString *studyUid)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!SqlQuery::prepare(query, QStringLiteral("select s.STUDY_UID as STUDY_UID from DICOM_SERIES sr join "
                                                 "DICOM_STUDY s on sr.STUDY_ID = s.ID where sr.USER_ID=:USER_ID "
                                                 "and sr.SERIES_UID=:SERIES_UID "))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":SERIES_UID"), seriesUid)
             .exec()) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to execute sql statement to get series study uid: %1")
                               .arg(query.lastError().text()));
        return Result::internalError(Errors::databaseError());
    }
    if (!query.next())
        return Result::notFound("series not found");
    if (studyUid)
        *studyUid = query.value(0).toString();
    return Result();
}

Result studySeriesRecords(QSqlDatabase &db, int userId, const QString &studyUid, QVector<SeriesRecord> *records)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Each statement re-prepares the same query object, and binds the user and the study UID,
    // which all three statements share.
    auto run = [&](const QString &statement) {
        const bool done = SqlQuery::prepare(query, statement)
                              .bindValue(QStringLiteral(":user"), userId)
                              .bindValue(QStringLiteral(":uid"), studyUid)
                              .exec();
        if (!done)
            Tessal::Log::error(query.lastError().text());
        return done;
    };
    if (!run(QStringLiteral("select %1 from DICOM_SERIES sr join DICOM_STUDY s on sr.STUDY_ID = s.ID where "
                            "s.USER_ID=:user and s.STUDY_UID=:uid order by sr.SERIES_NUMBER, sr.ID")
                 .arg(seriesColumns)))
        return Result::internalError(Errors::databaseError());
    // Maps each series UID to its position in records. If a UID comes twice, the later record gets
    // the counts.
    QHash<QString, int> indexes;
    // Records are appended after any entries already in the vector, and notFound is returned only
    // when none were added here.
    const int first = records->size();
    while (query.next()) {
        indexes.insert(query.value("SERIES_UID").toString(), records->size());
        records->append(seriesRecordFromSql(query.record()));
    }
    if (records->size() == first)
        return Result::notFound("no series found");

    // Count rows are matched to their records by series UID. Rows for a UID not among the records
    // just read are skipped.
    if (!run(QStringLiteral("select sr.SERIES_UID, ssc.SOP_CLASS_UID, ssc.OBJECT_COUNT from DICOM_SERIES sr join "
                            "DICOM_STUDY s on sr.STUDY_ID = s.ID join DICOM_SERIES_SOP_CLASS ssc on "
                            "sr.ID = ssc.SERIES_ID where s.USER_ID=:user and s.STUDY_UID=:uid ")))
        return Result::internalError(Errors::databaseError());
    while (query.next()) {
        const auto index = indexes.constFind(query.value(0).toString());
        if (index != indexes.constEnd())
            (*records)[index.value()].sopClassCounts.append({query.value(1).toString(), query.value(2).toInt()});
    }
    if (!run(QStringLiteral("select sr.SERIES_UID, sot.OBJECT_TYPE, sot.OBJECT_COUNT from DICOM_SERIES sr join "
                            "DICOM_STUDY s on sr.STUDY_ID = s.ID join DICOM_SERIES_OBJECT_TYPE sot on "
                            "sr.ID = sot.SERIES_ID where s.USER_ID=:user and s.STUDY_UID=:uid ")))
        return Result::internalError(Errors::databaseError());
    while (query.next()) {
        const auto index = indexes.constFind(query.value(0).toString());
        if (index != indexes.constEnd())
            (*records)[index.value()].objectTypeCounts.append(
                {objectTypeFromString(query.value(1).toString()), query.value(2).toInt()});
    }
    return Result();
}

// Same read on a connection opened for this call.
Result studySeriesRecords(int userId, const QString &studyUid, QVector<SeriesRecord> *records)
{
    return onOwnConnection([&](QSqlDatabase &db) { return studySeriesRecords(db, userId, studyUid, records); });
}

} // namespace Nimbra::Storage::Database
