/*
 * Builds the cache keys of the render role. ofFile stamps the file that holds a container's object
 * from stat fields: the archive plus the entry name for an object inside a container file, or the
 * named file itself. digest hashes an owner and such parts into one SHA-256 hex string.
 */
#include "Upload/SourceStamp.h"

#include "Dicom/ObjectContainer.h"
#include "Dicom/ObjectFileInContainer.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/stat.h>

namespace Nimbra::Storage::SourceStamp {

namespace {

QString fileIdentity(const QString &path)
{
    struct stat status {};
    // A missing path or a failed stat gives an empty stamp, so the object gets no shared key.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    // The change time goes in with the modification time, since rewriting a file updates ctime
    // even when mtime is set back.
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7:%8")
        .arg(quint64(status.st_dev))
        .arg(quint64(status.st_ino))
        .arg(qint64(status.st_size))
        .arg(qint64(status.st_mtim.tv_sec))
        .arg(qint64(status.st_mtim.tv_nsec))
        .arg(qint64(status.st_ctim.tv_sec))
        .arg(qint64(status.st_ctim.tv_nsec))
        .arg(path);
}

} // namespace

QString ofFile(const Tessal::Dicom::ObjectContainer &container)
{
    if (const auto *entry = dynamic_cast<const Tessal::Dicom::ObjectFileInContainer *>(&container)) {
        const QString archive = fileIdentity(entry->containerFileName());
        // Only the archive is stat'ed; the entry name tells apart the objects of one archive.
        return archive.isEmpty() ? QString() : archive + QLatin1Char('|') + entry->fileName();
    }
    if (const auto *file = dynamic_cast<const Tessal::Dicom::ObjectNamedFile *>(&container))
        return fileIdentity(file->fileName());
    return QString();
}

QString digest(const QString &owner, const QStringList &parts)
{
    if (owner.isEmpty() || parts.isEmpty())
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &part : QStringList(owner) + parts) {
        // One empty part voids the whole digest, not just that part.
        if (part.isEmpty())
            return QString();
        // Lengths keep the parts apart whatever they contain.
        hash.addData(QByteArray::number(part.size()) + ':' + part.toUtf8());
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace Nimbra::Storage::SourceStamp
