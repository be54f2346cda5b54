/*
 * Checks device measures against references. Histograms are compared with numpy bincount run on
 * the same values and bitmap written to files. Voxel statistics, from host and from device
 * bitmaps, are compared with the software statistics. The remaining tests arm the fake runtime to
 * refuse allocations, launches or copies, check the result codes, and check that only the two
 * allocations the twin volume holds stay live.
 */
#include "CudaHost/Sites/ZqCudaMeasures.h"

#include "../../VolumeEngine/NumpyOracle.h"
#include "CudaTwinVolume.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

namespace {

using CudaTwinVolume::randomValues;
using EngineVolumes::VolumeHandle;

// Counts of first..last over the voxels whose bitmap bit is set (every
// voxel without a bitmap).
const char *bincountScript = R"(
import sys, numpy as np
values, x, y, z, first, last, bitmap = sys.argv[1], *map(int, sys.argv[2:7]), sys.argv[7]
v = np.fromfile(values, dtype='<u2').reshape(z, y, x).astype(np.int64)
if bitmap != '-':
    row = ((x - 1) // 32 + 1) * 32
    bits = np.unpackbits(np.fromfile(bitmap, dtype='<u4').view(np.uint8), bitorder='little')
    keep = bits.reshape(z, y, row)[:, :, :x].astype(bool)
    v = v[keep]
v = v[(v >= first) & (v <= last)] - first
sys.stdout.buffer.write(np.bincount(v.ravel(), minlength=last - first + 1).astype('<u4').tobytes())
)";

// A failing ASSERT_TRUE returns only from this helper, not from the calling test.
void writeFile(const QString &path, const void *data, size_t bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(static_cast<const char *>(data), qint64(bytes));
}

// Padding bits are random too; the script drops columns x and above, so they must not count.
std::vector<uint32_t> randomBitmap(const ZqVolume *volume, uint32_t seed)
{
    std::vector<uint32_t> words(size_t(volume->maskWordsPerVolume));
    std::mt19937 random(seed);
    for (uint32_t &w : words)
        w = random();
    return words;
}

// Calls accumulate over the test, so callers take the difference of two counts around one call.
int countCalls(const FakeCudaRuntime &cuda, const std::string &name)
{
    const std::vector<FakeCudaRuntime::Call> calls = cuda.calls();
    return int(std::count_if(calls.begin(), calls.end(), [&](const FakeCudaRuntime::Call &c) { return c.name == name; }));
}

// All five fields must match exactly, including the sums.
bool sameStatistics(const VoxelsStatistics &a, const VoxelsStatistics &b)
{
    return a.sum == b.sum && a.sumOfSquares == b.sumOfSquares && a.lowest == b.lowest && a.highest == b.highest
        && a.count == b.count;
}

using CudaMeasuresTest = CudaTwinVolume::Device;

} // namespace

TEST_F(CudaMeasuresTest, HistogramsEqualNumpyBincountAndPickTheirKernelByBinCount)
{
    const int32_t X = 37, Y = 29, Z = 23;
    // Values reach 9000, so some fall outside every tested range and must be ignored.
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 17, 0, 9000);
    VolumeHandle volume = twin(X, Y, Z, values);
    const std::vector<uint32_t> bitmap = randomBitmap(volume.get(), 4);
    QTemporaryDir dir;
    const QString valuesPath = dir.filePath(QStringLiteral("values.raw"));
    const QString bitmapPath = dir.filePath(QStringLiteral("bitmap.raw"));
    writeFile(valuesPath, values.data(), values.size() * 2);
    writeFile(bitmapPath, bitmap.data(), bitmap.size() * 4);

    // Up to 8168 bins the shared kernel runs and 8169 or more take the global one. The 8168-bin
    // ranges take two shared launches and the 101-bin range one. Case -50..9100 shifts value 0 to
    // bin 50.
    const struct
    {
        int32_t first;
        int32_t last;
        bool bitmap;
        int sharedLaunches;
        int globalLaunches;
    } cases[] = {
        {0, 8167, false, 2, 0}, {0, 8168, false, 0, 1}, {100, 8267, true, 2, 0},
        {-50, 9100, true, 0, 1}, {2000, 2100, true, 1, 0}, {4084, 4084 + 8168, false, 0, 1},
    };
    for (const auto &c : cases) {
        const QByteArray oracle = NumpyOracle::run(
            bincountScript, {valuesPath, QString::number(X), QString::number(Y), QString::number(Z),
                             QString::number(c.first), QString::number(c.last),
                             c.bitmap ? bitmapPath : QStringLiteral("-")});
        // For 4084..12252 this is 8169 bins, one past the largest range in the table that uses the
        // shared kernel.
        const size_t bins = size_t(c.last - c.first + 1);
        ASSERT_EQ(size_t(oracle.size()), bins * 4);
        std::vector<uint32_t> expected(bins);
        std::memcpy(expected.data(), oracle.constData(), bins * 4);

        const int shared = countCalls(cuda, "getHistogramKernelShared");
        const int global = countCalls(cuda, "getHistogramKernel");
        // Filled with a nonzero pattern so any bin the call leaves unwritten fails the comparison.
        std::vector<uint32_t> counts(bins, 0xDEADBEEF);
        ASSERT_EQ(zqCudaGetHistogram(volume.get(), counts.data(), c.first, c.last,
                                     c.bitmap ? bitmap.data() : nullptr),
                  ZQ_OK);
        EXPECT_EQ(counts, expected) << c.first << ".." << c.last << " bitmap " << c.bitmap;
        EXPECT_EQ(countCalls(cuda, "getHistogramKernelShared") - shared, c.sharedLaunches) << c.last - c.first + 1;
        EXPECT_EQ(countCalls(cuda, "getHistogramKernel") - global, c.globalLaunches) << c.last - c.first + 1;
    }
    // Each kernel asks for the larger L1 cache before it runs.
    EXPECT_GT(countCalls(cuda, "setCacheConfig getHistogramKernelShared 2"), 0);
    EXPECT_GT(countCalls(cuda, "setCacheConfig getHistogramKernel 2"), 0);
    EXPECT_EQ(cuda.liveAllocations(), 2);
}

TEST_F(CudaMeasuresTest, HistogramRefusalsAndFailuresLeaveNothingOnTheDevice)
{
    VolumeHandle volume = twin(8, 8, 8, randomValues(512, 3));
    std::vector<uint32_t> counts(16);
    const int launches = cuda.launches();
    // An inverted range and a null output are refused before any launch, which the unchanged
    // launch count confirms.
    EXPECT_EQ(zqCudaGetHistogram(volume.get(), counts.data(), 10, 9, nullptr), ZQ_BAD_VALUE);
    EXPECT_EQ(zqCudaGetHistogram(volume.get(), nullptr, 0, 9, nullptr), ZQ_BAD_VALUE);
    EXPECT_EQ(cuda.launches(), launches);

    const std::vector<uint32_t> bitmap(size_t(volume->maskWordsPerVolume), ~0u);
    // The call's second allocation is refused after the first succeeded; the final live count
    // shows that one was released.
    cuda.failAllocationAt(2);
    EXPECT_EQ(zqCudaGetHistogram(volume.get(), counts.data(), 0, 15, bitmap.data()), ZQ_OUT_OF_MEMORY);
    // Zero is set before each next arming so an earlier failure does not carry into the following
    // case.
    cuda.failAllocationAt(0);
    cuda.failLaunchAt(1);
    EXPECT_EQ(zqCudaGetHistogram(volume.get(), counts.data(), 0, 15, bitmap.data()), ZQ_DEVICE_ERROR);
    cuda.failLaunchAt(0);
    // A refused copy gives ZQ_DEVICE_ERROR, not ZQ_OUT_OF_MEMORY.
    cuda.failCopyAt(2);
    EXPECT_EQ(zqCudaGetHistogram(volume.get(), counts.data(), 0, 15, bitmap.data()), ZQ_DEVICE_ERROR);
    cuda.failCopyAt(0);
    // Only the twin volume's two allocations remain after every failure.
    EXPECT_EQ(cuda.liveAllocations(), 2);
}

TEST_F(CudaMeasuresTest, StatisticsEqualTheSoftwareStatistics)
{
    const int32_t X = 45, Y = 21, Z = 17;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 8, 0, 3000);
    VolumeHandle volume = twin(X, Y, Z, values);
    // Entries step through 0, 1/6, ..., 1 by value mod 7, so levels 0.5 and 0.9 keep different
    // subsets of voxels.
    std::vector<float> table(65536);
    for (size_t v = 0; v < table.size(); ++v)
        table[v] = float(v % 7) / 6.0f;
    const int32_t box[6] = {3, 2, 1, 40, 19, 15};
    // Box x 3..40 spans 38 voxels; (40-3)/32*32+32 gives 64 bits per row.
    const int64_t boxRowBits = (40 - 3) / 32 * 32 + 32;
    const int64_t wholeRowBits = volume->maskWordsPerRow * 32;
    std::vector<uint32_t> bitmap(size_t(wholeRowBits / 32) * Y * Z);
    std::mt19937 random(2);
    for (uint32_t &w : bitmap)
        w = random() & random();
    // The software reference takes this all-ones table at level 0 wherever the device calls get a
    // null table, so a null table must behave like it.
    const std::vector<float> opaque(65536, 1.0f);
    const struct
    {
        const int32_t *box;
        int64_t rowBits;
        bool bitmap;
        const float *table;
        float level;
    } cases[] = {
        {nullptr, wholeRowBits, false, nullptr, 0.0f}, {nullptr, wholeRowBits, true, table.data(), 0.5f},
        {box, boxRowBits, true, nullptr, 0.0f},        {box, boxRowBits, false, table.data(), 0.9f},
    };
    for (const auto &c : cases) {
        VoxelsStatistics expected{};
        ASSERT_EQ(zqSoftwareVoxelsStatistics(c.bitmap ? bitmap.data() : nullptr, volume.get(), c.box, c.rowBits,
                                             c.table ? c.table : opaque.data(), c.table ? c.level : 0.0f, &expected),
                  ZQ_OK);
        // A zero count would make the comparison pass without testing anything.
        ASSERT_GT(expected.count, 0);
        VoxelsStatistics fromHost{}, onDevice{};
        EXPECT_EQ(zqCudaVoxelsStatisticsFromHost(c.bitmap ? bitmap.data() : nullptr, volume.get(), c.box, c.rowBits,
                                                 c.table, c.level, &fromHost),
                  ZQ_OK);
        EXPECT_TRUE(sameStatistics(fromHost, expected)) << "count " << fromHost.count << " vs " << expected.count;

        // A null device bitmap stands for no bitmap, matching the host call's null.
        uint32_t *deviceBitmap = c.bitmap ? zqCudaCopyWordsToDevice(volume.get(), bitmap.data()) : nullptr;
        EXPECT_EQ(zqCudaVoxelsStatistics(deviceBitmap, volume.get(), c.box, c.rowBits, c.table, c.level, &onDevice),
                  ZQ_OK);
        zqCudaFree(deviceBitmap);
        EXPECT_TRUE(sameStatistics(onDevice, expected)) << "count " << onDevice.count << " vs " << expected.count;
    }
    EXPECT_EQ(cuda.liveAllocations(), 2);
}

TEST_F(CudaMeasuresTest, StatisticsWithEveryVoxelExcludedAreEmpty)
{
    VolumeHandle volume = twin(33, 9, 5, randomValues(size_t(33) * 9 * 5, 6));
    // Here a set bit excludes its voxel: an all-ones bitmap leaves nothing counted. An all-zero
    // table at level 0.5, and a box with x0 5 above x1 4, empty the selection the same way.
    const std::vector<uint32_t> all(size_t(volume->maskWordsPerVolume), ~0u);
    const std::vector<float> clear(65536, 0.0f);
    const int32_t inverted[6] = {5, 0, 0, 4, 8, 4};
    const struct
    {
        const uint32_t *bitmap;
        const float *table;
        const int32_t *box;
    } cases[] = {{all.data(), nullptr, nullptr}, {nullptr, clear.data(), nullptr}, {nullptr, nullptr, inverted}};
    for (const auto &c : cases) {
        // Prefilled with ones so the call must write every field. An empty result reports lowest
        // 65536 and highest -1, past both ends of the 16-bit range.
        VoxelsStatistics s{1, 1, 1, 1, 1};
        ASSERT_EQ(zqCudaVoxelsStatisticsFromHost(c.bitmap, volume.get(), c.box, volume->maskWordsPerRow * 32, c.table,
                                                 0.5f, &s),
                  ZQ_OK);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.sum, 0);
        EXPECT_EQ(s.lowest, 65536);
        EXPECT_EQ(s.highest, -1);
    }

    VoxelsStatistics s{};
    const int32_t box[6] = {0, 0, 0, 31, 8, 4};
    // A bitmap together with a box over x 0..31 of the 33-wide volume is answered with
    // ZQ_NOT_IMPLEMENTED rather than computed.
    EXPECT_EQ(zqCudaVoxelsStatisticsFromHost(all.data(), volume.get(), box, 64, nullptr, 0.0f, &s), ZQ_NOT_IMPLEMENTED);
    const int32_t outside[6] = {0, 0, 0, 33, 8, 4};
    // x1 33 is one past the last voxel, 32, so the box is refused.
    EXPECT_EQ(zqCudaVoxelsStatisticsFromHost(nullptr, volume.get(), outside, 64, nullptr, 0.0f, &s), ZQ_BAD_VALUE);
    // Even with a table that excludes every voxel, the refused second allocation ends the call
    // with ZQ_OUT_OF_MEMORY.
    cuda.failAllocationAt(2);
    EXPECT_EQ(zqCudaVoxelsStatisticsFromHost(nullptr, volume.get(), nullptr, 64, clear.data(), 0.0f, &s),
              ZQ_OUT_OF_MEMORY);
    cuda.failAllocationAt(0);
    EXPECT_EQ(cuda.liveAllocations(), 2);
}
