#pragma once

#include "Http/Result.h"
#include "StorageDatabase/StudyRecord.h"

#include <QSqlDatabase>
#include <QString>

// One study row at a time. All but findUserStudy run on the caller's
// connection and so inside the caller's transaction.
namespace Nimbra::Storage::Database {

// The sixteen columns every study read selects, under the alias st.
extern const QString studyColumns;

// Values longer than their columns are cut, with a warning that names the
// object whose values the row takes, when given.
Result insertStudy(QSqlDatabase &db, const StudyRecord &study, const QString &storageFolder, int userId, int *id,
                   const QString &sopInstanceUid = QString());
// location and maxSeriesNumber are filled only when given; asking for the
// largest Series Number finds only studies with at least one series row.
Result findStudy(QSqlDatabase &db, int userId, const QString &studyUid, StudyRecord *study,
                 StudyLocation *location = nullptr, int *maxSeriesNumber = nullptr);
Result findUserStudy(int userId, const QString &studyUid, StudyRecord *study, StudyLocation *location = nullptr,
                     int *maxSeriesNumber = nullptr);
// Adds the deltas and rebuilds the modality and body-part lists from the
// study's series rows, keeping the whole items that fit; a cut list is
// warned of with the object being stored, when given.
Result updateStudyCounters(QSqlDatabase &db, const QString &studyUid, int userId, int seriesDelta, int objectDelta,
                           int imageDelta, const QString &sopInstanceUid = QString());
// The cascading keys take the study's series, objects and frames along; its
// files stay for the caller.
Result removeStudy(QSqlDatabase &db, int userId, const QString &studyUid);

} // namespace Nimbra::Storage::Database
