/*
 * Tests the CUDA voxel writing and buffer operations. These are: the density shift into a stored
 * uint16 slice, reading and writing voxel record lists, separable filters checked against scipy,
 * subsampling, and box conversion to uint16. The placed helper builds a volume with CUDA storage.
 * The buffer helper allocates a device voxel buffer and optionally uploads values, and read
 * downloads a buffer's logical size. Several tests allocate a buffer larger than needed and then
 * shrink its size field. The operations must then work on the logical size within a bigger
 * allocation.
 */
#include "CudaHost/Sites/ZqCudaVoxelBuffers.h"
#include "CudaHost/Sites/ZqCudaVoxelWrites.h"

#include "../../VolumeEngine/NumpyOracle.h"
#include "CudaTwinVolume.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <numeric>

namespace {

using EngineVolumes::VolumeHandle;

class CudaVoxelWritesTest : public CudaTwinVolume::Device
{
protected:
    // Source values lowest..highest stored from the offset on.
    VolumeHandle placed(int32_t x, int32_t y, int32_t z, int32_t lowest, int32_t highest, uint16_t offset)
    {
        // EXPECT_EQ lets the helper still return the volume if storage creation fails.
        VolumeHandle volume = EngineVolumes::make(x, y, z, {}, nullptr, 1.0, lowest, highest, offset);
        EXPECT_EQ(zqCudaCreateVolumeStorage(volume.get(), 0), ZQ_OK);
        return volume;
    }

    ZqCudaVoxelBuffer buffer(int32_t type, int32_t x, int32_t y, int32_t z, const void *values = nullptr)
    {
        // The size is given in x, y, z order; the three fields after it start at 0 or null for the
        // allocator to fill.
        ZqCudaVoxelBuffer b{type, {x, y, z}, 0, nullptr, 0};
        EXPECT_EQ(zqCudaAllocVoxelBuffer(&b), ZQ_OK);
        if (values) {
            EXPECT_EQ(zqCudaWriteVoxelBuffer(&b, values), ZQ_OK);
        }
        return b;
    }

    template <class T>
    std::vector<T> read(const ZqCudaVoxelBuffer &b, size_t count)
    {
        std::vector<T> values(count);
        EXPECT_EQ(zqCudaReadVoxelBuffer(&b, values.data()), ZQ_OK);
        return values;
    }
};

const char *convolveScript = R"(
import sys, numpy as np
from scipy import ndimage
path, x, y, z = sys.argv[1], *map(int, sys.argv[2:5])
w = np.array([float(v) for v in sys.argv[5].split(',')])
v = np.fromfile(path, dtype='<f4').reshape(z, y, x).astype(np.float64)
for axis in (0, 1, 2):
    v = ndimage.correlate1d(v, w, axis=axis, mode='nearest')
sys.stdout.buffer.write(v.astype('<f4').tobytes())
)";

} // namespace

// With lowest -100, highest 200 and offset 50, stored = clamp(v, -100, 200) + 100 + 50. For
// example, int8 127 becomes 277, and uint8 201 clamps to 200 and becomes 350.
TEST_F(CudaVoxelWritesTest, TheDensityShiftClampsToTheRangeAndStoresFromTheOffset)
{
    VolumeHandle volume = placed(4, 3, 2, -100, 200, 50);
    // The target slice is sourceSize[0] * sourceSize[1] voxels: 4 * 3 = 12 uint16 values, 24
    // bytes.
    ASSERT_EQ(volume->sourceSize[0] * volume->sourceSize[1], 12);
    void *slice = nullptr;
    ASSERT_EQ(cuda.malloc(&slice, 12 * 2), CUDA_SUCCESS);
    const int8_t s8[12] = {-128, -101, -100, -1, 0, 1, 100, 127, 5, 6, 7, 8};
    const uint8_t u8[12] = {0, 1, 199, 200, 201, 255, 0, 0, 0, 0, 0, 0};
    const int16_t s16[12] = {-32768, -101, -100, 0, 200, 201, 32767, 0, 0, 0, 0, 0};
    const uint16_t u16[12] = {0, 200, 201, 65535, 7, 0, 0, 0, 0, 0, 0, 0};
    const struct
    {
        int32_t type;
        const void *source;
        std::vector<uint16_t> expected;
    } cases[] = {
        {ZQ_VOXEL_INT8, s8, {50, 50, 50, 149, 150, 151, 250, 277, 155, 156, 157, 158}},
        {ZQ_VOXEL_UINT8, u8, {150, 151, 349, 350, 350, 350, 150, 150, 150, 150, 150, 150}},
        {ZQ_VOXEL_INT16, s16, {50, 50, 50, 150, 350, 350, 350, 150, 150, 150, 150, 150}},
        {ZQ_VOXEL_UINT16, u16, {150, 350, 350, 350, 157, 150, 150, 150, 150, 150, 150, 150}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(zqCudaShiftDensity(volume.get(), static_cast<uint16_t *>(slice), c.source, c.type), ZQ_OK);
        std::vector<uint16_t> stored(12);
        ASSERT_EQ(cuda.memcpy(stored.data(), slice, 24, CudaCopyKind::DeviceToHost), CUDA_SUCCESS);
        EXPECT_EQ(stored, c.expected) << c.type;
    }
    // 4-byte voxels are refused by the shift.
    EXPECT_EQ(zqCudaShiftDensity(volume.get(), static_cast<uint16_t *>(slice), u16, ZQ_VOXEL_4BYTE), ZQ_BAD_VALUE);
    // The shift makes a device allocation of its own, so failing the first allocation returns
    // ZQ_OUT_OF_MEMORY.
    cuda.failAllocationAt(1);
    EXPECT_EQ(zqCudaShiftDensity(volume.get(), static_cast<uint16_t *>(slice), u16, ZQ_VOXEL_UINT16),
              ZQ_OUT_OF_MEMORY);
    cuda.free(slice);
}

TEST_F(CudaVoxelWritesTest, VoxelListsWriteAndReadInsideTheVolumeOnly)
{
    // The range -10..1000 with offset 0 stores v + 10: 300 becomes 310, and 2000 clamps to 1000
    // and stores 1010.
    VolumeHandle volume = placed(5, 4, 3, -10, 1000, 0);
    ASSERT_EQ(zqCudaClearVolume(volume.get()), ZQ_OK);
    // Each record is x, y, z, value. The last four each have one coordinate outside 5 x 4 x 3 and
    // must neither be written nor reach the surface.
    std::vector<CudaVoxelRecord> records = {
        {0, 0, 0, -50}, {4, 3, 2, 2000}, {2, 1, 1, 300}, {5, 0, 0, 7}, {-1, 0, 0, 7}, {0, 4, 0, 7}, {0, 0, 3, 7},
    };
    ASSERT_EQ(zqCudaWriteVoxels(volume.get(), records.data(), int32_t(records.size())), ZQ_OK);
    EXPECT_EQ(cuda.droppedSurfaceWrites(), 0);
    std::vector<uint16_t> expected(60, 0);
    expected[0] = 0;              // -50 clamps to -10: stored 0
    expected[59] = 1010;          // 2000 clamps to 1000
    // Index (z * 4 + y) * 5 + x with x 2, y 1, z 1 gives 27.
    expected[(1 * 4 + 1) * 5 + 2] = 310;
    EXPECT_EQ(cuda.arrayValues(zqCudaVolumeStorage(volume.get())->array), expected);

    // Every value is overwritten before the read, so the results must come from the device.
    for (CudaVoxelRecord &r : records)
        r.value = 12345;
    ASSERT_EQ(zqCudaReadVoxels(volume.get(), records.data(), int32_t(records.size())), ZQ_OK);
    // Reads decode back to clamped source values. The four outside records read -10, the value
    // that a stored 0 stands for.
    const int16_t read[] = {-10, 1000, 300, -10, -10, -10, -10};
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].value, read[i]) << i;
    EXPECT_EQ(cuda.liveObjects(), 3) << "the surface is destroyed";
}

TEST_F(CudaVoxelWritesTest, SeparableFiltersFollowScipyAndAUnitWeightCopies)
{
    const int32_t X = 11, Y = 7, Z = 5;
    const size_t n = size_t(X) * Y * Z;
    std::vector<uint16_t> stored = CudaTwinVolume::randomValues(n, 12, 0, 65535);
    ZqCudaVoxelBuffer source = buffer(ZQ_VOXEL_UINT16, X, Y, Z, stored.data());
    // The buffer is allocated twice as deep, then its logical depth is set to Z. The filter must
    // use the logical size, and the read below takes only the first n voxels.
    ZqCudaVoxelBuffer twice = buffer(ZQ_VOXEL_UINT16, X, Y, 2 * Z);
    twice.size[2] = Z;
    const float unit[1] = {1.0f};
    // A single unit weight is an identity filter, so the output must equal the uint16 input
    // exactly.
    ASSERT_EQ(zqCudaFilterVoxels(&twice, &source, 0, unit, 1), ZQ_OK);
    EXPECT_EQ(read<uint16_t>(twice, n), stored);

    std::vector<float> values(n);
    // Dividing by 7 gives fractional floats, so the filter sums are not all whole numbers.
    std::transform(stored.begin(), stored.end(), values.begin(), [](uint16_t v) { return float(v) / 7.0f; });
    ZqCudaVoxelBuffer floats = buffer(ZQ_VOXEL_4BYTE, X, Y, Z, values.data());
    ZqCudaVoxelBuffer scratch = buffer(ZQ_VOXEL_4BYTE, X, Y, Z);
    const float weights[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
    // The in-place form filters floats using scratch as its second buffer. The script applies the
    // same 1-D weights along z, y and x with edge values repeated (mode 'nearest').
    ASSERT_EQ(zqCudaFilterVoxelsInPlace(&floats, &scratch, weights, 5), ZQ_OK);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("values.raw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(values.data()), qint64(n * 4));
    file.close();
    const QByteArray oracle = NumpyOracle::run(convolveScript, {path, QString::number(X), QString::number(Y),
                                                                QString::number(Z), QStringLiteral("0.1,0.2,0.4,0.2,0.1")});
    ASSERT_EQ(size_t(oracle.size()), n * 4);
    std::vector<float> expected(n);
    std::memcpy(expected.data(), oracle.constData(), n * 4);
    const std::vector<float> got = read<float>(floats, n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(got[i], expected[i], 1e-3f * std::abs(expected[i]) + 1e-3f) << i;

    // A uint16 destination with a float source returns ZQ_NOT_SUPPORTED.
    EXPECT_EQ(zqCudaFilterVoxels(&twice, &floats, 0, unit, 1), ZQ_NOT_SUPPORTED);
    EXPECT_EQ(zqCudaFilterVoxels(&source, &source, 0, unit, 1), ZQ_OUT_OF_MEMORY);
    for (ZqCudaVoxelBuffer *b : {&source, &twice, &floats, &scratch})
        zqCudaFreeVoxelBuffer(b);
    EXPECT_EQ(cuda.liveAllocations(), 0);
}

TEST_F(CudaVoxelWritesTest, SubsamplingAtScaleOneWithCatmullRomReproducesTheSource)
{
    const int32_t X = 9, Y = 6, Z = 4;
    const size_t n = size_t(X) * Y * Z;
    std::vector<float> values(n);
    // The values are 0.25, 1.25, 2.25 and so on. Catmull-Rom passes through its samples, so scale
    // 1 with zero offsets must return each value exactly.
    std::iota(values.begin(), values.end(), 0.25f);
    ZqCudaVoxelBuffer source = buffer(ZQ_VOXEL_4BYTE, X, Y, Z, values.data());
    // Allocated with double height, then narrowed to Y, so the output must fit the logical size
    // inside the allocation.
    ZqCudaVoxelBuffer destination = buffer(ZQ_VOXEL_4BYTE, X, 2 * Y, Z);
    destination.size[1] = Y;
    ASSERT_EQ(zqCudaSubsampleVoxels(&source, &destination, 1.0f, 0.0f, 0.0f, 0.0f, ZQ_FILTER_CATMULL_ROM), ZQ_OK);
    const std::vector<float> got = read<float>(destination, n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_FLOAT_EQ(got[i], values[i]) << i;
    // Lanczos3 is rejected with ZQ_NOT_IMPLEMENTED.
    EXPECT_EQ(zqCudaSubsampleVoxels(&source, &destination, 1.0f, 0, 0, 0, ZQ_FILTER_LANCZOS3), ZQ_NOT_IMPLEMENTED);
    destination.size[1] = 2 * Y;
    // After widening the destination back to 2 * Y rows, scale 0.5 returns ZQ_BAD_VALUE.
    EXPECT_EQ(zqCudaSubsampleVoxels(&source, &destination, 0.5f, 0, 0, 0, ZQ_FILTER_MITCHELL), ZQ_BAD_VALUE);
    zqCudaFreeVoxelBuffer(&source);
    zqCudaFreeVoxelBuffer(&destination);
}

TEST_F(CudaVoxelWritesTest, SubsamplingInPlaceGivesWhatTheTwoBufferFormGives)
{
    const int32_t X = 9, Y = 6, Z = 4, size[3] = {5, 3, 2};
    const size_t n = size_t(X) * Y * Z, m = size_t(size[0]) * size[1] * size[2];
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = float((i * 37) % 101) / 3.0f;
    ZqCudaVoxelBuffer source = buffer(ZQ_VOXEL_4BYTE, X, Y, Z, values.data());
    // Room for the passes: destination depth x (source height + destination height) x source width.
    ZqCudaVoxelBuffer destination = buffer(ZQ_VOXEL_4BYTE, X, Y + size[1], size[2]);
    std::copy(size, size + 3, destination.size);
    // The two-buffer result at scale 1.5 with offsets is the reference for the in-place form.
    ASSERT_EQ(zqCudaSubsampleVoxels(&source, &destination, 1.5f, 0.25f, 0.5f, 0.75f, ZQ_FILTER_MITCHELL), ZQ_OK);
    const std::vector<float> expected = read<float>(destination, m);

    ZqCudaVoxelBuffer scratch = buffer(ZQ_VOXEL_4BYTE, X, Y + size[1], size[2]);
    ASSERT_EQ(zqCudaSubsampleVoxelsInPlace(&source, &scratch, size, 1.5f, 0.25f, 0.5f, 0.75f, ZQ_FILTER_MITCHELL),
              ZQ_OK);
    // On success the in-place form rewrites source.size to the new 5 x 3 x 2 size.
    EXPECT_EQ(std::vector<int32_t>(source.size, source.size + 3), std::vector<int32_t>(size, size + 3));
    EXPECT_EQ(read<float>(source, m), expected);

    // A failed copy back keeps the buffer's sizes.
    const int32_t smaller[3] = {3, 2, 1};
    cuda.failCopyAt(1);
    EXPECT_EQ(zqCudaSubsampleVoxelsInPlace(&source, &scratch, smaller, 1.5f, 0, 0, 0, ZQ_FILTER_MITCHELL),
              ZQ_DEVICE_ERROR);
    cuda.failCopyAt(0);
    EXPECT_EQ(std::vector<int32_t>(source.size, source.size + 3), std::vector<int32_t>(size, size + 3));
    for (ZqCudaVoxelBuffer *b : {&source, &destination, &scratch})
        zqCudaFreeVoxelBuffer(b);
}

TEST_F(CudaVoxelWritesTest, BoxConversionRepeatsEdgeVoxelsAndRoundsHalfAwayFromZero)
{
    // The 2 x 2 x 2 source holds values that probe rounding and clamping. -0.5 rounds to -1 and
    // clamps to 0, 2.5 rounds to 3, 70000 clamps to 65535, and 65534.5 rounds up to 65535.
    const float values[8] = {-0.5f, 0.49f, 1.5f, 2.5f, 70000.0f, 65534.5f, 3.0f, 4.0f};
    ZqCudaVoxelBuffer source = buffer(ZQ_VOXEL_4BYTE, 2, 2, 2, values);
    ZqCudaVoxelBuffer destination = buffer(ZQ_VOXEL_UINT16, 3, 2, 2);
    // Every voxel is prefilled with 9, so any voxel the conversion leaves unwritten would show in
    // the comparison.
    const std::vector<uint16_t> cleared(12, 9);
    ASSERT_EQ(zqCudaWriteVoxelBuffer(&destination, cleared.data()), ZQ_OK);
    // The end is inclusive, so start 0..end 2,1,1 covers all 12 destination voxels. Offset -1 in x
    // makes destination x read source x - 1, clamped to 0..1: columns 0, 1 and 2 read source
    // columns 0, 0 and 1.
    const int32_t start[3] = {0, 0, 0}, end[3] = {2, 1, 1}, offset[3] = {-1, 0, 0};
    ASSERT_EQ(zqCudaConvertArrayBox(&destination, &source, start, end, offset), ZQ_OK);
    // x - 1 clamped: columns 0 and 1 both read source column 0.
    const std::vector<uint16_t> expected = {0, 0, 0, 2, 2, 3, 65535, 65535, 65535, 3, 3, 4};
    EXPECT_EQ(read<uint16_t>(destination, 12), expected);
    // An end of x 3 lies past the destination width of 3, so the call returns ZQ_BAD_VALUE.
    const int32_t tooFar[3] = {3, 1, 1};
    EXPECT_EQ(zqCudaConvertArrayBox(&destination, &source, start, tooFar, offset), ZQ_BAD_VALUE);
    zqCudaFreeVoxelBuffer(&source);
    zqCudaFreeVoxelBuffer(&destination);
}
