#pragma once

#include "VolumeEngine/ZqEngine.h"

#include <QSharedPointer>
#include <QtGlobal>

namespace Tessal {

// An engine mask record in a shared reference that releases it with zqFree;
// null for a null record.
inline QSharedPointer<ZqMask> sharedMask(ZqMask *record)
{
    if (!record)
        return QSharedPointer<ZqMask>();
    return QSharedPointer<ZqMask>(record, [](ZqMask *mask) { zqFree(mask); });
}

// One entry of a mask editor's edit/undo queue: the record of exactly the
// voxels the edit changed (null when it recorded nothing) and its stamp.
struct MaskEditEntry
{
    QSharedPointer<ZqMask> record;
    qint64 stamp = -1;
};

} // namespace Tessal
