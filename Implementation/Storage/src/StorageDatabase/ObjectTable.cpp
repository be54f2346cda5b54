/*
 * Writes DICOM objects and their frames into the DICOM_OBJECT and DICOM_IMAGE tables and reads
 * them back per user. insertObject adds the object row and hands back its generated id, which
 * insertImage then takes once per frame. Each frame's DATA column holds the compact JSON from
 * storedImageData, cut down to fit the column. Both inserts run on the caller's database, while
 * findObjectFile opens a connection of its own and turns the stored folder and UIDs into an
 * absolute file path. seriesImageList returns each stored frame of a series with its JSON parsed
 * back.
 */
#include "StorageDatabase/ObjectTable.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"
#include "Dicom/Model/DicomObject.h"
#include "Log/Log.h"
#include "StorageDatabase/TextColumns.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObjectFactory.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace Nimbra::Storage {

namespace {

// DICOM_IMAGE.DATA is varchar(1024); PostgreSQL and MariaDB refuse more.
constexpr int maximumDataLength = 1024;

} // namespace

// Copies only the metadata, windows and value range from the full display metadata. Every other
// field keeps ImageDisplayMetaData's default and so is never stored.
ImageDisplayMetaData storedImageMetaData(const DicomImageObject &image, int frame)
{
    const ImageDisplayMetaData full = image.displayMetaData(frame);
    ImageDisplayMetaData stored;
    stored.imageMetaData = full.imageMetaData;
    stored.windows = full.windows;
    stored.valueRangeMinimum = full.valueRangeMinimum;
    stored.valueRangeMaximum = full.valueRangeMaximum;
    return stored;
}

// Returns the JSON whole when it is at most 1024 bytes. Otherwise it removes windows from the end
// one at a time, serializing again after each, until the data fits or no window is left. With no
// windows left the loop stops, whatever the size.
QByteArray storedImageData(const DicomImageObject &image, int frame)
{
    ImageDisplayMetaData stored = storedImageMetaData(image, frame);
    QByteArray data = QJsonDocument(stored.toJson(false, true)).toJson(QJsonDocument::Compact);
    if (data.size() <= maximumDataLength)
        return data;
    // Trailing windows are the least used; dropping them keeps the import.
    const int windows = stored.windows.size();
    while (data.size() > maximumDataLength && !stored.windows.isEmpty()) {
        stored.windows.removeLast();
        data = QJsonDocument(stored.toJson(false, true)).toJson(QJsonDocument::Compact);
    }
    // Reached only after shortening, since data that fits returned above.
    Tessal::Log::warning(QStringLiteral("image data of %1 shortened to %2 of %3 windows")
                             .arg(DicomImageUid(image.uid(), frame).toString())
                             .arg(stored.windows.size())
                             .arg(windows));
    return data;
}

} // namespace Nimbra::Storage

namespace Nimbra::Storage::Database {

// Checks the SOP Class UID's width before touching the database, then inserts one DICOM_OBJECT row
// on the caller's connection. objectId, when not null, receives the generated id that insertImage
// needs for each frame row.
Result insertObject(QSqlDatabase &db, const Tessal::Dicom::Object &object, int userId, int seriesId,
                    qint64 *objectId)
{
    // The SOP Class UID keys the series' class rows and says how the file is
    // read: refused like the object's own UID rather than cut into another
    // class, and on every dialect alike, SQLite included.
    if (characterCount(object.sopClassUid()) > Columns::sopClassUid.width) {
        Tessal::Log::error(QStringLiteral("object %1 refused: its SOP Class UID is longer than %2 characters")
                               .arg(object.uid())
                               .arg(Columns::sopClassUid.width));
        // Nothing has been written at this point, yet the caller sees the same database error as
        // for a failed insert.
        return Result::internalError(Errors::databaseError());
    }
    // Null for objects that are not images, which then store 0 as SUB_OBJECT_COUNT.
    const auto *image = dynamic_cast<const DicomImageObject *>(&object);
    QSqlQuery query(db);
    // An empty instance number text binds a typed null integer, so such an object stores NULL
    // rather than a number.
    const bool done =
        SqlQuery::prepare(query, QStringLiteral("insert into DICOM_OBJECT(SERIES_ID,INSTANCE_UID,SOP_CLASS_UID,"
                                                "INSTANCE_NUMBER,OBJECT_TYPE,SUB_OBJECT_COUNT,USER_ID)values("
                                                ":SERIES_ID,:INSTANCE_UID,:SOP_CLASS_UID,:INSTANCE_NUMBER,"
                                                ":OBJECT_TYPE,:SUB_OBJECT_COUNT,:USER_ID)"))
            .bindValue(QStringLiteral(":SERIES_ID"), seriesId)
            .bindValue(QStringLiteral(":INSTANCE_UID"), object.uid())
            .bindValue(QStringLiteral(":SOP_CLASS_UID"), object.sopClassUid())
            .bindValue(QStringLiteral(":INSTANCE_NUMBER"), object.instanceNumberText().isEmpty()
                                                                ? QVariant(QVariant::Int)
                                                                : QVariant(object.instanceNumber()))
            .bindValue(QStringLiteral(":OBJECT_TYPE"), objectTypeToString(objectType(object)))
            .bindValue(QStringLiteral(":SUB_OBJECT_COUNT"), image ? image->frameCount() : 0)
            .bindValue(QStringLiteral(":USER_ID"), userId)
            .exec();
    // The failure goes through WriteTransaction::logFailure and is returned as an internal error
    // built from the query.
    if (!done) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to execute sql statement to insert file: %1")
                               .arg(query.lastError().text()));
        return Result::internalError(Errors::fromQuery(query));
    }
    // Left untouched when the caller passes null.
    if (objectId)
        *objectId = query.lastInsertId().toLongLong();
    return Result::created();
}

// Inserts one frame row under an object id from insertObject. frame is stored as FRAME_NUMBER and
// also picks which frame's metadata storedImageData serializes.
Result insertImage(QSqlDatabase &db, const DicomImageObject &image, int frame, qint64 objectId)
{
    QSqlQuery query(db);
    // DATA is bound as text decoded from the shortened UTF-8 JSON.
    const bool done = SqlQuery::prepare(query, QStringLiteral("insert into DICOM_IMAGE(OBJECT_ID,FRAME_NUMBER,DATA)"
                                                              "values(:OBJECT_ID,:FRAME_NUMBER,:DATA)"))
                          .bindValue(QStringLiteral(":OBJECT_ID"), objectId)
                          .bindValue(QStringLiteral(":FRAME_NUMBER"), frame)
                          .bindValue(QStringLiteral(":DATA"), QString::fromUtf8(storedImageData(image, frame)))
                          .exec();
    if (!done) {
        WriteTransaction::logFailure(query, QStringLiteral("failed to insert image: (%1), error: %2")
                               .arg(DicomImageUid(image.uid(), frame).toString(), query.lastError().text()));
        return Result::internalError(Errors::fromQuery(query));
    }
    return Result::created();
}

namespace {

// The study and series conditions apply when given.
Result selectObjectFile(int userId, const QString *studyUid, const QString *seriesUid, const QString &sopInstanceUid,
                        QString *filePath, QString *sopClassUid)
{
    DatabaseConnection connection;
    // A connection of its own that lives only for this call.
    QSqlDatabase db = connection.database(true);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QString statement = QStringLiteral("select st.STORAGE_FOLDER, sr.SERIES_UID, o.INSTANCE_UID, "
                                       "o.SOP_CLASS_UID from DICOM_OBJECT o join DICOM_SERIES sr on "
                                       "sr.ID = o.SERIES_ID join DICOM_STUDY st on st.ID = sr.STUDY_ID "
                                       "where o.USER_ID=:USER_ID and o.INSTANCE_UID=:OBJECT_UID");
    // Only studyUid is tested. The two public overloads pass either both pointers or neither, so
    // seriesUid is dereferenced only when studyUid is set.
    if (studyUid)
        statement += QStringLiteral(" and st.STUDY_UID=:STUDY_UID and sr.SERIES_UID=:SERIES_UID");
    SqlQuery sql = SqlQuery::prepare(query, statement);
    sql.bindValue(QStringLiteral(":USER_ID"), userId).bindValue(QStringLiteral(":OBJECT_UID"), sopInstanceUid);
    if (studyUid)
        sql.bindValue(QStringLiteral(":STUDY_UID"), *studyUid).bindValue(QStringLiteral(":SERIES_UID"), *seriesUid);
    // Any failure to run the query is logged and returned as a plain "database error".
    if (!sql.exec()) {
        Tessal::Log::error(QStringLiteral("failed to find user %1 object %2, error: %3")
                               .arg(userId)
                               .arg(sopInstanceUid, query.lastError().text()));
        return Result::internalError("database error");
    }
    // Only the first row is read. No row for this user and UID, or for another study or series,
    // gives "object not found".
    if (!query.next())
        return Result::notFound("object not found");
    // Built from storage folder, series UID and instance UID in that order, then made absolute by
    // absoluteStoragePath.
    if (filePath)
        *filePath = absoluteStoragePath(
            relativeObjectPath(query.value(0).toString(), query.value(1).toString(), query.value(2).toString()));
    if (sopClassUid)
        *sopClassUid = query.value(3).toString();
    // A default Result is success.
    return Result();
}

} // namespace

// Matches the object in any study and series of the user.
Result findObjectFile(int userId, const QString &sopInstanceUid, QString *filePath, QString *sopClassUid)
{
    return selectObjectFile(userId, nullptr, nullptr, sopInstanceUid, filePath, sopClassUid);
}

Result findObjectFile(int userId, const QString &studyUid, const QString &seriesUid, const QString &sopInstanceUid,
                      QString *filePath, QString *sopClassUid)
{
    return selectObjectFile(userId, &studyUid, &seriesUid, sopInstanceUid, filePath, sopClassUid);
}

// Rows are filtered on the series' USER_ID and SERIES_UID. They come in whatever order the
// database returns, since the statement has no order by.
QJsonArray seriesImageList(QSqlDatabase &db, int userId, const QString &seriesUid)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("select o.INSTANCE_UID, i.FRAME_NUMBER, i.DATA from DICOM_IMAGE i join "
                                      "DICOM_OBJECT o on i.OBJECT_ID = o.ID join DICOM_SERIES sr on "
                                      "o.SERIES_ID = sr.ID where sr.USER_ID=:user and sr.SERIES_UID=:uid "))) {
        Tessal::Log::error(QStringLiteral("failed to prepare sql statement to select image list: %1")
                               .arg(query.lastError().text()));
        // A failure and an empty series both yield an empty array, and only the log tells them
        // apart.
        return QJsonArray();
    }
    query.bindValue(QStringLiteral(":user"), userId);
    query.bindValue(QStringLiteral(":uid"), seriesUid);
    if (!query.exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql statement to select image list: %1")
                               .arg(query.lastError().text()));
        return QJsonArray();
    }
    QJsonArray images;
    while (query.next()) {
        // Each entry pairs the image UID (instance UID plus frame number) with the DATA JSON
        // parsed back. DATA that does not parse as a JSON object becomes an empty object.
        images.append(QJsonObject{
            {"uid", DicomImageUid(query.value(0).toString(), query.value(1).toInt()).toJson()},
            {"data", QJsonDocument::fromJson(query.value(2).toString().toUtf8()).object()}});
    }
    return images;
}

} // namespace Nimbra::Storage::Database
