/*
 * Labels the 6-connected regions of clear voxels in a working copy of a bitmap by scanline flood
 * fill. scanRun marks one clear x-run set and returns it. fill seeds a run, then walks its growing
 * run array breadth-first, searching the neighbouring rows in y and z for clear voxels. nextRegion
 * resumes a row-by-row search after the previous region's first run. Every reached voxel is
 * marked, so later searches skip it. Regions are spans of one shared run array, and regionBox,
 * countSetVoxels, paint and releaseRegion all read those spans.
 */
#include "Imaging/3D/VoxelRegionFinder.h"

#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/BitRange.h"
#include "Platform/CpuFeatures.h"

#include <algorithm>
#include <cstdlib>

namespace Tessal {

namespace {

// Returned when the finder has no storage, the box cannot be described by 16-bit runs, the seed
// lies outside the box, or an allocation fails.
constexpr VoxelRegion failed {-1, -1, -1};
constexpr VoxelRegion none {0, 0, 0};

} // namespace

VoxelRegionFinder::VoxelRegionFinder(const VoxelBitmap &bitmap, qint64 capacity)
{
    bitmap.copyTo(m_working);
    if (capacity <= 0) {
        const qint64 voxels = bitmap.bounds().voxelCount();
        // For example, 100,000,000 voxels give max(1048576, 1562500) = 1562500 runs, and 1000
        // voxels give 1000.
        capacity = std::max(std::min<qint64>(voxels, 1048576), voxels / 64);
    }
    m_capacity = std::max<qint64>(capacity, 1);
    m_runs.reset(static_cast<VoxelRun *>(std::malloc(size_t(m_capacity) * sizeof(VoxelRun))));
    // A failed malloc leaves capacity 0 and a null array, so isReady is false.
    if (!m_runs)
        m_capacity = 0;
}

void VoxelRegionFinder::reset(const VoxelBitmap &bitmap)
{
    // A failed copy leaves an empty working bitmap, so isReady stays false. The run array keeps
    // its storage; only its length is cleared.
    if (!bitmap.copyTo(m_working))
        m_working = VoxelBitmap();
    m_length = 0;
}

bool VoxelRegionFinder::isReady() const
{
    return m_working.hasWords() && m_runs != nullptr;
}

bool VoxelRegionFinder::boxFitsRuns() const
{
    const VoxelBox &b = m_working.box;
    // Run fields are int16_t, so the box coordinates and the row width (the longest possible run)
    // must fit in them. The box must also lie inside the bitmap's bounds, because bitIndex indexes
    // its offset tables unchecked.
    const auto fits = [](int v) { return v >= -32768 && v <= 32767; };
    return b.isValid() && fits(b.x0) && fits(b.x1) && fits(b.y0) && fits(b.y1) && fits(b.z0) && fits(b.z1)
        && qint64(b.x1) - b.x0 + 1 <= 32767 && b.x0 >= m_working.x0 && b.x1 <= m_working.x1
        && b.y0 >= m_working.y0 && b.y1 <= m_working.y1 && b.z0 >= m_working.z0 && b.z1 <= m_working.z1;
}

bool VoxelRegionFinder::appendRun(const VoxelRun &run)
{
    if (m_length == m_capacity) {
        // Grows the array by half. The m_length + 1 term matters for a capacity of 1, where 1.5
        // truncates back to 1.
        const qint64 grown = std::max(qint64(double(m_capacity) * 1.5), m_length + 1);
        // If realloc fails, the old block stays owned and the run is not appended. On success the
        // old block may already be freed, so it is released rather than deleted.
        void *storage = std::realloc(m_runs.get(), size_t(grown) * sizeof(VoxelRun));
        if (!storage)
            return false;
        m_runs.release();
        m_runs.reset(static_cast<VoxelRun *>(storage));
        m_capacity = grown;
    }
    m_runs.get()[m_length++] = run;
    return true;
}

VoxelRun VoxelRegionFinder::scanRun(int x, int y, int z)
{
    const VoxelBox &b = m_working.box;
    std::uint32_t *words = m_working.words;
    int start = x;
    // Extends left over clear voxels, marking each one set as it goes.
    while (start - 1 >= b.x0 && !m_working.bit(start - 1, y, z)) {
        --start;
        m_working.setBit(start, y, z, true);
    }
    const qint64 from = m_working.bitIndex(x, y, z);
    const qint64 length = qint64(b.x1) - x + 1;
    const qint64 set = Imaging::findSetBit(words, from, length);
    // A negative result means no set voxel up to b.x1, so the run reaches the box edge.
    const qint64 right = set < 0 ? length : set;
    // Marks x and every voxel before the set one. For example, with 3..7 clear and seed 5, the
    // left loop marks 4 and 3, findSetBit gives 3 (x = 8), 5..7 are marked, and the run is {3, y,
    // z, 5}.
    Imaging::fillBitRange(words, from, right, true);
    const int end = x + int(right) - 1;
    return VoxelRun {std::int16_t(start), std::int16_t(y), std::int16_t(z), std::int16_t(end - start + 1)};
}

VoxelRegion VoxelRegionFinder::fill(int x, int y, int z)
{
    if (!isReady() || !boxFitsRuns())
        return failed;
    const VoxelBox &b = m_working.box;
    if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1 || z < b.z0 || z > b.z1)
        return failed;
    // A set seed belongs to no clear region, including a region that was already filled.
    if (m_working.bit(x, y, z))
        return none;

    // The region is the span of runs appended from the current length onward.
    VoxelRegion region {m_length, 0, 0};
    const VoxelRun seed = scanRun(x, y, z);
    if (!appendRun(seed))
        return failed;
    region.runCount = 1;
    region.voxelCount = seed.length;

    // m_length grows inside this loop, so newly found runs are expanded in turn, giving a
    // breadth-first walk.
    for (qint64 i = region.firstRun; i < m_length; ++i) {
        const VoxelRun current = m_runs.get()[i];
        // Only y and z neighbours are needed, because each run already covers its whole x extent.
        const int neighbours[4][2] = {{current.y, current.z - 1},
                                      {current.y - 1, current.z},
                                      {current.y + 1, current.z},
                                      {current.y, current.z + 1}};
        for (const auto &row : neighbours) {
            const int ny = row[0];
            const int nz = row[1];
            if (ny < b.y0 || ny > b.y1 || nz < b.z0 || nz > b.z1)
                continue;
            int column = current.x;
            const int last = current.x + current.length - 1;
            // Only clear voxels under the current run's x span touch it. scanRun may still extend
            // the found run past that span on either side.
            while (column <= last) {
                const qint64 offset =
                    Imaging::findClearBit(m_working.words, m_working.bitIndex(column, ny, nz), last - column + 1);
                if (offset < 0)
                    break;
                const VoxelRun found = scanRun(column + int(offset), ny, nz);
                if (!appendRun(found))
                    return failed;
                ++region.runCount;
                region.voxelCount += found.length;
                // The voxel just past a found run is set or outside the box, so the search resumes
                // one voxel further.
                column = found.x + found.length + 1;
            }
        }
    }
    return region;
}

VoxelRegion VoxelRegionFinder::nextRegion(const VoxelRegion &previous)
{
    if (!isReady() || !boxFitsRuns())
        return failed;
    const VoxelBox &b = m_working.box;
    int x = b.x0;
    int y = b.y0;
    int z = b.z0;
    // Resumes just past the previous region's first run. A previous region whose runs were
    // released beyond m_length restarts the search at the box origin.
    if (!previous.isEmpty() && previous.firstRun < m_length) {
        const VoxelRun first = m_runs.get()[previous.firstRun];
        x = first.x + first.length + 1;
        y = first.y;
        z = first.z;
        // Wraps to the next row, or to the next slice after the last row. A z beyond b.z1 ends the
        // search with none.
        if (x > b.x1) {
            x = b.x0;
            if (++y > b.y1) {
                y = b.y0;
                ++z;
            }
        }
    }
    // The increments reset y and x only after the first slice and row, so only the resumed row
    // starts mid-way.
    for (; z <= b.z1; ++z, y = b.y0) {
        for (; y <= b.y1; ++y, x = b.x0) {
            const int offset = m_working.findClearInRow(x, y, z);
            if (offset >= 0)
                return fill(x + offset, y, z);
        }
    }
    return none;
}

VoxelBox VoxelRegionFinder::regionBox(const VoxelRegion &region) const
{
    // An empty region gives the default, invalid box.
    if (region.isEmpty())
        return VoxelBox();
    const VoxelRun *runs = m_runs.get() + region.firstRun;
    VoxelBox box(runs[0].x, runs[0].y, runs[0].z, runs[0].x + runs[0].length - 1, runs[0].y, runs[0].z);
    for (qint64 i = 1; i < region.runCount; ++i) {
        const VoxelRun &r = runs[i];
        box.x0 = std::min<int>(box.x0, r.x);
        box.y0 = std::min<int>(box.y0, r.y);
        box.z0 = std::min<int>(box.z0, r.z);
        box.x1 = std::max<int>(box.x1, r.x + r.length - 1);
        box.y1 = std::max<int>(box.y1, r.y);
        box.z1 = std::max<int>(box.z1, r.z);
    }
    return box;
}

qint64 VoxelRegionFinder::countSetVoxels(const VoxelBitmap &bitmap, const VoxelRegion &region) const
{
    // Both failed and none count as 0.
    if (region.runCount <= 0 || region.firstRun < 0 || !bitmap.hasWords())
        return 0;
    const bool hardware = Platform::cpuFeatures().popcnt;
    qint64 count = 0;
    for (qint64 i = 0; i < region.runCount; ++i) {
        const VoxelRun r = run(region, i);
        count += hardware ? bitmap.countSetInRunHardware(r.x, r.y, r.z, r.length)
                          : bitmap.countSetInRunTable(r.x, r.y, r.z, r.length);
    }
    return count;
}

void VoxelRegionFinder::paint(VoxelBitmap &bitmap, const VoxelRegion &region, bool set) const
{
    if (region.isEmpty() || !bitmap.hasWords())
        return;
    for (qint64 i = 0; i < region.runCount; ++i) {
        const VoxelRun r = run(region, i);
        // bitIndex is unchecked, so the bitmap's bounds must hold every run of the region.
        Imaging::fillBitRange(bitmap.words, bitmap.bitIndex(r.x, r.y, r.z), r.length, set);
    }
}

qint64 VoxelRegionFinder::releaseRegion(const VoxelRegion &region)
{
    // For failed this returns -1 and leaves the array unchanged.
    if (!region.isValid())
        return region.firstRun;
    // Only the region at the top of the array is dropped; an earlier region's runs stay in place.
    if (region.firstRun + region.runCount == m_length)
        m_length -= region.runCount;
    return region.firstRun + region.runCount;
}

} // namespace Tessal
