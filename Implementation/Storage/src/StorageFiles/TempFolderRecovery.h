#pragma once

namespace Nimbra::Storage {

struct TempFolderRecoveryCounts
{
    // Objects an association had acknowledged, now stored.
    int recovered = 0;
    int removed = 0;
    // Files whose store failed, left for the next start.
    int kept = 0;
    // Files that interrupted stores placed under the storage root: those a
    // committed row names, those removed, and those left for the next start
    // because the database could not say.
    int placedStored = 0;
    int placedRemoved = 0;
    int placedLeft = 0;
};

// Takes up what an earlier run left in the storage root's temporary files
// folder: the files that interrupted stores placed under the storage root
// stay where a committed row names them and are removed where none does; the
// objects the DICOM listener acknowledged and meant to store are stored for
// the association's user; everything else in the folder is removed. Runs
// before any listener opens, when no import, association or retrieval can be
// using the storage root; outside the folder, only files a store journaled
// are touched.
TempFolderRecoveryCounts recoverTempFolder();

} // namespace Nimbra::Storage
