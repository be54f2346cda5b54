#pragma once

#include "Http/Result.h"
#include "Json/ImageDisplayMetaData.h"

#include <QJsonArray>
#include <QSqlDatabase>
#include <QString>

namespace Tessal::Dicom {
class Object;
}

namespace Nimbra::Storage {

class DicomImageObject;

// What DICOM_IMAGE.DATA keeps of a frame: metadata, windows, value range.
ImageDisplayMetaData storedImageMetaData(const DicomImageObject &image, int frame);
// The compact JSON of the stored part, shortened to fit the column.
QByteArray storedImageData(const DicomImageObject &image, int frame);

} // namespace Nimbra::Storage

// One object row and its frame rows at a time.
namespace Nimbra::Storage::Database {

// An object whose SOP Class UID is longer than a UID may be is refused.
Result insertObject(QSqlDatabase &db, const Tessal::Dicom::Object &object, int userId, int seriesId,
                    qint64 *objectId);
Result insertImage(QSqlDatabase &db, const DicomImageObject &image, int frame, qint64 objectId);
// On a read-only connection of its own.
Result findObjectFile(int userId, const QString &sopInstanceUid, QString *filePath, QString *sopClassUid);
// Only an object of that study and series; another is "object not found".
Result findObjectFile(int userId, const QString &studyUid, const QString &seriesUid, const QString &sopInstanceUid,
                      QString *filePath, QString *sopClassUid);
// Every stored frame of the series with its stored metadata; empty on failure.
QJsonArray seriesImageList(QSqlDatabase &db, int userId, const QString &seriesUid);

} // namespace Nimbra::Storage::Database
