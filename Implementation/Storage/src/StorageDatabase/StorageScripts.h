#pragma once

namespace Nimbra::Storage {

// Makes the storage part's schema scripts (":/Storage/sql/…") available to
// the database layer, which creates, drops and updates that part with them.
void registerStorageScripts();

} // namespace Nimbra::Storage
