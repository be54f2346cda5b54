/*
 * Cleans up the temporary folder below the storage root and stores what earlier runs received but
 * never stored. First, the placement journals of interrupted stores are read, and each file they
 * name that no committed series row names is removed. Next, the receipt journals in the connection
 * folders list the files still to be stored, with their user, and everything else in the folder is
 * removed. These files are then stored study by study for each user: files that were stored,
 * refused or unusable are removed, and deferred ones stay with their journals for the next start.
 * prepareTempFolderRecovery must run before storePendingReceipts; recoverTempFolder runs both.
 */
#include "StorageFiles/TempFolderRecovery.h"

#include "Database/DatabaseConnection.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Listener/ReceiptJournal.h"
#include "Log/Log.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageFiles/StorageFolders.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/PlacedFiles.h"
#include "StorageWriter/StorageWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>

namespace Nimbra::Storage {

namespace {

// Only folders with this prefix are read for receipt journals; any other folder is removed unread.
const QString connectionFolderPrefix = QStringLiteral("connection_");

// A journal's path cleaned, or a null string when it is absolute or climbs
// out of the folder it is relative to.
QString cleanRelativePath(const QString &relativePath)
{
    const QString clean = QDir::cleanPath(relativePath);
    // Cleaning resolves inner climbs first, so a/../../b becomes ../b and is refused, while a/../b
    // becomes b and is accepted.
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == QLatin1String("..")
        || clean.startsWith(QLatin1String("../")))
        return QString();
    return clean;
}

// A journal names files below this folder only, reached without a link;
// anything else is not taken.
QString journaledFile(const QDir &tempFolder, const QString &relativePath)
{
    const QString clean = cleanRelativePath(relativePath);
    if (clean.isEmpty())
        return QString();
    const QFileInfo info(tempFolder.filePath(clean));
    const QString folder = tempFolder.canonicalPath();
    // The parent is resolved rather than the file, so a file inside a linked folder resolves
    // outside and is refused; the file itself must not be a link.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    if (!info.isFile() || info.isSymLink() || folder.isEmpty()
        || (parent != folder && !parent.startsWith(folder + QLatin1Char('/'))))
        return QString();
    // Absolute but not canonical, the same form removeContent compares against kept paths.
    return info.absoluteFilePath();
}

// What the journals of every association name, each file once.
PendingReceipts journaledReceipts(const QDir &tempFolder)
{
    PendingReceipts pending;
    QSet<QString> seen;
    const QFileInfoList folders = tempFolder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &folder : folders) {
        // A linked connection folder is not followed.
        if (folder.isSymLink() || !folder.fileName().startsWith(connectionFolderPrefix))
            continue;
        const QString journal = folder.absoluteFilePath() + QDir::separator() + ReceiptJournal::fileName();
        // Recorded even when it has no usable entries, so the sweep can remove it without counting
        // it.
        if (QFileInfo::exists(journal))
            pending.journals.insert(journal);
        for (const ReceiptJournal::Entry &entry : ReceiptJournal::read(folder.absoluteFilePath())) {
            const QString path = journaledFile(tempFolder, entry.path);
            // A file named by two journals belongs to the one read first.
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                pending.receipts.append({journal, entry.userId, path});
            }
        }
    }
    return pending;
}

// One line of what a part of the recovery did, and of what waits.
void logOutcome(const QString &done, int waiting, const QString &how)
{
    // With waiting 2 and how "kept", the done text is followed by ", 2 kept for the next start".
    Tessal::Log::info(waiting > 0 ? done + QStringLiteral(", %1 %2 for the next start").arg(waiting).arg(how) : done);
}

// A placement journal names object files of the storage tree only, outside
// the temporary folder: anything else is never removed. The path as the
// storage tree builds it, or a null string.
QString placedFile(const QString &relativePath)
{
    const QString clean = cleanRelativePath(relativePath);
    const QStringList parts = clean.split(QLatin1Char('/'));
    // At least three parts are needed, so that the last two can be the series and object UIDs
    // under a study folder; a path into the temporary folder is refused.
    if (clean.isEmpty() || parts.size() < 3 || parts.first() == tempFolderName()
        || !Tessal::Dicom::isDicomUid(parts.at(parts.size() - 2)) || !Tessal::Dicom::isDicomUid(parts.last()))
        return QString();
    const QString path = QDir::cleanPath(absoluteStoragePath(clean));
    const QFileInfo info(path);
    const QString root = QFileInfo(storageRootPath()).canonicalFilePath();
    // The file must be a regular file, not a link, whose resolved folder lies under the resolved
    // root; an unresolvable root refuses everything.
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
    // Placement journals sit directly in the temporary folder and are not links.
    const QFileInfoList journals = tempFolder.entryInfoList({PlacedFiles::journalPrefix() + QLatin1Char('*')},
                                                            QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    if (journals.isEmpty())
        return;
    // Shared by all journals, so a file named twice is checked once, under the first journal.
    QSet<QString> seen;
    DatabaseConnection connection;
    for (const QFileInfo &journal : journals) {
        // Series UID → the files placed for it. Whichever user a line names,
        // a file that any committed row names stays.
        QMap<QString, QStringList> placed;
        for (const ReceiptJournal::Entry &entry : ReceiptJournal::readFile(journal.absoluteFilePath())) {
            const QString path = placedFile(entry.path);
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                // Grouped by series UID, which is the name of the file's folder.
                placed[QFileInfo(path).dir().dirName()].append(path);
            }
        }
        bool answered = true;
        for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
            QStringList rowFiles;
            // Each series is asked for separately, with -1 as the user id, so a failure leaves
            // only that series' files in place.
            QSqlDatabase db = connection.database(true);
            if (Database::seriesFiles(db, -1, it.key(), &rowFiles).isError()) {
                answered = false;
                counts.placedLeft += it.value().size();
                continue;
            }
            QSet<QString> named;
            for (const QString &file : std::as_const(rowFiles))
                named.insert(QDir::cleanPath(file));
            for (const QString &path : it.value()) {
                // Compared as cleaned path text, so a row's path must have the same form as
                // placedFile's result for its file to be kept.
                if (named.contains(path))
                    ++counts.placedStored;
                else if (QFile::remove(path))
                    ++counts.placedRemoved;
                else
                    Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
            }
        }
        // A journal with any unanswered series stays with its remaining files, and keptJournals
        // keeps the sweep from deleting it.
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

void logRecovery(const TempFolderRecoveryCounts &counts)
{
    QString done = QStringLiteral("temporary files of an earlier run: %1 recovered, %2 removed")
                       .arg(counts.recovered)
                       .arg(counts.removed);
    // The dropped part appears only when something was dropped.
    if (counts.dropped > 0)
        done += QStringLiteral(", %1 refused by the database and dropped").arg(counts.dropped);
    logOutcome(done, counts.kept, QStringLiteral("kept"));
}

void removeFile(const QString &path)
{
    if (!QFile::remove(path))
        Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
}

// How the store of one user's objects ended, file by file.
struct UserOutcome
{
    // Written to the database; their temporary files are removed.
    QStringList stored;
    // Refused by the database; their files are removed as well.
    QStringList dropped;
    // Deferred; they stay with their journals for the next start.
    QStringList kept;
    // Not readable as a DICOM object; removed and counted as removed.
    QStringList unusable;
};

// Study by study, so that a study the database refuses keeps no other out;
// within a study only the objects refused are dropped.
UserOutcome storeForUser(int userId, const QStringList &paths, Tessal::MethodController *controller)
{
    UserOutcome outcome;
    DicomStudyList list(userId);
    QHash<QString, QString> fileOf;
    for (const QString &path : paths) {
        AddFileResult result;
        // Files that parse are grouped into studies by the list; fileOf maps each object's SOP
        // Instance UID back to its file.
        if (list.addFile(path, ObjectState(ObjectState::Imported), result, nullptr)) {
            fileOf.insert(result.object->uid(), path);
        } else {
            Tessal::Log::warning(QStringLiteral("received file %1 is no usable dicom object").arg(path));
            outcome.unusable.append(path);
        }
    }
    for (const std::shared_ptr<DicomStudy> &study : list.studies()) {
        QHash<QString, QString> files;
        Writer::SeriesList seriesList;
        for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList()) {
            // Only storage series go to the writer, but every series' objects count toward this
            // study's files.
            if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
                seriesList.append(storage);
            for (const std::shared_ptr<Tessal::Dicom::Object> &object : series->objectList())
                files.insert(object->uid(), fileOf.value(object->uid()));
        }
        Writer::RefusedObjects refused;
        // A study whose series cannot be completed is not written; its internal error is handled
        // below like any other result.
        const Result result = study->completeSeries()
            ? Writer::storeSeriesList(*study, seriesList, controller, &refused)
            : Result::internalError("failed to complete received study");
        const Writer::StoreOutcome stored = Writer::outcomeOf(result);
        // A refusal of the whole study that names no objects marks every file of the study
        // refused, with the response body as the reason.
        if (stored == Writer::StoreOutcome::Refused && refused.isEmpty()) {
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                refused.append({it.key(), QString::fromUtf8(result.body)});
        }
        for (const Writer::RefusedObject &object : std::as_const(refused)) {
            Tessal::Log::error(QStringLiteral("acknowledged object %1 dropped (user %2): %3")
                                   .arg(object.sopInstanceUid)
                                   .arg(userId)
                                   .arg(object.reason));
            // take removes the file from files, so it is counted as dropped and not again as
            // stored or kept; an unknown UID yields an empty string, which is removed below.
            outcome.dropped.append(files.take(object.sopInstanceUid));
        }
        // Only a deferral keeps files; every other outcome counts what remains as stored.
        if (stored == Writer::StoreOutcome::Deferred) {
            Tessal::Log::warning(QStringLiteral("storing received study %1 of user %2 deferred to the next start, "
                                                "%3 objects kept")
                                     .arg(study->uid())
                                     .arg(userId)
                                     .arg(files.size()));
            outcome.kept += files.values();
        } else {
            outcome.stored += files.values();
        }
    }
    outcome.dropped.removeAll(QString());
    return outcome;
}

// Everything below the folder but what is kept; links are removed, never
// followed.
void removeContent(const QString &folder, const QSet<QString> &kept, const QSet<QString> &uncounted, int *removed)
{
    // Hidden and system entries are listed too, so nothing is left out of the sweep.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.absoluteFilePath();
        // Kept paths are matched as absolute paths, for folders as well as files.
        if (kept.contains(path))
            continue;
        // A link to a folder is removed as a link and never descended into.
        if (entry.isDir() && !entry.isSymLink()) {
            removeContent(path, kept, uncounted, removed);
            // A folder that still holds kept files stays.
            QDir().rmdir(path);
        } else if (QFile::remove(path)) {
            // Receipt journals passed as uncounted are removed without adding to removed.
            if (!uncounted.contains(path))
                ++*removed;
        } else {
            Tessal::Log::error(QStringLiteral("unable to remove file: %1").arg(path));
        }
    }
}

} // namespace

PendingReceipts prepareTempFolderRecovery(TempFolderRecoveryCounts &counts)
{
    // The temporary folder sits directly below the storage root.
    const QString path = storageRootPath() + QDir::separator() + tempFolderName();
    const QFileInfo info(path);
    // A missing folder means nothing to recover; a dangling link is not missing and is caught by
    // the check below.
    if (!info.exists() && !info.isSymLink())
        return PendingReceipts();
    if (info.isSymLink() || !info.isDir()) {
        Tessal::Log::warning(QStringLiteral("temporary files folder %1 is not a folder; left alone").arg(path));
        return PendingReceipts();
    }
    const QDir tempFolder(info.absoluteFilePath());
    // An empty folder skips the database work and logs nothing.
    if (tempFolder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return PendingReceipts();

    // Before the receipts are stored: their store places files of its own.
    QSet<QString> kept;
    // Journals whose series could not be checked are added to kept, so the sweep below spares
    // them.
    recoverPlacements(tempFolder, counts, &kept);

    PendingReceipts pending = journaledReceipts(tempFolder);
    // Each pending file and its journal survive the sweep.
    for (const PendingReceipts::Receipt &receipt : std::as_const(pending.receipts)) {
        kept.insert(receipt.path);
        kept.insert(receipt.journal);
    }
    // Connection journals without a pending file are removed here without adding to removed.
    removeContent(tempFolder.absolutePath(), kept, pending.journals, &counts.removed);
    // Leaves only the journals that still exist, those with pending files.
    pending.journals.intersect(kept);
    // With nothing to store, the outcome is logged now; otherwise storePendingReceipts logs it.
    if (pending.isEmpty())
        logRecovery(counts);
    return pending;
}

void storePendingReceipts(const PendingReceipts &pending, TempFolderRecoveryCounts &counts,
                          Tessal::MethodController *controller)
{
    QMap<int, QStringList> files;
    // Grouped by user id; QMap visits the users in ascending order.
    for (const PendingReceipts::Receipt &receipt : pending.receipts)
        files[receipt.userId].append(receipt.path);
    QSet<QString> kept;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const UserOutcome outcome = storeForUser(it.key(), it.value(), controller);
        // Only kept files survive; stored, dropped and unusable files leave the temporary folder.
        for (const QString &file : outcome.stored + outcome.dropped + outcome.unusable)
            removeFile(file);
        counts.recovered += outcome.stored.size();
        counts.removed += outcome.unusable.size();
        counts.dropped += outcome.dropped.size();
        counts.kept += outcome.kept.size();
        for (const QString &file : outcome.kept)
            kept.insert(file);
    }
    // A journal goes once none of its files waits; then the folders it and
    // its files emptied.
    QSet<QString> keptJournals;
    for (const PendingReceipts::Receipt &receipt : pending.receipts) {
        // A journal with even one kept file stays whole. At the next start, its entries for files
        // removed now are skipped, because journaledFile needs the file to exist.
        if (kept.contains(receipt.path))
            keptJournals.insert(receipt.journal);
    }
    QSet<QString> folders;
    for (const PendingReceipts::Receipt &receipt : pending.receipts)
        folders.insert(QFileInfo(receipt.path).path());
    for (const QString &journal : pending.journals) {
        if (keptJournals.contains(journal))
            continue;
        removeFile(journal);
        folders.insert(QFileInfo(journal).path());
    }
    for (const QString &folder : std::as_const(folders))
        QDir().rmdir(folder);
    logRecovery(counts);
}

TempFolderRecoveryCounts recoverTempFolder()
{
    TempFolderRecoveryCounts counts;
    const PendingReceipts pending = prepareTempFolderRecovery(counts);
    if (!pending.isEmpty())
        storePendingReceipts(pending, counts, nullptr);
    return counts;
}

} // namespace Nimbra::Storage
