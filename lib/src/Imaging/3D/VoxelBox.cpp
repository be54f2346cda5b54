/*
 * Intersects inclusive voxel boxes axis by axis. An invalid operand yields an inverted box, which
 * stays invalid under any further intersection.
 */
#include "Imaging/3D/VoxelBox.h"

#include <algorithm>
#include <limits>

namespace Tessal {

VoxelBox VoxelBox::intersected(const VoxelBox &other) const
{
    if (!isValid() || !other.isValid()) {
        constexpr int high = std::numeric_limits<int>::max();
        constexpr int low = std::numeric_limits<int>::min();
        return VoxelBox(high, high, high, low, low, low);
    }
    // Disjoint boxes are not caught here. For example, x 0..3 with 5..9 gives 5..3, which isValid
    // rejects.
    return VoxelBox(std::max(x0, other.x0), std::max(y0, other.y0), std::max(z0, other.z0), std::min(x1, other.x1),
                    std::min(y1, other.y1), std::min(z1, other.z1));
}

} // namespace Tessal
