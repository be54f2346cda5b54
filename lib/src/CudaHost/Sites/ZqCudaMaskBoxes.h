#pragma once

// A box of a mask's device bitmap updated from a host bit block.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The inclusive box (x0, y0, z0, x1, y1, z1) may reach outside the volume:
// only bits of the volume's rows change. The block holds the box's bits, x
// fastest, without row padding; operation 1101 replaces, 1102 adds, 1103
// clears. 0, 3 when the block cannot be had on the device, 1 on a device
// failure.
ZqResult zqCudaUpdateBitmapBox(const ZqVolume *volume, uint32_t *deviceBitmap, const int32_t box[6],
                               const uint32_t *block, int32_t operation);
