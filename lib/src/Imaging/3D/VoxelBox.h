/*
 * Holds an inclusive integer box of voxel indices, with its validity, voxel count, intersection
 * and equality.
 */
#pragma once

#include <QtGlobal>

namespace Tessal {

// An inclusive box of voxel indices; (0, 0, 0)-(-1, -1, -1) by default.
struct VoxelBox
{
    int x0 = 0;
    int y0 = 0;
    int z0 = 0;
    int x1 = -1;
    int y1 = -1;
    int z1 = -1;

    constexpr VoxelBox() = default;
    constexpr VoxelBox(int x0, int y0, int z0, int x1, int y1, int z1)
        : x0(x0), y0(y0), z0(z0), x1(x1), y1(y1), z1(z1)
    {
    }

    bool isValid() const { return x0 <= x1 && y0 <= y1 && z0 <= z1; }
    qint64 voxelCount() const
    {
        // The bounds are widened to qint64 before subtracting and multiplying. For example,
        // 0..2047 on each axis gives 2048^3 = 8,589,934,592 voxels, more than an int holds.
        return isValid() ? (qint64(x1) - x0 + 1) * (qint64(y1) - y0 + 1) * (qint64(z1) - z0 + 1) : 0;
    }
    // With an empty operand: (INT_MAX, ...)-(INT_MIN, ...).
    VoxelBox intersected(const VoxelBox &other) const;

    bool operator==(const VoxelBox &o) const
    {
        // All six bounds are compared, so two different invalid boxes compare unequal even though
        // both are empty.
        return x0 == o.x0 && y0 == o.y0 && z0 == o.z0 && x1 == o.x1 && y1 == o.y1 && z1 == o.z1;
    }
    bool operator!=(const VoxelBox &o) const { return !(*this == o); }
};

} // namespace Tessal
