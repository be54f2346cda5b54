#pragma once

// A software volume with a copy of its stored values on the fake device, so
// a launch site and the software function it stands in for read the same
// voxels.

#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "../../VolumeEngine/EngineVolumes.h"
#include "Cuda/FakeCudaRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace CudaTwinVolume {

// Values 0..4095 whose neighbours differ by at most 16.
inline std::vector<uint16_t> smoothPhantom(int32_t x, int32_t y, int32_t z)
{
    std::vector<uint16_t> values(size_t(x) * y * z);
    size_t i = 0;
    for (int32_t k = 0; k < z; ++k)
        for (int32_t j = 0; j < y; ++j)
            for (int32_t c = 0; c < x; ++c)
                values[i++] = uint16_t(2048.0 + 160.0 * std::sin(c / 11.0) + 160.0 * std::cos(j / 13.0)
                                       + 100.0 * std::sin(k / 7.0));
    return values;
}

inline std::vector<uint16_t> randomValues(size_t count, uint32_t seed, int lowest = 1, int highest = 4000)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(lowest, highest);
    std::vector<uint16_t> values(count);
    for (uint16_t &v : values)
        v = uint16_t(value(random));
    return values;
}

// A Turing device on a fake runtime, bound for the test's lifetime.
class Device : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cuda.addTuringDevice();
        zqSetCudaRuntime(&cuda);
    }
    void TearDown() override { zqSetCudaRuntime(nullptr); }

    // Values as stored (lowest 0, offset 0), with their device copy.
    EngineVolumes::VolumeHandle twin(int32_t x, int32_t y, int32_t z, const std::vector<uint16_t> &values)
    {
        EngineVolumes::VolumeHandle volume = EngineVolumes::make(x, y, z, values);
        EXPECT_EQ(zqCudaCreateVolumeStorage(volume.get(), 0), ZQ_OK);
        EXPECT_EQ(zqCudaWriteVolume(volume.get(), values.data()), ZQ_OK);
        return volume;
    }

    FakeCudaRuntime cuda;
};

} // namespace CudaTwinVolume
