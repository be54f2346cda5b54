#include "Settings/FreeSpaceReserve.h"

#include "Settings/StorageSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace Nimbra::Storage {

namespace {

// The root may not exist yet; its nearest existing folder is on the same volume.
QString existingFolderOf(const QString &path)
{
    QFileInfo info(QDir(path).absolutePath());
    while (!info.exists() && !info.isRoot()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            break;
        info = QFileInfo(parent);
    }
    return info.absoluteFilePath();
}

} // namespace

bool leavesFreeSpaceReserve(qint64 bytes)
{
    const qint64 reserve = storageFreeSpaceReserve();
    if (reserve < 0)
        return true;
    const QStorageInfo volume(existingFolderOf(storageRootPath()));
    if (!volume.isValid())
        return true;
    const qint64 available = volume.bytesAvailable();
    if (available < 0)
        return true;
    return bytes <= available && available - bytes >= reserve;
}

} // namespace Nimbra::Storage
