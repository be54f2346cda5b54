#pragma once

#include <QString>

namespace Tessal {

// Where an archive lives. With a central directory position above 0 the file
// holds archive bytes [position, size) first and [0, position) after them.
struct ZipArchiveSource
{
    QString path;
    QString password; // null: no password
    qint64 centralDirectoryPosition = 0;
    qint64 archiveSize = 0;

    bool isCentralDirectoryFirst() const { return centralDirectoryPosition > 0; }
};

} // namespace Tessal
