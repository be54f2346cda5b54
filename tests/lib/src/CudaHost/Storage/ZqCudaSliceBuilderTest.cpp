// Volumes filled slice by slice on the fake CUDA device, where every slice
// is density-shifted, resampled and stored by kernels, against the same
// volume filled on the software device.

#include "../Frames/CudaFrameScene.h"

#include "CudaHost/Storage/ZqCudaSliceBuilder.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A source grid and the target spacings it is resampled to (0 keeps the
// source spacing); gaps, when given, place the slices unevenly.
struct Grid
{
    const char *name;
    int32_t size[3];
    double sourceSpacing[3];
    double targetSpacing[3];
    std::vector<double> gaps;
    int32_t voxelType;
    int32_t lowest;
    int32_t highest;
    uint16_t offset;
};

int32_t typeSize(int32_t type)
{
    return type == ZQ_VOXEL_INT8 || type == ZQ_VOXEL_UINT8 ? 1 : 2;
}

// Smooth values with isolated spikes beyond the value range on both sides,
// so the clamps of the shift and of the resampling both work.
std::vector<uint8_t> sourceSlices(const Grid &g)
{
    const int32_t size = typeSize(g.voxelType);
    std::vector<uint8_t> bytes(size_t(g.size[0]) * g.size[1] * g.size[2] * size);
    size_t i = 0;
    for (int32_t z = 0; z < g.size[2]; ++z)
        for (int32_t y = 0; y < g.size[1]; ++y)
            for (int32_t x = 0; x < g.size[0]; ++x, ++i) {
                const double unit = 0.5 + 0.45 * std::sin(x / 2.3) * std::cos(y / 3.1) + 0.05 * std::sin(z / 1.7);
                double v = g.lowest + unit * (g.highest - g.lowest);
                if ((x * 7 + y * 3 + z) % 23 == 0)
                    v = g.voxelType == ZQ_VOXEL_INT16 ? -32768 : (g.voxelType == ZQ_VOXEL_UINT8 ? 255 : 65535);
                if ((x + y * 5 + z * 2) % 29 == 0)
                    v = g.voxelType == ZQ_VOXEL_INT16 ? 32767 : 0;
                const int32_t value = int32_t(std::lround(v));
                if (size == 1) {
                    bytes[i] = uint8_t(value);
                } else {
                    const uint16_t word = uint16_t(value);
                    std::memcpy(bytes.data() + i * 2, &word, 2);
                }
            }
    return bytes;
}

// Places and fills a volume on device; the first failing step's code.
ZqResult fill(ZqVolume *volume, int32_t device, const Grid &g, const std::vector<uint8_t> &slices)
{
    EXPECT_EQ(zqSetVolumeValueOffset(volume, g.offset), ZQ_OK);
    EXPECT_EQ(zqSetVolumeValueRange(volume, g.lowest, g.highest), ZQ_OK);
    if (g.gaps.empty())
        EXPECT_EQ(zqSetVolumeGrid(volume, g.size[0], g.size[1], g.size[2], g.sourceSpacing[0], g.sourceSpacing[1],
                                  g.sourceSpacing[2]),
                  ZQ_OK);
    else
        EXPECT_EQ(zqSetVolumeSlices(volume, g.size[0], g.size[1], g.size[2], g.sourceSpacing[0], g.sourceSpacing[1],
                                    g.gaps.data()),
                  ZQ_OK);
    for (int axis = 0; axis < 3; ++axis)
        if (g.targetSpacing[axis] > 0.0)
            EXPECT_EQ(zqSetVolumeSpacing(volume, ZQ_AXIS_X + axis, g.targetSpacing[axis]), ZQ_OK);
    if (const ZqResult placed = zqCreateVolumeStorage(volume, device, device))
        return placed;
    const size_t sliceBytes = size_t(g.size[0]) * g.size[1] * typeSize(g.voxelType);
    for (int32_t k = 0; k < g.size[2]; ++k)
        if (const ZqResult added = zqAddVolumeSlice(volume, slices.data() + k * sliceBytes, g.voxelType))
            return added;
    return ZQ_OK;
}

VolumeHandle newVolume()
{
    return VolumeHandle(zqCreateVolumeBuilder(), zqFreeVolume);
}

std::vector<int32_t> voxelValues(const ZqVolume *volume, int32_t type)
{
    const size_t count = size_t(volume->size[0]) * volume->size[1] * volume->size[2];
    std::vector<uint8_t> bytes(count * typeSize(type));
    EXPECT_EQ(zqReadVolume(volume, bytes.data(), type), ZQ_OK);
    std::vector<int32_t> values(count);
    for (size_t i = 0; i < count; ++i) {
        switch (type) {
        case ZQ_VOXEL_UINT8: values[i] = bytes[i]; break;
        case ZQ_VOXEL_INT16: values[i] = reinterpret_cast<const int16_t *>(bytes.data())[i]; break;
        default: values[i] = reinterpret_cast<const uint16_t *>(bytes.data())[i]; break;
        }
    }
    return values;
}

int callsNamed(size_t first, const std::string &name)
{
    const std::vector<FakeCudaRuntime::Call> calls = frameCuda().calls();
    int count = 0;
    for (size_t i = first; i < calls.size(); ++i)
        count += calls[i].name == name;
    return count;
}

const Grid zoomedThickSlices{"in-plane zoom, thick slices",
                             {23, 19, 10},
                             {0.9, 0.9, 2.0},
                             {0.6, 0.6, 0.9},
                             {},
                             ZQ_VOXEL_UINT16,
                             0,
                             4095,
                             0};

} // namespace

// The device build agrees with the software build within 1 on every voxel,
// for each combination of resampled axes, and leaves no filling buffer.
TEST(CudaVolumeFilling, DeviceBuildMatchesTheSoftwareBuild)
{
    const Grid grids[] = {
        zoomedThickSlices,
        {"thin slices, x only in-plane", {16, 12, 30}, {1.0, 1.0, 0.5}, {0.7, 0.0, 1.0}, {}, ZQ_VOXEL_INT16, -1024,
         3071, 5},
        {"y only, uneven slices",
         {14, 20, 9},
         {1.0, 1.0, 0.0},
         {0.0, 0.75, 1.0},
         {1.0, 1.0, 1.5, 1.5, 2.0, 1.0, 1.0, 1.0},
         ZQ_VOXEL_UINT8,
         10,
         240,
         0},
        {"z only", {12, 10, 8}, {1.0, 1.0, 3.0}, {0.0, 0.0, 1.2}, {}, ZQ_VOXEL_INT16, -1024, 3071, 0},
        {"nothing resampled", {12, 10, 6}, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, {}, ZQ_VOXEL_INT16, -1024, 3071, 100},
    };
    FakeCudaRuntime &cuda = frameCuda();
    for (const Grid &g : grids) {
        SCOPED_TRACE(g.name);
        const std::vector<uint8_t> slices = sourceSlices(g);
        VolumeHandle software = newVolume();
        ASSERT_EQ(fill(software.get(), softwareDevice, g, slices), ZQ_OK);

        const int live = cuda.liveAllocations();
        const size_t first = cuda.calls().size();
        VolumeHandle device = newVolume();
        ASSERT_EQ(fill(device.get(), cudaDevice, g, slices), ZQ_OK);
        ASSERT_EQ(zqGetVolumeDevice(device.get()), cudaDevice);
        for (int axis = 0; axis < 3; ++axis)
            ASSERT_EQ(device->size[axis], software->size[axis]);
        // Done on the device, and the filling buffers are given back.
        const bool resampled = software->size[0] != g.size[0] || software->size[1] != g.size[1]
            || software->size[2] != g.size[2];
        EXPECT_EQ(callsNamed(first, "resampleSliceKernel") > 0, resampled);
        EXPECT_EQ(callsNamed(first, "shiftDensityKernel"), g.size[2]);
        EXPECT_EQ(zqCudaFillingBuffers(device.get()), nullptr);
        EXPECT_EQ(device->output, nullptr);

        const std::vector<int32_t> expected = voxelValues(software.get(), g.voxelType);
        const std::vector<int32_t> actual = voxelValues(device.get(), g.voxelType);
        ASSERT_EQ(actual.size(), expected.size());
        int worst = 0;
        size_t differing = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(actual[i] - expected[i]));
            differing += actual[i] != expected[i];
        }
        EXPECT_LE(worst, 1);
        EXPECT_LE(differing, expected.size() / 100);
        // Values spread over most of the range, so agreement means something.
        const auto range = std::minmax_element(expected.begin(), expected.end());
        EXPECT_GT(*range.second - *range.first, (g.highest - g.lowest) / 2);

        device.reset();
        EXPECT_EQ(cuda.liveAllocations(), live);
    }
}

// Every allocation, copy and launch of placing and filling failing in turn
// gives the step's code (3, 1, 1) and, once the volume is freed, leaves
// nothing on the device; a failed wait at the end gives 1.
TEST(CudaVolumeFilling, EveryFailureIsReportedAndNothingLeaks)
{
    FakeCudaRuntime &cuda = frameCuda();
    const Grid &g = zoomedThickSlices;
    const std::vector<uint8_t> slices = sourceSlices(g);
    const int live = cuda.liveAllocations();
    const size_t first = cuda.calls().size();
    {
        VolumeHandle volume = newVolume();
        ASSERT_EQ(fill(volume.get(), cudaDevice, g, slices), ZQ_OK);
    }
    const int allocations = callsNamed(first, "malloc") + callsNamed(first, "malloc3DArray");
    const int copies = callsNamed(first, "memcpy") + callsNamed(first, "copyToArraySlice");
    const int launches = callsNamed(first, "shiftDensityKernel") + callsNamed(first, "resampleSliceKernel");
    ASSERT_GT(allocations, 5);
    ASSERT_GT(copies, g.size[2]);

    struct Sweep
    {
        const char *name;
        void (FakeCudaRuntime::*arm)(int);
        int count;
        ZqResult code;
    };
    const Sweep sweeps[] = {
        {"allocation", &FakeCudaRuntime::failAllocationAt, allocations, ZQ_OUT_OF_MEMORY},
        {"copy", &FakeCudaRuntime::failCopyAt, copies, ZQ_DEVICE_ERROR},
        {"launch", &FakeCudaRuntime::failLaunchAt, launches, ZQ_DEVICE_ERROR},
        {"wait", &FakeCudaRuntime::failSynchronizeAt, 1, ZQ_DEVICE_ERROR},
    };
    for (const Sweep &sweep : sweeps) {
        for (int k = 1; k <= sweep.count; ++k) {
            SCOPED_TRACE(std::string(sweep.name) + " " + std::to_string(k));
            VolumeHandle volume = newVolume();
            (cuda.*sweep.arm)(k);
            // The storage's staging slice (the second allocation) is optional.
            const ZqResult expected = sweep.arm == &FakeCudaRuntime::failAllocationAt && k == 2 ? ZQ_OK : sweep.code;
            EXPECT_EQ(fill(volume.get(), cudaDevice, g, slices), expected);
            (cuda.*sweep.arm)(0);
            volume.reset();
            EXPECT_EQ(cuda.liveAllocations(), live);
        }
    }
}

// The slice kernel on hand-made tables: taps along rows, down columns and
// through slices, sums clamped to the stored range, an entry without taps
// storing 0.5 clamped; launched 16 x 16 with L1 preferred.
TEST(CudaVolumeFilling, SliceKernelSumsClampsAndRounds)
{
    FakeCudaRuntime &cuda = frameCuda();
    ASSERT_EQ(cuda.setDevice(0), CUDA_SUCCESS);
    // Source 3 x 2 x 2 (x fastest); one table for every case below.
    const uint16_t source[12] = {10, 20, 30, 40, 50, 60, 1000, 2000, 3000, 4000, 5000, 6000};
    struct Table
    {
        SampleData entries[3];
        float weights[4];
    };
    const Table table{{{0, 1, 0}, {2, 2, 2}, {1, 0, 0}}, {0.25f, 0.75f, 2.0f, 0.0f}};
    void *deviceSource = nullptr, *deviceTable = nullptr, *deviceOut = nullptr;
    ASSERT_EQ(cuda.malloc(&deviceSource, sizeof(source)), CUDA_SUCCESS);
    ASSERT_EQ(cuda.malloc(&deviceTable, sizeof(table)), CUDA_SUCCESS);
    ASSERT_EQ(cuda.malloc(&deviceOut, 12 * 2), CUDA_SUCCESS);
    ASSERT_EQ(cuda.memcpy(deviceSource, source, sizeof(source), CudaCopyKind::HostToDevice), CUDA_SUCCESS);
    ASSERT_EQ(cuda.memcpy(deviceTable, &table, sizeof(table), CudaCopyKind::HostToDevice), CUDA_SUCCESS);
    const auto *samples = static_cast<const SampleData *>(deviceTable);
    const float *weights = reinterpret_cast<const float *>(samples + 3);

    struct Case
    {
        const char *name;
        const uint16_t *source;
        int32_t rowPitch, tapStride, width, height, lowest, highest;
        const SampleData *samples;
        int32_t axis;
        std::vector<uint16_t> expected;
    };
    const auto *s = static_cast<const uint16_t *>(deviceSource);
    const Case cases[] = {
        // Column 0: 0.5 + 0.25 v0 + 0.75 v1; column 1: 0.5 + 2 v2 clamped; column 2: no taps.
        {"along rows", s, 3, 1, 3, 2, 0, 100, samples, ZQ_AXIS_X, {18, 60, 0, 48, 100, 0}},
        {"no taps above the lowest", s, 3, 1, 3, 1, 7, 100, samples, ZQ_AXIS_X, {18, 60, 7}},
        // Row 0 from rows 0 and 1 of each column (two entries of 3 x 1).
        {"down columns", s, 3, 3, 3, 1, 0, 65535, samples, ZQ_AXIS_Y, {33, 43, 53}},
        // Through slices 0 and 1 (stride 6) with the first entry.
        {"through slices", s, 3, 6, 3, 2, 0, 65535, samples, ZQ_AXIS_Z, {753, 1505, 2258, 3010, 3763, 4515}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cuda.memset(deviceOut, 0xff, 12 * 2), CUDA_SUCCESS);
        const size_t first = cuda.calls().size();
        ASSERT_EQ(zqCudaResampleSliceAxis(c.source, c.rowPitch, 0, c.tapStride, static_cast<uint16_t *>(deviceOut),
                                          c.width, c.height, c.lowest, c.highest, weights, c.samples, c.axis),
                  ZQ_OK);
        EXPECT_EQ(callsNamed(first, "setCacheConfig resampleSliceKernel 2"), 1);
        std::vector<uint16_t> out(c.expected.size());
        ASSERT_EQ(cuda.memcpy(out.data(), deviceOut, out.size() * 2, CudaCopyKind::DeviceToHost), CUDA_SUCCESS);
        EXPECT_EQ(out, c.expected);
    }
    cuda.failLaunchAt(1);
    EXPECT_EQ(zqCudaResampleSliceAxis(s, 3, 0, 1, static_cast<uint16_t *>(deviceOut), 3, 2, 0, 100, weights, samples,
                                      ZQ_AXIS_X),
              ZQ_DEVICE_ERROR);
    cuda.failLaunchAt(0);
    for (void *p : {deviceSource, deviceTable, deviceOut})
        cuda.free(p);
}
