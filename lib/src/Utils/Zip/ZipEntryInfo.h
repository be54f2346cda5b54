#pragma once

#include <QString>

namespace Tessal {

// One listed entry; the position record leads straight back to it.
struct ZipEntryInfo
{
    quint64 directoryPosition = 0;
    quint64 entryNumber = 0;
    qint64 localHeaderOffset = 0;
    qint64 uncompressedSize = 0;
    QString name;
    bool encrypted = false;
};

} // namespace Tessal
