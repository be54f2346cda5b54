#pragma once

#include <QSet>
#include <QString>
#include <QVector>

namespace Tessal {
class MethodController;
}

namespace Nimbra::Storage {

struct TempFolderRecoveryCounts
{
    // Objects an association had acknowledged, now stored.
    int recovered = 0;
    // Acknowledged objects the database refused for good.
    int dropped = 0;
    int removed = 0;
    // Files whose store a stop put off, left for the next start.
    int kept = 0;
    // Files that interrupted stores placed under the storage root: those a
    // committed row names, those removed, and those left for the next start
    // because the database could not say.
    int placedStored = 0;
    int placedRemoved = 0;
    int placedLeft = 0;
};

// The objects the DICOM listener of an earlier run acknowledged and meant to
// store, with the journals that name them.
struct PendingReceipts
{
    struct Receipt
    {
        QString journal;
        int userId = -1;
        QString path;
    };
    QVector<Receipt> receipts;
    QSet<QString> journals;

    bool isEmpty() const { return receipts.isEmpty(); }
};

// Takes up what an earlier run left in the storage root's temporary files
// folder, before any listener opens: the files that interrupted stores
// placed under the storage root stay where a committed row names them and
// are removed where none does; everything else in the folder but the
// acknowledged objects and their journals is removed. Outside the folder,
// only files a store journaled are touched. The acknowledged objects are
// left to storePendingReceipts.
PendingReceipts prepareTempFolderRecovery(TempFolderRecoveryCounts &counts);
// Stores the acknowledged objects study by study for their users, while new
// associations may already be served: what the database refuses for good is
// dropped with one line each, what a stop puts off stays with its journals
// for the next start. Logs what the whole recovery did.
void storePendingReceipts(const PendingReceipts &pending, TempFolderRecoveryCounts &counts,
                          Tessal::MethodController *controller);
// Both in a row.
TempFolderRecoveryCounts recoverTempFolder();

} // namespace Nimbra::Storage
