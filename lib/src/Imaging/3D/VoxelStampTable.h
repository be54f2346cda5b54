#pragma once

#include "Imaging/3D/VoxelBox.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace Tessal {

class VoxelBitmap;

// What a structuring element writes at one centre, for each of the 64
// configurations of a centre's six earlier neighbours (bit k set: the
// neighbour at -d_k is also a centre, so the element voxels b whose b + d_k
// is in the element were already written). Offsets are linear, in the
// strides of the target. Copies share the one buffer of all entries.
class VoxelStampTable
{
public:
    struct Entry
    {
        int runCount = 0;
        int pointCount = 0;
        // runCount pairs of first and last offset, inclusive.
        const qint64 *runs = nullptr;
        const qint64 *points = nullptr;

        void stampAt(VoxelBitmap &target, qint64 offset) const;
        // The entry at count consecutive centres from offset on.
        void stampRun(VoxelBitmap &target, qint64 offset, qint64 count) const;
    };

    // For the target's strides; invalid when memory runs out.
    VoxelStampTable(const VoxelBitmap &target, const VoxelBitmap &element);

    bool isValid() const { return m_buffer != nullptr; }
    const VoxelBox &box() const { return m_box; }
    const Entry &entry(int configuration) const { return m_entries[configuration]; }

private:
    // One pass over the configurations: counts only while the entries have
    // no storage, fills them afterwards.
    bool collect(const VoxelBitmap &element, const std::vector<VoxelBitmap> &shifts, qint64 sx, qint64 sxy);

    VoxelBox m_box;
    Entry m_entries[64];
    std::shared_ptr<qint64> m_buffer;
};

} // namespace Tessal
