/*
 * Removes stored studies and series. The database rows go first, in one transaction, and then the
 * folders under the storage root. The study's relative folder is read in that same transaction
 * before the rows go, because it cannot be looked up afterwards. Folder removal accepts only a
 * folder that is named by UIDs and sits at its level inside the root. Its failures are logged and
 * never change the reply. The calls that mark remote studies or series as not stored run only
 * after a successful commit.
 */
#include "Api/StudyRemoval.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Log/Log.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageDatabase/StudyRecord.h"
#include "StorageDatabase/StudyTable.h"
#include "StorageFiles/StorageFolders.h"

#include <QDir>
#include <QFileInfo>

namespace Nimbra::Storage {

namespace {

void logKept(const QString &path, const QString &why)
{
    Tessal::Log::error(QStringLiteral("refusing to remove storage folder %1: %2").arg(path, why));
}

// Folder failures never change a reply: the rows are gone already.
void removeFolderOrLog(const QString &folder, const QStringList &uids, int depth, const QString &failure)
{
    if (!removeStoredFolder(folder, uids, depth))
        Tessal::Log::error(failure.arg(absoluteStoragePath(folder)));
}

} // namespace

Result storedStudyFolder(QSqlDatabase &db, int userId, const QString &studyUid, QString &folder)
{
    StudyRecord study;
    StudyLocation location;
    const Result found = Database::findStudy(db, userId, studyUid, &study, &location);
    // folder is set only when the study is found; on error it stays empty and callers return
    // before using it.
    if (!found.isError())
        folder = location.storageFolder;
    return found;
}

bool removeStoredFolder(const QString &relativeFolder, const QStringList &uids, int depth)
{
    const QString absolute = absoluteStoragePath(relativeFolder);
    // Every UID is checked before the path is touched, and one bad UID keeps the folder. An empty
    // list skips both this check and the last-level name check below.
    for (const QString &uid : uids) {
        if (!Tessal::Dicom::isDicomUid(uid)) {
            logKept(absolute, QStringLiteral("\"%1\" is no UID").arg(uid));
            return false;
        }
    }
    const QFileInfo info(absolute);
    // A folder that is already gone counts as removed, so a repeated removal logs nothing.
    if (!info.exists())
        return true;
    // Resolved, so neither ".." nor a link can lead elsewhere.
    const QString root = QFileInfo(storageRootPath()).canonicalFilePath();
    const QString folder = info.canonicalFilePath();
    // An empty root (the storage root did not resolve) keeps everything. The added '/' stops a
    // sibling such as root + "x" from passing as inside, and keeps the root itself from matching.
    if (root.isEmpty() || !folder.startsWith(root + QLatin1Char('/'))) {
        logKept(absolute, QStringLiteral("outside the storage root"));
        return false;
    }
    // For example, with a canonical root R and a folder at R/year/month/day/user/1.2.3, levels has
    // five parts and the last must be 1.2.3, so only studyFolderDepth matches.
    const QStringList levels = QDir(root).relativeFilePath(folder).split(QLatin1Char('/'));
    if (levels.size() != depth || (!uids.isEmpty() && levels.last() != uids.last())) {
        logKept(absolute, QStringLiteral("not a folder of its level"));
        return false;
    }
    // False when anything below could not be removed.
    return QDir(folder).removeRecursively();
}

Result handleRemoveStudy(std::shared_ptr<UserSession> session, const QString &studyUid)
{
    const int userId = session->userId();
    QString folder;
    {
        DatabaseConnection connection;
        // The folder lookup and the row removal share one transaction; an error returns before
        // commit.
        QSqlDatabase db = connection.beginTransaction(false);
        Result result = storedStudyFolder(db, userId, studyUid, folder);
        if (!result.isError())
            result = Database::removeStudy(db, userId, studyUid);
        if (result.isError())
            return result;
        if (!connection.commit())
            return Result::internalError(Errors::databaseError());
    }
    // Runs only after the commit has succeeded, and before the folder goes.
    markRemoteStudyNotStored(userId, studyUid);
    if (!folder.isEmpty())
        removeFolderOrLog(folder, {studyUid}, studyFolderDepth, QStringLiteral("failed to remove study folder: %1"));
    return Result();
}

Result handleRemoveSeries(std::shared_ptr<UserSession> session, const QString &studyUid, const QString &seriesUid)
{
    const int userId = session->userId();
    QString folder;
    bool studyRemoved = false;
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.beginTransaction(false);
        Result result = storedStudyFolder(db, userId, studyUid, folder);
        if (!result.isError())
            result = Database::removeSeries(db, userId, studyUid, seriesUid, &studyRemoved);
        if (result.isError())
            return result;
        if (!connection.commit())
            return Result::internalError(Errors::databaseError());
    }
    // When the last series took the study with it, the whole study folder goes. Otherwise only the
    // series folder goes, which must sit one level deeper and end in the series UID.
    if (!folder.isEmpty() && studyRemoved)
        removeFolderOrLog(folder, {studyUid}, studyFolderDepth, QStringLiteral("failed to remove study folder: %1"));
    else if (!folder.isEmpty())
        removeFolderOrLog(folder + QLatin1Char('/') + seriesUid, {studyUid, seriesUid}, seriesFolderDepth,
                          QStringLiteral("failed to remove series folder: %1"));
    markRemoteSeriesNotStored(userId, studyUid, seriesUid);
    return Result::ok(QJsonObject{{QStringLiteral("studyRemoved"), studyRemoved}});
}

} // namespace Nimbra::Storage
