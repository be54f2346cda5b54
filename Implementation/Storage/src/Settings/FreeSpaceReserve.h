#pragma once

#include <QtGlobal>

namespace Nimbra::Storage {

// True when writing bytes more into the storage root's volume still leaves
// "storage_free_space_reserve" free. A volume that cannot be asked, or a
// reserve of -1, allows every write.
bool leavesFreeSpaceReserve(qint64 bytes);

} // namespace Nimbra::Storage
