/*
 * Tracks the object files that one user's write places under study and series folders, so that
 * failed attempts can be undone. Each placement is first written to a randomly named journal file
 * in the storage temporary folder. The entries and an index keyed by study folder, series and
 * object let a retried attempt reuse files. beginAttempt clears all claims, place and keepStored
 * claim what the attempt still needs, and remove deletes either every file or only the unclaimed
 * ones.
 */
#include "StorageWriter/PlacedFiles.h"

#include "Dicom/Model/DicomObject.h"
#include "Log/Log.h"
#include "Settings/StorageSettings.h"
#include "StorageFiles/StorageFolders.h"

#include <QDir>
#include <QUuid>

namespace Nimbra::Storage {

PlacedFiles::PlacedFiles(int userId)
    : m_userId(userId),
      m_journal(journalPrefix() + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".journal"))
{
}

// The journal goes away with this object, whatever was placed.
PlacedFiles::~PlacedFiles() { m_journal.remove(); }

QString PlacedFiles::journalPrefix() { return QStringLiteral("placing_"); }

void PlacedFiles::beginAttempt()
{
    for (Entry &entry : m_entries)
        entry.claimed = false;
}

bool PlacedFiles::place(const std::shared_ptr<Tessal::Dicom::Object> &object, const QString &studyFolder,
                        const QString &seriesUid)
{
    // A file placed in an earlier attempt is claimed and reused, not written or journaled again.
    if (claim(studyFolder, seriesUid, object->uid()))
        return true;
    if (!journal(relativeObjectPath(studyFolder, seriesUid, object->uid())))
        return false;
    if (!placeObjectFile(*object, studyFolder, seriesUid))
        return false;
    // The index holds each entry's position, which stays valid because entries are only appended
    // until remove clears both.
    m_index.insert(key(studyFolder, seriesUid, object->uid()), m_entries.size());
    m_entries.append({studyFolder, seriesUid, object, true});
    return true;
}

void PlacedFiles::keepStored(const QString &studyFolder, const QString &seriesUid,
                             const QVector<std::shared_ptr<Tessal::Dicom::Object>> &stored)
{
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : stored)
        claim(studyFolder, seriesUid, object->uid());
}

QString PlacedFiles::key(const QString &studyFolder, const QString &seriesUid, const QString &objectUid)
{
    return studyFolder + QLatin1Char('/') + seriesUid + QLatin1Char('/') + objectUid;
}

bool PlacedFiles::claim(const QString &studyFolder, const QString &seriesUid, const QString &objectUid)
{
    const auto found = m_index.constFind(key(studyFolder, seriesUid, objectUid));
    if (found == m_index.constEnd())
        return false;
    m_entries[found.value()].claimed = true;
    return true;
}

// A file is placed only once its line is written: one placed without it
// would outlive a crash with no row naming it.
bool PlacedFiles::journal(const QString &relativePath)
{
    // The folder is made and set at most once per object; a failure leaves the journal unset, so
    // the next call tries again.
    if (!m_journalReady) {
        // A fresh storage root has no temporary folder yet.
        const QString folder = storageRootPath() + QDir::separator() + tempFolderName();
        if (!QDir().mkpath(folder)) {
            Tessal::Log::error(QStringLiteral("unable to create folder: %1").arg(folder));
            return false;
        }
        m_journal.setFolder(folder);
        m_journalReady = true;
    }
    return m_journal.append(m_userId, relativePath);
}

void PlacedFiles::remove(bool unclaimedOnly)
{
    for (const Entry &entry : qAsConst(m_entries)) {
        if (!unclaimedOnly || !entry.claimed)
            removeObjectFile(*entry.object, entry.studyFolder, entry.seriesUid);
    }
    // Both lists are cleared in either mode, so files that were kept are no longer tracked.
    m_entries.clear();
    m_index.clear();
}

} // namespace Nimbra::Storage
