#include "Http/Documents.h"

#include "Http/HttpResponse.h"
#include "Settings/Configuration.h"
#include "Settings/ServerFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSharedPointer>

namespace Nimbra {
namespace Control {

Result openDocument(const QString &path, std::unique_ptr<QFile> &file)
{
    const QString name = Configuration::documentsPath() + path;
    const QFileInfo info(name);
    if (!info.exists())
        return Result::notFound("file not found");
    if (!info.isReadable())
        return Result::forbidden("file is not readable");
    // Whatever the callers checked, a link or a climbing path must not lead
    // out of the documents folder.
    const QString root = QFileInfo(Configuration::documentsPath()).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    if (root.isEmpty() || (canonical != root && !canonical.startsWith(root + QLatin1Char('/'))))
        return Result::notFound("file not found");
    // The default web root is the working folder, which may well hold the
    // configuration, the log or the database.
    if (ServerFiles::contains(canonical))
        return Result::forbidden("forbidden");
    file = std::make_unique<QFile>(name);
    return Result();
}

bool isSafeDocumentPath(const QString &path)
{
    const QString normalized = QDir::fromNativeSeparators(path);
    int depth = 0;
    for (const QString &item : normalized.split(QLatin1Char('/'))) {
        if (item.isEmpty() || item == QLatin1String("."))
            continue;
        depth += item == QLatin1String("..") ? -1 : 1;
        if (depth < 0)
            return false;
    }
    // Spellings such as "//.rules.json" or "/a/../.rules.json" reach the same file.
    const QString cleaned = QDir::cleanPath(QLatin1Char('/') + normalized);
    return cleaned.compare(QLatin1String("/.rules.json"), Qt::CaseInsensitive) != 0;
}

QByteArray documentMimeType(const QString &fileName)
{
    static const QMimeDatabase database;
    return database.mimeTypeForFile(fileName).name().toLatin1();
}

Result serveDocument(const QString &path, HttpResponse &response)
{
    if (!isSafeDocumentPath(path))
        return Result::forbidden("forbidden");
    std::unique_ptr<QFile> file;
    // "a/../b" must not depend on a folder "a" existing.
    const Result opened = openDocument(path.isEmpty() ? path : QDir::cleanPath(path), file);
    if (opened.isError())
        return opened;
    if (QFileInfo(file->fileName()).isDir() || !file->open(QIODevice::ReadOnly))
        return Result::internalError("failed to open document file");
    response.addHeaders("Content-Type: " + documentMimeType(file->fileName()) + "\r\n");
    const qint64 size = file->size();
    response.setBodyDevice(QSharedPointer<QIODevice>(file.release()), size);
    return Result();
}

} // namespace Control
} // namespace Nimbra
