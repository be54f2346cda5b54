#pragma once

#include "Http/Result.h"
#include "Sessions/StorageSession.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

namespace Nimbra::Storage {

// The storage tree's levels: year, month, day, user, study, series.
constexpr int studyFolderDepth = 5;
constexpr int seriesFolderDepth = 6;

// The relative storage folder of the user's stored study.
Result storedStudyFolder(QSqlDatabase &db, int userId, const QString &studyUid, QString &folder);

// Removes a study or series folder with everything below it. Stored rows
// may hold UIDs that no file system should see as a path, so only a folder
// named by valid UIDs that lies inside the storage root at its own depth is
// touched; anything else is logged and kept. False when a folder was kept.
bool removeStoredFolder(const QString &relativeFolder, const QStringList &uids, int depth);

// Deletes the study's rows, then its folder; a folder that stays is only
// logged.
Result handleRemoveStudy(std::shared_ptr<UserSession> session, const QString &studyUid);
// Deletes the series' rows, and the study's when it was the last series;
// replies {"studyRemoved"}. Then the folder of what went.
Result handleRemoveSeries(std::shared_ptr<UserSession> session, const QString &studyUid, const QString &seriesUid);

} // namespace Nimbra::Storage
