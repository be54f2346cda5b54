#pragma once

// Device buffers of a layer that change size with its mask count (transfer
// tables, bitmaps, the octree buffer) while keeping their contents. When the
// device has no room for old and new side by side, the contents go through
// host memory. Both run on the device the caller selected.

#include "VolumeEngine/ZqEngine.h"

#include <cstddef>
#include <cstdint>

// The first min(old, new) bytes survive. On failure *buffer still holds the
// old contents, except for 3 with a cleared pointer when even the old size
// could not be had again.
ZqResult zqCudaResizeBuffer(void **buffer, size_t oldBytes, size_t newBytes);

// A buffer of a leading part and one block per mask becomes one whose block k
// is old block kept[k], the leading part unchanged. Indices outside the old
// count give 6 and touch nothing.
ZqResult zqCudaRebuildBuffer(void **buffer, size_t leadingBytes, size_t blockBytes, int32_t oldCount,
                             const int32_t *kept, int32_t keptCount);
