#pragma once

#include <QString>

namespace Nimbra {

// The files and folders the server itself reads and writes: configuration,
// logs, database, stored images, control socket. Whatever web root is
// configured, none of them is ever a static document.
namespace ServerFiles {

// Names that continue the file's name with "." or "-" belong to it too: a
// database's journals, a log's dated copies, a socket's lock.
void addFile(const QString &path);
// Everything below the folder.
void addFolder(const QString &path);

// Whether the file, by its canonical path, is one of the server's own.
// Entries are compared in their canonical form as it stands now, so links
// and later-created files are covered; case is ignored, for file systems
// that ignore it.
bool contains(const QString &canonicalPath);

// Forgets every entry (tests).
void clear();

} // namespace ServerFiles
} // namespace Nimbra
