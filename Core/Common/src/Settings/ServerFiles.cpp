#include "Settings/ServerFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <mutex>

namespace Nimbra {
namespace ServerFiles {

namespace {

struct Entries
{
    std::mutex mutex;
    QStringList files;
    QStringList folders;
};

Entries &entries()
{
    static Entries value;
    return value;
}

void addEntry(QStringList Entries::*list, const QString &path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    Entries &all = entries();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (!(all.*list).contains(absolute))
        (all.*list).append(absolute);
}

// The entry's canonical path; a file not there yet gets its folder's.
QString canonicalForm(const QString &absolutePath)
{
    const QFileInfo info(absolutePath);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QDir::cleanPath(absolutePath) : folder + QLatin1Char('/') + info.fileName();
}

bool startsWithOneOf(const QString &path, const QString &prefix, const QString &separators)
{
    if (!path.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    return path.size() == prefix.size() || separators.contains(path.at(prefix.size()));
}

} // namespace

void addFile(const QString &path) { addEntry(&Entries::files, path); }

void addFolder(const QString &path) { addEntry(&Entries::folders, path); }

bool contains(const QString &canonicalPath)
{
    QStringList files;
    QStringList folders;
    {
        Entries &all = entries();
        std::lock_guard<std::mutex> lock(all.mutex);
        files = all.files;
        folders = all.folders;
    }
    for (const QString &file : files) {
        if (startsWithOneOf(canonicalPath, canonicalForm(file), QStringLiteral(".-")))
            return true;
    }
    for (const QString &folder : folders) {
        const QString root = canonicalForm(folder);
        if (root == QLatin1String("/") || startsWithOneOf(canonicalPath, root, QStringLiteral("/")))
            return true;
    }
    return false;
}

void clear()
{
    Entries &all = entries();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.files.clear();
    all.folders.clear();
}

} // namespace ServerFiles
} // namespace Nimbra
