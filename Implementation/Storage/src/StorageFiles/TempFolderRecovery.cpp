#include "StorageFiles/TempFolderRecovery.h"

#include "Database/DatabaseConnection.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Listener/ReceiptJournal.h"
#include "Log/Log.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/PlacedFiles.h"
#include "StorageWriter/StorageWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

namespace Nimbra::Storage {

namespace {

const QString connectionFolderPrefix = QStringLiteral("connection_");

// A journal's path cleaned, or a null string when it is absolute or climbs
// out of the folder it is relative to.
QString cleanRelativePath(const QString &relativePath)
{
    const QString clean = QDir::cleanPath(relativePath);
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == QLatin1String("..")
        || clean.startsWith(QLatin1String("../")))
        return QString();
    return clean;
}

// A journal names files of this folder only; anything else is not taken.
QString journaledFile(const QDir &tempFolder, const QString &relativePath)
{
    const QString clean = cleanRelativePath(relativePath);
    if (clean.isEmpty())
        return QString();
    const QFileInfo info(tempFolder.filePath(clean));
    if (!info.isFile() || info.isSymLink())
        return QString();
    return info.absoluteFilePath();
}

// User id → the files its associations acknowledged, from every journal.
QMap<int, QStringList> journaledFiles(const QDir &tempFolder, QSet<QString> *journals)
{
    QMap<int, QStringList> files;
    QSet<QString> seen;
    const QFileInfoList folders = tempFolder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        if (folder.isSymLink() || !folder.fileName().startsWith(connectionFolderPrefix))
            continue;
        const QString journal = folder.absoluteFilePath() + QDir::separator() + ReceiptJournal::fileName();
        if (QFileInfo::exists(journal))
            journals->insert(journal);
        for (const ReceiptJournal::Entry &entry : ReceiptJournal::read(folder.absoluteFilePath())) {
            const QString path = journaledFile(tempFolder, entry.path);
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                files[entry.userId].append(path);
            }
        }
    }
    return files;
}

// One line of what a part of the recovery did, and of what waits.
void logOutcome(const QString &done, int waiting, const QString &how)
{
    Tessal::Log::info(waiting > 0 ? done + QStringLiteral(", %1 %2 for the next start").arg(waiting).arg(how) : done);
}

// A placement journal names object files of the storage tree only, outside
// the temporary folder: anything else is never removed. The path as the
// storage tree builds it, or a null string.
QString placedFile(const QString &relativePath)
{
    const QString clean = cleanRelativePath(relativePath);
    const QStringList parts = clean.split(QLatin1Char('/'));
    if (clean.isEmpty() || parts.size() < 3 || parts.first() == tempFolderName()
        || !Tessal::Dicom::isDicomUid(parts.at(parts.size() - 2)) || !Tessal::Dicom::isDicomUid(parts.last()))
        return QString();
    const QString path = QDir::cleanPath(absoluteStoragePath(clean));
    const QFileInfo info(path);
    const QString root = QFileInfo(storageRootPath()).canonicalFilePath();
    if (root.isEmpty() || !info.isFile() || info.isSymLink()
        || !QFileInfo(info.path()).canonicalFilePath().startsWith(root + QLatin1Char('/')))
        return QString();
    return path;
}

// Removes what the placement journals of interrupted stores name and no
// committed row does. A journal goes once read; one the database could not
// answer for stays, with its files, for the next start.
void recoverPlacements(const QDir &tempFolder, TempFolderRecoveryCounts &counts, QSet<QString> *keptJournals)
{
    const QFileInfoList journals = tempFolder.entryInfoList({PlacedFiles::journalPrefix() + QLatin1Char('*')},
                                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    if (journals.isEmpty())
        return;
    QSet<QString> seen;
    DatabaseConnection connection;
    for (const QFileInfo &journal : journals) {
        // (user, series UID) → the files placed for it.
        QMap<QPair<int, QString>, QStringList> placed;
        for (const ReceiptJournal::Entry &entry : ReceiptJournal::readFile(journal.absoluteFilePath())) {
            const QString path = placedFile(entry.path);
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                placed[{entry.userId, QFileInfo(path).dir().dirName()}].append(path);
            }
        }
        bool answered = true;
        for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
            QStringList rowFiles;
            QSqlDatabase db = connection.database(true);
            if (Database::seriesFiles(db, it.key().first, it.key().second, &rowFiles).isError()) {
                answered = false;
                counts.placedLeft += it.value().size();
                continue;
            }
            QSet<QString> named;
            for (const QString &file : std::as_const(rowFiles))
                named.insert(QDir::cleanPath(file));
            for (const QString &path : it.value()) {
                if (named.contains(path))
                    ++counts.placedStored;
                else if (QFile::remove(path))
                    ++counts.placedRemoved;
                else
                    Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
            }
        }
        if (!answered)
            keptJournals->insert(journal.absoluteFilePath());
        else if (!QFile::remove(journal.absoluteFilePath()))
            Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(journal.absoluteFilePath()));
    }
    logOutcome(QStringLiteral("files placed by interrupted stores: %1 kept with their rows, %2 removed")
                   .arg(counts.placedStored)
                   .arg(counts.placedRemoved),
               counts.placedLeft, QStringLiteral("left"));
}

// The files are stored in one transaction; false when the store failed.
bool storeForUser(int userId, const QStringList &paths, QStringList *stored)
{
    DicomStudyList list(userId);
    QStringList added;
    for (const QString &path : paths) {
        AddFileResult result;
        if (list.addFile(path, ObjectState(ObjectState::Imported), result, nullptr))
            added.append(path);
        else
            Tessal::Log::warning(QStringLiteral("received file %1 is no usable dicom object").arg(path));
    }
    if (added.isEmpty())
        return true;
    const Result result = Writer::storeStudyList(list, userId, nullptr, nullptr, nullptr);
    if (Writer::outcomeOf(result) != Writer::StoreOutcome::Stored) {
        Tessal::Log::error(QStringLiteral("unable to store received objects of user %1: %2")
                               .arg(userId)
                               .arg(QString::fromUtf8(result.body)));
        return false;
    }
    *stored = added;
    return true;
}

// Everything below the folder but what is kept; links are removed, never
// followed.
void removeContent(const QString &folder, const QSet<QString> &kept, const QSet<QString> &uncounted, int *removed)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (kept.contains(path))
            continue;
        if (entry.isDir() && !entry.isSymLink()) {
            removeContent(path, kept, uncounted, removed);
            // A folder that still holds kept files stays.
            QDir().rmdir(path);
        } else if (QFile::remove(path)) {
            if (!uncounted.contains(path))
                ++*removed;
        } else {
            Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
        }
    }
}

} // namespace

TempFolderRecoveryCounts recoverTempFolder()
{
    TempFolderRecoveryCounts counts;
    const QString path = storageRootPath() + QDir::separator() + tempFolderName();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return counts;
    if (info.isSymLink() || !info.isDir()) {
        Tessal::Log::warning(QStringLiteral("temporary files folder %1 is not a folder; left alone").arg(path));
        return counts;
    }
    const QDir tempFolder(info.absoluteFilePath());
    if (tempFolder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return counts;

    // Before the receipts are stored: their store places files of its own.
    QSet<QString> placementJournals;
    recoverPlacements(tempFolder, counts, &placementJournals);

    QSet<QString> journals;
    const QMap<int, QStringList> received = journaledFiles(tempFolder, &journals);
    QSet<QString> kept;
    QSet<QString> uncounted = journals;
    for (auto it = received.cbegin(); it != received.cend(); ++it) {
        QStringList stored;
        if (storeForUser(it.key(), it.value(), &stored)) {
            counts.recovered += stored.size();
            for (const QString &file : std::as_const(stored))
                uncounted.insert(file);
            continue;
        }
        // Acknowledged objects are never dropped: the next start tries again.
        for (const QString &file : it.value())
            kept.insert(file);
        counts.kept += it.value().size();
    }
    if (counts.kept > 0)
        kept += journals;
    kept += placementJournals;
    removeContent(tempFolder.absolutePath(), kept, uncounted, &counts.removed);

    logOutcome(QStringLiteral("temporary files of an earlier run: %1 recovered, %2 removed")
                   .arg(counts.recovered)
                   .arg(counts.removed),
               counts.kept, QStringLiteral("kept"));
    return counts;
}

} // namespace Nimbra::Storage
