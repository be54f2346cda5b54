/*
 * Builds the relative storage paths of studies, series and objects, and places received object
 * files there. A study folder comes from the study date, user id and study UID; series folders and
 * file names are the series and object UIDs. Placement checks both UIDs and checks the series
 * folder against the storage root by text. It then creates the folder, checks it again with links
 * resolved, and hard-links or copies the source. A file already at the target is kept when it is
 * the source or holds the same bytes; otherwise it is replaced through a temporary name and a
 * rename.
 */
#include "StorageFiles/StorageFolders.h"

#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/ObjectFile.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Log/Log.h"
#include "Settings/StorageSettings.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace Nimbra::Storage {

namespace {

QString joined(const QString &first, const QString &second)
{
    return first + QDir::separator() + second;
}

bool isBelow(const QString &root, const QString &path)
{
    // The slash keeps a sibling with a longer name out: with root /srv/st, /srv/st2/x is not below
    // it, and neither is the root itself. An empty root, as a failed canonical lookup gives, is
    // never a parent.
    return !root.isEmpty() && path.startsWith(root + QLatin1Char('/'));
}

// Checked by its text before anything is made, and again once links are
// resolved.
bool isBelowStorageRoot(const QString &absoluteFolder, bool exists)
{
    // Before the folder exists it has no canonical path, so cleaned absolute text is compared.
    // Once it exists, canonical paths resolve links, which catches a link that leads outside.
    if (!exists)
        return isBelow(QDir::cleanPath(QFileInfo(storageRootPath()).absoluteFilePath()),
                       QDir::cleanPath(QFileInfo(absoluteFolder).absoluteFilePath()));
    return isBelow(QFileInfo(storageRootPath()).canonicalFilePath(), QFileInfo(absoluteFolder).canonicalFilePath());
}

bool isSameFile(const QString &first, const QString &second)
{
    struct stat a {};
    struct stat b {};
    // Equal device and inode mean the two names are one file, as after a hard link.
    return ::stat(QFile::encodeName(first).constData(), &a) == 0
        && ::stat(QFile::encodeName(second).constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool hasSameContent(const QString &first, const QString &second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 chunk = 1 << 16;
    while (!a.atEnd()) {
        const QByteArray left = a.read(chunk);
        // Compared in reads of 64 KiB; an empty read before the end counts as a difference.
        if (left.isEmpty() || left != b.read(chunk))
            return false;
    }
    return true;
}

bool linkOrCopy(const QString &source, const QString &target)
{
    // A hard link costs no copy and leaves the source untouched; copying is the fallback, for
    // example across file systems.
    if (createHardLink(source, target))
        return true;
    if (!QFile::copy(source, target)) {
        // A partial copy would pass for the object.
        QFile::remove(target);
        Tessal::Log::error(QStringLiteral("failed to move file '%1' to storage path %2").arg(source, target));
        return false;
    }
    return true;
}

// The new file is complete under a name of its own in the same folder before
// it takes the old one's place, so a crash leaves one of the two whole.
bool replaceFile(const QString &source, const QString &target)
{
    const QString temporary = target + QStringLiteral(".replacing");
    // Both link and QFile::copy fail when the target exists, so a leftover from an earlier try is
    // removed first.
    QFile::remove(temporary);
    if (!linkOrCopy(source, temporary))
        return false;
    // rename replaces the target in one step within the same folder, so a reader sees the old file
    // or the new one, never a partial one.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        Tessal::Log::error(QStringLiteral("failed to move file '%1' to storage path %2").arg(source, target));
        return false;
    }
    return true;
}

// Test builds can end the process at a chosen placement, as a crash would.
bool passTestHook()
{
#ifdef VISTREL_TEST_HOOKS
    // Read once per process; an unset variable or a count of 0 never kills.
    static const int killAfter = qEnvironmentVariableIntValue("VISTREL_TEST_KILL_AFTER_PLACED");
    static std::atomic<int> placed{0};
    // Every placement adds one, so with the variable at 3 the third placement kills the process
    // after its file is in place.
    if (killAfter > 0 && ++placed >= killAfter)
        ::raise(SIGKILL);
#endif
    // Always true, so callers join it with && after a successful placement.
    return true;
}

} // namespace

QString absoluteStoragePath(const QString &relativePath)
{
    return joined(storageRootPath(), relativePath);
}

QString studyStorageFolder(const QString &studyDate, int userId, const QString &studyUid)
{
    // An invalid or unparsable date falls back to today. Month and day are not zero-padded, so
    // month three gives the folder 3.
    QDate date = Tessal::Dicom::parseDate(studyDate);
    if (!date.isValid())
        date = QDate::currentDate();
    const QStringList parts = {QString::number(date.year()), QString::number(date.month()),
                               QString::number(date.day()), QString::number(userId), studyUid};
    return parts.join(QDir::separator());
}

QString relativeSeriesFolder(const QString &studyFolder, const QString &seriesUid)
{
    return joined(studyFolder, seriesUid);
}

QString relativeObjectPath(const QString &studyFolder, const QString &seriesUid, const QString &sopInstanceUid)
{
    return joined(relativeSeriesFolder(studyFolder, seriesUid), sopInstanceUid);
}

QString prepareObjectPath(const Tessal::Dicom::Object &object, const QString &studyFolder, const QString &seriesUid)
{
    // UIDs come from files and peers: only real UIDs become folder and file names.
    if (!Tessal::Dicom::isDicomUid(seriesUid) || !Tessal::Dicom::isDicomUid(object.uid())) {
        Tessal::Log::error(QStringLiteral("refused storage path of series '%1', object '%2': not a DICOM UID")
                               .arg(seriesUid, object.uid()));
        return QString();
    }
    const QString seriesFolder = relativeSeriesFolder(studyFolder, seriesUid);
    const QString absoluteFolder = absoluteStoragePath(seriesFolder);
    // The text check runs before mkpath, so nothing is created outside the root.
    if (!isBelowStorageRoot(absoluteFolder, false)) {
        Tessal::Log::error(QStringLiteral("refused storage folder outside the storage root: '%1'").arg(absoluteFolder));
        return QString();
    }
    if (!QFileInfo::exists(absoluteFolder) && !QDir().mkpath(absoluteFolder)) {
        Tessal::Log::error(QStringLiteral("unable to create storage folder: '%1'").arg(absoluteFolder));
        return QString();
    }
    // Repeated after creation, because only an existing folder has a canonical path that shows
    // where links lead.
    if (!isBelowStorageRoot(absoluteFolder, true)) {
        Tessal::Log::error(QStringLiteral("refused storage folder outside the storage root: '%1'").arg(absoluteFolder));
        return QString();
    }
    // Relative to the storage root; the caller makes it absolute.
    return joined(seriesFolder, object.uid());
}

bool placeObjectFile(const Tessal::Dicom::Object &object, const QString &studyFolder, const QString &seriesUid)
{
    const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = object.container();
    // Only file-backed objects can be placed; any other container is an error.
    const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(container.get());
    if (!file) {
        Tessal::Log::error(QStringLiteral("failed to add file into the storage: invalid object container"));
        return false;
    }
    const QString source = file->fileName();
    const QString relativeTarget = prepareObjectPath(object, studyFolder, seriesUid);
    // A null path means prepareObjectPath refused or failed and has already logged why.
    if (relativeTarget.isNull())
        return false;
    const QString target = absoluteStoragePath(relativeTarget);

    const QFileInfo targetInfo(target);
    // A dangling link does not exist for QFileInfo but still occupies the name, so it is tested
    // too.
    if (targetInfo.exists() || targetInfo.isSymLink()) {
        // The capture routes write the object straight to its storage path.
        if (targetInfo == QFileInfo(source) || isSameFile(source, target))
            return true;
        // The object row was just inserted, so no row names this file: a store
        // that died between placing and committing left it here.
        if (targetInfo.isFile() && !targetInfo.isSymLink() && hasSameContent(source, target))
            return passTestHook();
        Tessal::Log::warning(
            QStringLiteral("storage file '%1' without a stored object is replaced").arg(relativeTarget));
        return replaceFile(source, target) && passTestHook();
    }
    if (!linkOrCopy(source, target))
        return false;
    return passTestHook();
}

bool createHardLink(const QString &sourcePath, const QString &linkPath)
{
    const QByteArray source = QFile::encodeName(sourcePath);
    const QByteArray link = QFile::encodeName(linkPath);
    // link fails when linkPath already exists; the warning is logged and the caller decides what
    // follows.
    if (::link(source.constData(), link.constData()) == 0)
        return true;
    Tessal::Log::warning(QStringLiteral("failed to create hardlink of %1 to %2").arg(sourcePath, linkPath));
    return false;
}

bool removeObjectFile(const Tessal::Dicom::Object &object, const QString &studyFolder, const QString &seriesUid)
{
    // Such an object was never placed; its path might name another file.
    if (!Tessal::Dicom::isDicomUid(seriesUid) || !Tessal::Dicom::isDicomUid(object.uid()))
        return false;
    // Returns whether the file was removed; a missing file gives false.
    return QFile::remove(absoluteStoragePath(relativeObjectPath(studyFolder, seriesUid, object.uid())));
}

void removeObjectFiles(const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects, const QString &studyFolder,
                       const QString &seriesUid)
{
    // Results are ignored, so a file that cannot be removed is passed over without a log line
    // here.
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objects)
        removeObjectFile(*object, studyFolder, seriesUid);
}

} // namespace Nimbra::Storage
