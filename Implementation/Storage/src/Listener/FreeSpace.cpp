/*
 * Checks, before writing, that a folder's volume keeps more than a reserve free, and logs both
 * numbers when it does not.
 */
#include "Listener/FreeSpace.h"

#include "Log/Log.h"

#include <QStorageInfo>

namespace Nimbra::Storage {

bool hasFreeSpaceAbove(const QString &folder, qint64 reserve)
{
    if (reserve <= 0)
        return true;
    const QStorageInfo volume(folder);
    // An unreadable volume gives -1, which is never above a positive reserve.
    const qint64 available = volume.isValid() ? volume.bytesAvailable() : -1;
    if (available > reserve)
        return true;
    Tessal::Log::error(QStringLiteral("not enough free space in %1: %2 bytes available, %3 bytes kept in reserve")
                           .arg(folder)
                           .arg(available)
                           .arg(reserve));
    return false;
}

} // namespace Nimbra::Storage
