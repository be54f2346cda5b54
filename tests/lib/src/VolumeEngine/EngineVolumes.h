#pragma once

// Small engine volumes for the engine's tests.

#include "VolumeEngine/ZqEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace EngineVolumes {

using VolumeHandle = std::unique_ptr<ZqVolume, void (*)(ZqVolume *)>;

// A volume of the given spacing holding the values as they are (lowest 0,
// offset 0 unless given), so stored values are voxel values; x fastest,
// then y, then z. Without values it is placed and left unfilled.
inline VolumeHandle make(int32_t x, int32_t y, int32_t z, const std::vector<uint16_t> &values = {},
                         ZqThreadPool *pool = nullptr, double spacing = 1.0, int32_t lowest = 0,
                         int32_t highest = 65535, uint16_t offset = 0)
{
    VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
    EXPECT_EQ(zqSetVolumeValueOffset(volume.get(), offset), ZQ_OK);
    EXPECT_EQ(zqSetVolumeValueRange(volume.get(), lowest, highest), ZQ_OK);
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), x, y, z, spacing, spacing, spacing), ZQ_OK);
    zqSetVolumeThreadPool(volume.get(), pool);
    EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    for (int32_t k = 0; k < z && !values.empty(); ++k)
        EXPECT_EQ(zqAddVolumeSlice(volume.get(), values.data() + size_t(k) * x * y, ZQ_VOXEL_UINT16), ZQ_OK);
    return volume;
}

// A volume described by its grid alone, without storage: any size of at
// least one voxel, enough for what needs only the sizes.
inline VolumeHandle describe(int32_t x, int32_t y, int32_t z)
{
    VolumeHandle volume(zqCreateVolumeBuilder(), zqFreeVolume);
    EXPECT_EQ(zqSetVolumeGrid(volume.get(), x, y, z, 1.0, 1.0, 1.0), ZQ_OK);
    return volume;
}

} // namespace EngineVolumes
