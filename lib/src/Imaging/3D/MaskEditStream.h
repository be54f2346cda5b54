#pragma once

#include "Imaging/3D/MaskEditEntry.h"

#include <QDataStream>
#include <QVector>

namespace Tessal {

// The engine's mask stream callbacks over a QDataStream (the user data): raw
// bytes on the stream's device, moved in int-sized pieces.
std::int64_t streamReadCallback(void *destination, std::int64_t count, void *stream);
std::int64_t streamWriteCallback(const void *data, std::int64_t count, void *stream);

// One mask unit; null for a null unit and on failure (logged).
QSharedPointer<ZqMask> deserializeMask(QDataStream &stream);
// Units up to the stream's end; a bad unit is logged and ends the reading
// with the entries before it. Stamps are -1.
QVector<MaskEditEntry> deserializeEditQueue(QDataStream &stream);

} // namespace Tessal
