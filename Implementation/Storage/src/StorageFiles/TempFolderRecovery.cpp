#include "StorageFiles/TempFolderRecovery.h"

#include "Listener/ReceiptJournal.h"
#include "Log/Log.h"
#include "Settings/StorageSettings.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

namespace Nimbra::Storage {

namespace {

const QString connectionFolderPrefix = QStringLiteral("connection_");

// A journal names files of this folder only; anything else is not taken.
QString journaledFile(const QDir &tempFolder, const QString &relativePath)
{
    const QString clean = QDir::cleanPath(relativePath);
    if (clean.isEmpty() || QDir::isAbsolutePath(clean) || clean == QLatin1String("..")
        || clean.startsWith(QLatin1String("../")))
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
    removeContent(tempFolder.absolutePath(), kept, uncounted, &counts.removed);

    QString line = QStringLiteral("temporary files of an earlier run: %1 recovered, %2 removed")
                       .arg(counts.recovered)
                       .arg(counts.removed);
    if (counts.kept > 0)
        line += QStringLiteral(", %1 kept for the next start").arg(counts.kept);
    Tessal::Log::info(line);
    return counts;
}

} // namespace Nimbra::Storage
