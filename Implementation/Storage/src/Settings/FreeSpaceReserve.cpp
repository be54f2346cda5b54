#include "Settings/FreeSpaceReserve.h"

#include "Settings/StorageSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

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
    // One system call: the listener asks before every object it receives.
    struct statvfs volume;
    if (statvfs(QFile::encodeName(existingFolderOf(storageRootPath())).constData(), &volume) != 0)
        return true;
    const qint64 available = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    return bytes <= available && available - bytes >= reserve;
}

} // namespace Nimbra::Storage
