#pragma once

#include "Listener/ReceiptJournal.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <memory>

namespace Tessal::Dicom {
class Object;
}

namespace Nimbra::Storage {

// The files a store call has placed, kept across the attempts of its
// transaction: an attempt run again finds the files of the one before in
// place, and only what the attempt that committed left unclaimed is taken
// away. Each file is journaled in the temporary folder before it is placed,
// so that the start after a crash removes what no committed row names; the
// journal goes with this object.
class PlacedFiles
{
public:
    explicit PlacedFiles(int userId);
    ~PlacedFiles();
    PlacedFiles(const PlacedFiles &) = delete;
    PlacedFiles &operator=(const PlacedFiles &) = delete;

    // How the journals of store calls are named in the temporary folder.
    static QString journalPrefix();

    void beginAttempt();
    // False when the file could be neither journaled nor placed.
    bool place(const std::shared_ptr<Tessal::Dicom::Object> &object, const QString &studyFolder,
               const QString &seriesUid);
    // A file of an earlier attempt that a row committed meanwhile now names
    // is no longer ours to take away.
    void keepStored(const QString &studyFolder, const QString &seriesUid,
                    const QVector<std::shared_ptr<Tessal::Dicom::Object>> &stored);
    void removeAll() { remove(false); }
    void removeUnclaimed() { remove(true); }

private:
    struct Entry
    {
        QString studyFolder;
        QString seriesUid;
        std::shared_ptr<Tessal::Dicom::Object> object;
        bool claimed = false;
    };

    static QString key(const QString &studyFolder, const QString &seriesUid, const QString &objectUid);
    bool claim(const QString &studyFolder, const QString &seriesUid, const QString &objectUid);
    bool journal(const QString &relativePath);
    void remove(bool unclaimedOnly);

    const int m_userId;
    ReceiptJournal m_journal;
    bool m_journalReady = false;
    QVector<Entry> m_entries;
    QHash<QString, int> m_index;
};

} // namespace Nimbra::Storage
