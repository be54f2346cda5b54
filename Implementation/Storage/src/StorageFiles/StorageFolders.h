#pragma once

#include <QString>
#include <QVector>

#include <memory>

namespace Tessal::Dicom {
class Object;
}

// The storage tree: year/month/day/user/study/series/object below the
// storage root. Only the study folder is kept in the database; the series
// and file levels always come from the UIDs.
namespace Nimbra::Storage {

QString absoluteStoragePath(const QString &relativePath);
// The Study Date counts only as eight digits forming a real date; otherwise
// today's date is used.
QString studyStorageFolder(const QString &studyDate, int userId, const QString &studyUid);
QString relativeSeriesFolder(const QString &studyFolder, const QString &seriesUid);
QString relativeObjectPath(const QString &studyFolder, const QString &seriesUid, const QString &sopInstanceUid);

// Makes the series folder; a null string when it cannot be made or the UIDs
// would lead outside the storage root.
QString prepareObjectPath(const Tessal::Dicom::Object &object, const QString &studyFolder, const QString &seriesUid);
// Links (or copies) the object's file to its storage path; the source is
// never changed. The caller has just inserted the object's row, so a file
// already at the target is left over from a store that never committed: the
// same bytes are taken as they are, other bytes are replaced.
bool placeObjectFile(const Tessal::Dicom::Object &object, const QString &studyFolder, const QString &seriesUid);
bool createHardLink(const QString &sourcePath, const QString &linkPath);
bool removeObjectFile(const Tessal::Dicom::Object &object, const QString &studyFolder, const QString &seriesUid);
void removeObjectFiles(const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects, const QString &studyFolder,
                       const QString &seriesUid);

} // namespace Nimbra::Storage
