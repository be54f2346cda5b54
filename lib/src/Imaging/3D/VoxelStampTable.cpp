/*
 * Precomputes what a structuring element writes at each dilation centre, as linear bit offsets in
 * the target's strides. For each of the 64 neighbour configurations, collect subtracts the
 * selected shifted copies of the element. It then run-length encodes the remainder into runs and
 * single points. The constructor runs collect twice, first to count, then to fill one shared
 * buffer. stampAt and stampRun later write an entry into a target bitmap.
 */
#include "Imaging/3D/VoxelStampTable.h"

#include "Imaging/3D/VoxelBitmap.h"
#include "Imaging/Kernels/BitRange.h"
#include "Imaging/Kernels/MaskWords.h"

#include <algorithm>
#include <new>

namespace Tessal {

void VoxelStampTable::Entry::stampAt(VoxelBitmap &target, qint64 offset) const
{
    // Pairs are inclusive, hence the + 1. For example, the pair -2..1 fills four bits starting at
    // offset - 2.
    for (int i = 0; i < runCount; ++i)
        Imaging::fillBitRange(target.words, offset + runs[2 * i], runs[2 * i + 1] - runs[2 * i] + 1, true);
    for (int i = 0; i < pointCount; ++i) {
        const qint64 bit = offset + points[i];
        target.words[bit >> 5] |= 1u << (bit & 31);
    }
}

void VoxelStampTable::Entry::stampRun(VoxelBitmap &target, qint64 offset, qint64 count) const
{
    // Stamping count consecutive centres along x spreads each run to first .. last + count - 1.
    // For example, pair -2..1 with count 3 covers -2..3, a length of 1 - (-2) + 3 = 6.
    for (int i = 0; i < runCount; ++i)
        Imaging::fillBitRange(target.words, offset + runs[2 * i], runs[2 * i + 1] - runs[2 * i] + count, true);
    // Each point becomes a run of count bits.
    for (int i = 0; i < pointCount; ++i)
        Imaging::fillBitRange(target.words, offset + points[i], count, true);
}

VoxelStampTable::VoxelStampTable(const VoxelBitmap &target, const VoxelBitmap &element)
    : m_box(element.box)
{
    const std::vector<VoxelBitmap> shifts = element.neighbourShifts();
    // Without all six shifts no buffer is made, so the table stays invalid.
    if (shifts.size() != 6)
        return;
    // An element voxel (x, y, z) relative to the centre maps to z*sxy + y*sx + x. For example,
    // with width 100 and height 50, (-1, 2, 1) gives 5000 + 200 - 1 = 5199.
    const qint64 sx = target.width, sxy = qint64(target.width) * target.height;
    if (!collect(element, shifts, sx, sxy))
        return;
    qint64 total = 0;
    for (const Entry &e : m_entries)
        total += 2 * qint64(e.runCount) + e.pointCount;
    // At least one slot is allocated, so an element with no voxels still gives a valid table.
    std::shared_ptr<qint64> buffer(new (std::nothrow) qint64[size_t(std::max<qint64>(total, 1))],
                                   std::default_delete<qint64[]>());
    if (!buffer)
        return;
    qint64 *position = buffer.get();
    for (Entry &e : m_entries) {
        e.runs = position;
        position += 2 * qint64(e.runCount);
        e.points = position;
        position += e.pointCount;
        // Counts restart at 0 so the second pass writes each entry from its own start and ends at
        // the same totals.
        e.runCount = 0;
        e.pointCount = 0;
    }
    m_buffer = buffer;
    // A failed second pass makes the table invalid again.
    if (!collect(element, shifts, sx, sxy))
        m_buffer.reset();
}

bool VoxelStampTable::collect(const VoxelBitmap &element, const std::vector<VoxelBitmap> &shifts, qint64 sx, qint64 sxy)
{
    const VoxelBox &b = element.box;
    const qint64 rowLength = qint64(b.x1) - b.x0 + 1;
    // A row holds at most one run per voxel.
    std::vector<std::int16_t> runs(static_cast<size_t>(rowLength) + 1);
    for (int c = 0; c < 64; ++c) {
        VoxelBitmap part;
        if (!part.setBounds(element.x0, element.y0, element.z0, element.x1, element.y1, element.z1, 2, true))
            return false;
        // An invalid VoxelBox selects the whole bounds.
        part.copyFrom(element, VoxelBox(), 2);
        for (int k = 0; k < 6; ++k)
            if (c & (1 << k))
                part.subtract(shifts[size_t(k)], VoxelBox(), 2);
        Entry &entry = m_entries[c];
        // Only the filling pass has somewhere to write.
        auto *runOut = const_cast<qint64 *>(entry.runs);
        auto *pointOut = const_cast<qint64 *>(entry.points);
        for (int z = b.z0; z <= b.z1; ++z)
            for (int y = b.y0; y <= b.y1; ++y) {
                int value = 0;
                // Runs alternate between clear and set, starting from value, which the loop
                // toggles after each run.
                const int count =
                    Imaging::bitRunLengths(part.words, part.bitIndex(b.x0, y, z), rowLength, runs.data(), value);
                qint64 x = b.x0;
                for (int r = 0; r < count; x += runs[size_t(r)], ++r, value ^= 1) {
                    if (!value)
                        continue;
                    const qint64 base = z * sxy + y * sx + x;
                    // Runs of two or more voxels are stored as first/last pairs; a single voxel
                    // costs one offset as a point.
                    if (runs[size_t(r)] >= 2) {
                        if (runOut) {
                            runOut[2 * entry.runCount] = base;
                            runOut[2 * entry.runCount + 1] = base + runs[size_t(r)] - 1;
                        }
                        ++entry.runCount;
                    } else {
                        if (pointOut)
                            pointOut[entry.pointCount] = base;
                        ++entry.pointCount;
                    }
                }
            }
    }
    return true;
}

} // namespace Tessal
