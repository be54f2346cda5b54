#pragma once

#include "Http/Result.h"
#include "StorageModel/SeriesRecord.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QSqlQuery;
class QSqlRecord;

namespace Tessal::Dicom {
class Object;
}

namespace Nimbra::Storage {

class DicomSeries;

// A DICOM_SERIES row with the series columns; the count lists stay empty and
// the stored total is the row's object count.
SeriesRecord seriesRecordFromSql(const QSqlRecord &row);

} // namespace Nimbra::Storage

// The series rows, their SOP-class and kind count rows, and the reads that
// rebuild a stored series. Forms without a connection take a read-only one
// of their own.
namespace Nimbra::Storage::Database {

using SopClassCounts = QVector<QPair<QString, int>>;
using ObjectTypeCounts = QVector<QPair<ObjectType, int>>;

// A stored object from a row with the columns object_uid, SOP_CLASS_UID,
// INSTANCE_NUMBER, OBJECT_TYPE and SUB_OBJECT_COUNT; images get their frames
// preset when asked.
std::shared_ptr<Tessal::Dicom::Object> storedObjectFromRow(const QSqlQuery &row, const QString &path,
                                                           bool presetFrames);

Result insertSeries(QSqlDatabase &db, const DicomSeries &series, int userId, int studyId, int *seriesId);
Result updateSeries(QSqlDatabase &db, int seriesId, const DicomSeries &series, const SopClassCounts &newSopClasses,
                    const SopClassCounts &changedSopClasses, const ObjectTypeCounts &newObjectTypes,
                    const ObjectTypeCounts &changedObjectTypes);
// Each fails as a whole when one row fails, so the caller rolls back.
bool insertSeriesSopClasses(QSqlDatabase &db, int seriesId, const QString &seriesUid, const SopClassCounts &counts);
bool updateSeriesSopClasses(QSqlDatabase &db, int seriesId, const QString &seriesUid, const SopClassCounts &counts);
bool insertSeriesObjectTypes(QSqlDatabase &db, int seriesId, const QString &seriesUid,
                             const ObjectTypeCounts &counts);
bool updateSeriesObjectTypes(QSqlDatabase &db, int seriesId, const QString &seriesUid,
                             const ObjectTypeCounts &counts);

// The files stay for the caller.
Result removeSeries(QSqlDatabase &db, int userId, const QString &studyUid, const QString &seriesUid,
                    bool *studyRemoved);
// A complete series of stored objects, images with their stored frame data.
Result loadSeriesWithImages(QSqlDatabase &db, int userId, const QString &seriesUid,
                            std::shared_ptr<DicomSeries> &series);
Result loadSeriesWithImages(int userId, const QString &seriesUid, std::shared_ptr<DicomSeries> &series);
// Fills the frames of the series' image objects whose frames are still
// unknown from the stored display data, so their files need not be read.
Result loadSeriesFrameData(int userId, DicomSeries &series);
Result loadSeriesObjects(QSqlDatabase &db, int userId, const QString &seriesUid, std::shared_ptr<DicomSeries> &series);
Result loadSeriesObjects(int userId, const QString &seriesUid, std::shared_ptr<DicomSeries> &series);
Result readSeriesObjects(QSqlDatabase &db, int userId, const QString &seriesUid, const QString &studyFolder,
                         DicomSeries &series);
// The absolute paths in object row order; a failed statement is an error,
// no row an empty list. A negative userId takes the series of every user.
Result seriesFiles(QSqlDatabase &db, int userId, const QString &seriesUid, QStringList *files);
Result findSeriesRecord(QSqlDatabase &db, int userId, const QString &seriesUid, SeriesRecord *record,
                        int *maxInstanceNumber = nullptr);
Result findSeriesRecord(int userId, const QString &seriesUid, SeriesRecord *record, int *maxInstanceNumber = nullptr);
Result seriesStudyUid(QSqlDatabase &db, int userId, const QString &seriesUid, QString *studyUid);
// In Series Number order, equal numbers by row id; with their count lists.
Result studySeriesRecords(QSqlDatabase &db, int userId, const QString &studyUid, QVector<SeriesRecord> *records);
Result studySeriesRecords(int userId, const QString &studyUid, QVector<SeriesRecord> *records);

} // namespace Nimbra::Storage::Database
