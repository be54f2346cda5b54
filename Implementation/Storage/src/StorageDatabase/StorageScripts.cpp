#include "StorageDatabase/StorageScripts.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be called outside of any namespace.
static void initStorageResources()
{
    Q_INIT_RESOURCE(storage);
}

namespace Nimbra::Storage {

void registerStorageScripts() { initStorageResources(); }

} // namespace Nimbra::Storage
