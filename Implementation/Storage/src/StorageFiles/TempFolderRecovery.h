#pragma once

namespace Nimbra::Storage {

struct TempFolderRecoveryCounts
{
    // Objects an association had acknowledged, now stored.
    int recovered = 0;
    int removed = 0;
    // Files whose store failed, left for the next start.
    int kept = 0;
};

// Takes up what an earlier run left in the storage root's temporary files
// folder: the objects the DICOM listener acknowledged and meant to store are
// stored for the association's user, everything else is removed. Runs before
// any listener opens, when no import, association or retrieval can be using
// the folder; nothing outside it is touched.
TempFolderRecoveryCounts recoverTempFolder();

} // namespace Nimbra::Storage
