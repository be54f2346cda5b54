/*
 * Tests the CUDA storage of a ZqVolume on a fake runtime with two devices. A storage holds a 3D
 * array, an optional staging slice and three textures, and reserves headroom with a probe
 * allocation that it then frees. The tests create storage, move values in and out, rebuild the
 * textures, clear through a kernel and copy mask words. Each test also checks what stays live on
 * the device: allocations count the array and staging slice, and objects count textures and
 * surfaces. TearDown frees the storage, so a test may end with storage still in place.
 */
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "Cuda/FakeCudaRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// A volume record as placement leaves it for a CUDA device: sizes, source
// slice size and mask words, no storage yet.
class CudaVolumeStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two devices let the tests pick ordinal 1 and check that calls run on it rather than on
        // device 0.
        cuda.addTuringDevice();
        cuda.addTuringDevice();
        zqSetCudaRuntime(&cuda);
        // 9 x 5 x 3 voxels are stored, from source slices of 12 x 6.
        volume.size[0] = 9;
        volume.size[1] = 5;
        volume.size[2] = 3;
        volume.sourceSize[0] = 12;
        volume.sourceSize[1] = 6;
        // One word per row gives size[1] * size[2] = 15 words per volume.
        volume.maskWordsPerRow = 1;
        volume.maskWordsPerVolume = 5 * 3;
    }
    void TearDown() override
    {
        // Frees whatever storage a test left, before the runtime is uninstalled.
        zqCudaFreeVolumeStorage(&volume);
        zqSetCudaRuntime(nullptr);
    }

    // 9 * 5 * 3 = 135 voxels, so arrayBytes is 270 with two bytes per stored value.
    size_t voxelCount() const { return size_t(volume.size[0]) * volume.size[1] * volume.size[2]; }
    size_t arrayBytes() const { return voxelCount() * 2; }

    FakeCudaRuntime cuda;
    ZqVolume volume{};
};

} // namespace

TEST_F(CudaVolumeStorageTest, HoldsAnArrayWithThreeTexturesOnItsDevice)
{
    // Device 1 is a Turing device, so it reports compute capability 7.5 below.
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 1), ZQ_OK);
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(&volume);
    ASSERT_NE(storage, nullptr);
    EXPECT_NE(storage->array, nullptr);
    EXPECT_NE(storage->staging, nullptr);
    EXPECT_EQ(storage->ordinal, 1);
    EXPECT_EQ(storage->major, 7);
    EXPECT_EQ(storage->minor, 5);
    // Array and staging stay; the headroom probe is given back.
    EXPECT_EQ(cuda.liveAllocations(), 2);
    EXPECT_EQ(cuda.liveObjects(), 3);
    // Texture A: border 0; B: element reads by voxel index; C: clamped.
    std::vector<uint16_t> stored(voxelCount());
    // Voxel 0 holds 100 and the last voxel holds 234.
    std::iota(stored.begin(), stored.end(), uint16_t(100));
    ASSERT_EQ(zqCudaWriteVolume(&volume, stored.data()), ZQ_OK);
    // x = -0.5 lies outside the array, so A returns its border value of 0.
    EXPECT_EQ(cuda.texture(storage->textureA)->fetch(-0.5f, 0.1f, 0.1f), 0.0f);
    // (8.5, 4.5, 2.5) is the centre of the last voxel, so B returns the raw value 234.
    EXPECT_EQ(cuda.texture(storage->textureB)->fetch(8.5f, 4.5f, 2.5f), float(stored.back()));
    // C clamps x = -0.5 to voxel 0 and returns 100 / 65535 as a fraction.
    EXPECT_FLOAT_EQ(cuda.texture(storage->textureC)->fetch(-0.5f, 0.1f, 0.1f) * 65535.0f, 100.0f);

    // Every call after the first runs on the storage's device, whatever the thread had before.
    const std::vector<FakeCudaRuntime::Call> calls = cuda.calls();
    size_t selected = 0;
    // Calls before the first setDevice may run on the thread's previous device, so checking starts
    // at that call.
    while (selected < calls.size() && calls[selected].name != "setDevice")
        ++selected;
    ASSERT_LT(selected, calls.size());
    for (size_t i = selected; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].device, 1) << calls[i].name;

    zqCudaFreeVolumeStorage(&volume);
    // Freeing must also null the record's pointer, so a second free or a new create does not touch
    // the old storage.
    EXPECT_EQ(volume.cudaStorage, nullptr);
    EXPECT_EQ(cuda.liveAllocations(), 0);
    EXPECT_EQ(cuda.liveObjects(), 0);
}

TEST_F(CudaVolumeStorageTest, EveryFailedAllocationGivesItsCodeAndLeavesNothingBehind)
{
    // Allocations in order: array, staging slice, 16 MiB headroom probe.
    struct Case
    {
        int k;
        ZqResult expected;
        bool staging;
    };
    // k = 4 is past the three allocations, so nothing fails and the staging slice is present.
    const Case cases[] = {
        {1, ZQ_OUT_OF_MEMORY, false},
        {2, ZQ_OK, false}, // the staging slice is a convenience
        {3, ZQ_OUT_OF_MEMORY, false},
        {4, ZQ_OK, true},
    };
    for (const Case &c : cases) {
        cuda.failAllocationAt(c.k);
        EXPECT_EQ(zqCudaCreateVolumeStorage(&volume, 0), c.expected) << c.k;
        if (c.expected != ZQ_OK) {
            EXPECT_EQ(volume.cudaStorage, nullptr) << c.k;
            EXPECT_EQ(cuda.liveAllocations(), 0) << c.k;
            EXPECT_EQ(cuda.liveObjects(), 0) << c.k;
        } else {
            ASSERT_NE(volume.cudaStorage, nullptr) << c.k;
            EXPECT_EQ(zqCudaVolumeStorage(&volume)->staging != nullptr, c.staging) << c.k;
        }
        // Freeing after each case gives the next case a volume without storage.
        zqCudaFreeVolumeStorage(&volume);
        EXPECT_EQ(cuda.liveAllocations(), 0) << c.k;
        EXPECT_EQ(cuda.liveObjects(), 0) << c.k;
    }
}

TEST_F(CudaVolumeStorageTest, RefusesADeviceWithLessThanTheHeadroomFree)
{
    // 6 * 12 * 2 = 144 bytes is one source slice of 2-byte values. With 270 array bytes plus the
    // headroom, one byte less is refused and the exact amount is accepted.
    cuda.setFreeMemory(arrayBytes() + 6 * 12 * 2 + zqCudaStorageHeadroom - 1);
    EXPECT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OUT_OF_MEMORY);
    EXPECT_EQ(volume.cudaStorage, nullptr);
    EXPECT_EQ(cuda.liveAllocations(), 0);

    cuda.setFreeMemory(arrayBytes() + 6 * 12 * 2 + zqCudaStorageHeadroom);
    EXPECT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OK);
}

TEST_F(CudaVolumeStorageTest, ANewStorageReleasesTheOldOne)
{
    // Replacing storage on device 0 with storage on device 1 must leave only the new array,
    // staging slice and three textures live.
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OK);
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 1), ZQ_OK);
    EXPECT_EQ(cuda.liveAllocations(), 2);
    EXPECT_EQ(cuda.liveObjects(), 3);
}

TEST_F(CudaVolumeStorageTest, StoredValuesGoInAndComeBackAndAFailedCopyIsADeviceError)
{
    std::vector<uint16_t> stored(voxelCount());
    std::vector<uint16_t> back(voxelCount());
    // Without storage, both directions report an invalid state rather than touching memory.
    EXPECT_EQ(zqCudaWriteVolume(&volume, stored.data()), ZQ_INVALID_STATE);
    EXPECT_EQ(zqCudaReadVolume(&volume, back.data()), ZQ_INVALID_STATE);
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OK);

    // Values near the top of the 16-bit range must come back unchanged.
    std::iota(stored.begin(), stored.end(), uint16_t(65000));
    ASSERT_EQ(zqCudaWriteVolume(&volume, stored.data()), ZQ_OK);
    ASSERT_EQ(zqCudaReadVolume(&volume, back.data()), ZQ_OK);
    EXPECT_EQ(back, stored);

    // Each direction is armed separately, so each call meets a failing first copy.
    cuda.failCopyAt(1);
    EXPECT_EQ(zqCudaWriteVolume(&volume, stored.data()), ZQ_DEVICE_ERROR);
    cuda.failCopyAt(1);
    EXPECT_EQ(zqCudaReadVolume(&volume, back.data()), ZQ_DEVICE_ERROR);
}

TEST_F(CudaVolumeStorageTest, CopiesOfAGivenKindAndTexturesMadeAnewOverTheArray)
{
    std::vector<uint16_t> stored(voxelCount()), back(voxelCount());
    // Textures can only be made once an array exists.
    EXPECT_EQ(zqCudaCreateVolumeTextures(&volume), ZQ_INVALID_STATE);
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 1), ZQ_OK);
    std::iota(stored.begin(), stored.end(), uint16_t(7));
    ASSERT_EQ(zqCudaCopyVolume(&volume, stored.data(), CudaCopyKind::HostToDevice), ZQ_OK);
    ASSERT_EQ(zqCudaCopyVolume(&volume, back.data(), CudaCopyKind::DeviceToHost), ZQ_OK);
    EXPECT_EQ(back, stored);
    // Only the host-to-device and device-to-host kinds are accepted.
    for (const CudaCopyKind kind : {CudaCopyKind::HostToHost, CudaCopyKind::DeviceToDevice})
        EXPECT_EQ(zqCudaCopyVolume(&volume, back.data(), kind), ZQ_BAD_VALUE);

    // New handles over the same array: the old ones are gone, the values stay.
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(&volume);
    // The array pointer is kept to show that rebuilding the textures keeps the same array.
    const CudaArray *array = storage->array;
    ASSERT_EQ(zqCudaCreateVolumeTextures(&volume), ZQ_OK);
    EXPECT_EQ(storage->array, array);
    // Still three objects, so the old textures were destroyed rather than leaked.
    EXPECT_EQ(cuda.liveObjects(), 3);
    EXPECT_EQ(cuda.texture(storage->textureB)->fetch(8.5f, 4.5f, 2.5f), float(stored.back()));
    EXPECT_EQ(cuda.texture(storage->textureA)->fetch(-0.5f, 0.1f, 0.1f), 0.0f);
}

TEST_F(CudaVolumeStorageTest, ClearWritesZeroThroughTheKernelAndNothingFromTheSpareBlocks)
{
    // 9 x 5 x 3 leaves part blocks; 8 x 4 x 4 whole ones and a spare block per axis.
    const int32_t sizes[][3] = {{9, 5, 3}, {8, 4, 4}};
    // Storage is recreated for each size, which also releases the previous one.
    for (const auto &size : sizes) {
        std::copy(size, size + 3, volume.size);
        ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OK);
        std::vector<uint16_t> stored(voxelCount(), 4321);
        ASSERT_EQ(zqCudaWriteVolume(&volume, stored.data()), ZQ_OK);

        ASSERT_EQ(zqCudaClearVolume(&volume), ZQ_OK);
        // Every voxel, including those in partial blocks, must read 0 after the clear.
        EXPECT_EQ(cuda.arrayValues(zqCudaVolumeStorage(&volume)->array), std::vector<uint16_t>(voxelCount(), 0));
        // The surface is gone; the three textures stay.
        EXPECT_EQ(cuda.liveObjects(), 3);
        // No write from a thread outside the array may reach the fake.
        EXPECT_EQ(cuda.droppedSurfaceWrites(), 0);
    }
    // One launch per clear, and nothing else launched a kernel.
    EXPECT_EQ(cuda.launches(), 2);
}

TEST_F(CudaVolumeStorageTest, ClearIgnoresAnEarlierErrorAndReportsItsOwnFailedLaunch)
{
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OK);
    // An error left pending by earlier work must not make the clear fail.
    cuda.leavePendingError(CUDA_ERROR_MEMORY_ALLOCATION);
    EXPECT_EQ(zqCudaClearVolume(&volume), ZQ_OK);

    std::vector<uint16_t> stored(voxelCount(), 4321);
    ASSERT_EQ(zqCudaWriteVolume(&volume, stored.data()), ZQ_OK);
    cuda.failLaunchAt(1);
    EXPECT_EQ(zqCudaClearVolume(&volume), ZQ_DEVICE_ERROR);
    // After a failed launch the array keeps its values and the surface is released.
    EXPECT_EQ(cuda.arrayValues(zqCudaVolumeStorage(&volume)->array), stored);
    EXPECT_EQ(cuda.liveObjects(), 3);
    // The next unrelated call is not charged with the failed launch.
    std::vector<uint16_t> back(voxelCount());
    // The failed launch must not remain pending and fail this read.
    EXPECT_EQ(zqCudaReadVolume(&volume, back.data()), ZQ_OK);
    EXPECT_EQ(zqCudaClearVolume(&volume), ZQ_OK);

    // A failed wait after the launch is also reported as a device error.
    cuda.failSynchronizeAt(1);
    EXPECT_EQ(zqCudaClearVolume(&volume), ZQ_DEVICE_ERROR);
    EXPECT_EQ(cuda.liveObjects(), 3);
}

TEST_F(CudaVolumeStorageTest, MaskWordsReachTheDeviceOrNothingIsKept)
{
    // Fills every mask word of the volume with one value.
    const std::vector<uint32_t> words(size_t(volume.maskWordsPerVolume), 0xA5A5A5A5u);
    // Without storage, the copy yields null.
    EXPECT_EQ(zqCudaCopyWordsToDevice(&volume, words.data()), nullptr);
    ASSERT_EQ(zqCudaCreateVolumeStorage(&volume, 0), ZQ_OK);
    const int storageAllocations = cuda.liveAllocations();

    uint32_t *device = zqCudaCopyWordsToDevice(&volume, words.data());
    ASSERT_NE(device, nullptr);
    std::vector<uint32_t> back(words.size());
    // Each word is 4 bytes, and the device copy must match the host words.
    ASSERT_EQ(cuda.memcpy(back.data(), device, back.size() * 4, CudaCopyKind::DeviceToHost), CUDA_SUCCESS);
    EXPECT_EQ(back, words);
    zqCudaFree(device);
    // Freeing null must be accepted with no effect on the allocation count.
    zqCudaFree(nullptr);
    EXPECT_EQ(cuda.liveAllocations(), storageAllocations);

    cuda.failAllocationAt(1);
    // Both a failed allocation and a failed copy give null. The unchanged count shows that the
    // block allocated before the failed copy was freed.
    EXPECT_EQ(zqCudaCopyWordsToDevice(&volume, words.data()), nullptr);
    cuda.failCopyAt(1);
    EXPECT_EQ(zqCudaCopyWordsToDevice(&volume, words.data()), nullptr);
    EXPECT_EQ(cuda.liveAllocations(), storageAllocations);
}
