#pragma once

#include "Imaging/3D/VoxelBitmap.h"

#include <cstdint>
#include <memory>

namespace Tessal {

// A run of voxels along x; 16-bit like the volumes it describes.
struct VoxelRun
{
    std::int16_t x;
    std::int16_t y;
    std::int16_t z;
    std::int16_t length;
};

// {0, 0, 0}: no region (a set seed, or nothing left); {-1, -1, -1}: failure.
struct VoxelRegion
{
    qint64 firstRun = -1;
    qint64 runCount = -1;
    qint64 voxelCount = -1;

    bool isEmpty() const { return firstRun < 0 || runCount <= 0; }
    bool isValid() const { return firstRun >= 0 && runCount >= 0; }
};

// Finds the 6-connected regions of clear voxels of a private copy of a
// bitmap, one after another, by a scanline flood fill that marks what it
// reaches so no voxel is found twice. Regions are runs in one growable array.
class VoxelRegionFinder
{
public:
    // capacity <= 0: max(min(V, 1048576), V / 64) runs for V voxels.
    explicit VoxelRegionFinder(const VoxelBitmap &bitmap, qint64 capacity = 0);

    void reset(const VoxelBitmap &bitmap);
    bool isReady() const;

    // The region of clear voxels holding (x, y, z), which lies in the box.
    VoxelRegion fill(int x, int y, int z);
    VoxelRegion firstRegion() { return nextRegion(VoxelRegion()); }
    VoxelRegion nextRegion(const VoxelRegion &previous);

    VoxelRun run(const VoxelRegion &region, qint64 i) const { return m_runs.get()[region.firstRun + i]; }
    VoxelBox regionBox(const VoxelRegion &region) const;
    qint64 countSetVoxels(const VoxelBitmap &bitmap, const VoxelRegion &region) const;
    void paint(VoxelBitmap &bitmap, const VoxelRegion &region, bool set) const;
    // Drops the region when it is the last of the run array.
    qint64 releaseRegion(const VoxelRegion &region);

    const VoxelBitmap &workingCopy() const { return m_working; }

private:
    // Marks the clear run through (x, y, z) set and returns it.
    VoxelRun scanRun(int x, int y, int z);
    bool appendRun(const VoxelRun &run);
    bool boxFitsRuns() const;

    VoxelBitmap m_working;
    qint64 m_capacity = 0;
    qint64 m_length = 0;
    std::unique_ptr<VoxelRun, void (*)(void *)> m_runs {nullptr, std::free};
};

} // namespace Tessal
