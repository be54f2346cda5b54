/*
 * Keeps a process-wide set of the server's own files and folders in a SettingsStore and answers
 * whether a canonical path belongs to them. Entries are stored as absolute paths when added and
 * are canonicalised only inside contains, so links and files created later are judged as they
 * stand at query time.
 */
#include "Settings/ServerFiles.h"

#include "Settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Nimbra {
namespace ServerFiles {

namespace {

struct Entries
{
    QStringList files;
    QStringList folders;
};

using Store = SettingsStore<Entries>;

// list points to a member, so one helper fills either list. The duplicate check and the append run
// inside one update, so two threads adding the same path store it once.
void addEntry(QStringList Entries::*list, const QString &path)
{
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    Store::instance().update([list, &absolute](Entries &all) {
        if (!(all.*list).contains(absolute))
            (all.*list).append(absolute);
    });
}

// The entry's canonical path; a file not there yet gets its folder's.
QString canonicalForm(const QString &absolutePath)
{
    const QFileInfo info(absolutePath);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = info.absoluteDir().canonicalPath();
    // For example, a "db.sqlite" not yet created in an existing folder gives that folder's
    // canonical path plus "/db.sqlite". If the folder is missing too, the path is only cleaned.
    return folder.isEmpty() ? QDir::cleanPath(absolutePath) : folder + QLatin1Char('/') + info.fileName();
}

bool startsWithOneOf(const QString &path, const QString &prefix, const QString &separators)
{
    if (!path.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    // The character after the prefix must be a separator. With ".-", the prefix "/var/log/app"
    // matches "/var/log/app.1" but not "/var/log/apple".
    return path.size() == prefix.size() || separators.contains(path.at(prefix.size()));
}

} // namespace

void addFile(const QString &path) { addEntry(&Entries::files, path); }

void addFolder(const QString &path) { addEntry(&Entries::folders, path); }

bool contains(const QString &canonicalPath)
{
    const Entries all = Store::instance().values();
    for (const QString &file : all.files) {
        if (startsWithOneOf(canonicalPath, canonicalForm(file), QStringLiteral(".-")))
            return true;
    }
    for (const QString &folder : all.folders) {
        const QString root = canonicalForm(folder);
        // A root of "/" would otherwise need a second slash after it, so it is accepted outright
        // as holding everything.
        if (root == QLatin1String("/") || startsWithOneOf(canonicalPath, root, QStringLiteral("/")))
            return true;
    }
    return false;
}

void clear() { Store::instance().reset(); }

} // namespace ServerFiles
} // namespace Nimbra
