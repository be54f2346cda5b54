/*
 * Checks the CUDA slice renderers, zqCudaGetSlice and zqCudaGetCurvedSlice, against several
 * references. These are the software zqGetSlice, a numpy model of the slab average, constant
 * volumes, and each other. The device helper prefills its output with 0xBEEF so untouched pixels
 * stand out. It returns the image for direct comparison with software() or expected vectors.
 * DeviceAllCut puts an all-set mask word array on the fake device, so masked slabs can be tested.
 * The last test injects allocation, copy and launch failures through `cuda` and checks that the
 * live allocation count returns to its earlier value.
 */
#include "VolumeEngine/Slices/SliceBackend.h"

#include "VolumeEngine/Curve/ZqCurve.h"
#include "VolumeEngine/Masks/MaskBricks.h"

#include "../../VolumeEngine/NumpyOracle.h"
#include "CudaTwinVolume.h"

#include <QTemporaryDir>
#include <QFile>

#include <cstring>

namespace {

using CudaTwinVolume::randomValues;
using EngineVolumes::VolumeHandle;

class CudaSlicesTest : public CudaTwinVolume::Device
{
protected:
    // Calls zqCudaGetSlice with radius and sigma defaulting to 0, which only the filter test
    // changes. EXPECT_EQ keeps going so the image can still be returned.
    std::vector<uint16_t> device(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3],
                                 const double xAxis[3], const double yAxis[3], int32_t width, int32_t height,
                                 int32_t mode, float thickness, int32_t radius = 0, float sigma = 0.0f)
    {
        std::vector<uint16_t> out(size_t(width) * height, 0xBEEF);
        EXPECT_EQ(zqCudaGetSlice(volume, mask, origin, xAxis, yAxis, width, height, mode, thickness, radius, sigma,
                                 out.data()),
                  ZQ_OK);
        return out;
    }
};

// The software reference, with no mask and uint16 output, is prefilled with the same 0xBEEF as the
// device helper.
std::vector<uint16_t> software(const ZqVolume *volume, const double origin[3], const double xAxis[3],
                               const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness)
{
    std::vector<uint16_t> out(size_t(width) * height, 0xBEEF);
    EXPECT_EQ(zqGetSlice(volume, nullptr, origin, xAxis, yAxis, width, height, mode, thickness, out.data(),
                         ZQ_VOXEL_UINT16),
              ZQ_OK);
    return out;
}

// A mask kept on the fake device, every voxel cut.
struct DeviceAllCut
{
    // Zero-initialized; only words and deviceType are set, so every other field of the mask stays
    // 0.
    ZqMaskBricks bricks{};

    explicit DeviceAllCut(const ZqVolume *volume)
    {
        // One word per mask word of the volume, every bit set, so the whole volume is cut.
        const std::vector<uint32_t> words(size_t(volume->maskWordsPerVolume), 0xFFFFFFFFu);
        bricks.words = zqCudaCopyWordsToDevice(volume, words.data());
        bricks.deviceType = ZQ_DEVICE_CUDA;
    }
    // The device words are owned here and freed when the test's scope ends.
    ~DeviceAllCut() { zqCudaFree(bricks.words); }
};

// The slab average of the device kernel: whole steps weigh 1, the sample at
// the segment's end the fraction left over; z positions interpolated.
const char *zSlabAverageScript = R"(
import sys, numpy as np
path, x, y, z = sys.argv[1], *map(int, sys.argv[2:5])
start, m = float(sys.argv[5]), float(sys.argv[6])
vol = np.fromfile(path, dtype='<u2').reshape(z, y, x).astype(np.float64)
def at(p):
    i = min(int(np.floor(p)), z - 2)
    t = p - i
    return np.floor(vol[i] * (1 - t) + vol[i + 1] * t + 1e-9)
n = int(np.ceil(m))
f = m - (n - 1)
total = sum(at(start + k) for k in range(n)) + np.floor(at(start + m) * f + 1e-9)
sys.stdout.buffer.write(np.floor(total / (n + f) + 0.5).astype('<u2').tobytes())
)";

} // namespace

TEST_F(CudaSlicesTest, ThinSlicesFollowTheSoftwareSliceOnASmoothPhantom)
{
    // The tolerance of 2 covers interpolation differences on a smooth volume. The planes are
    // axis-aligned, oblique, and oblique from a fractional origin near the x = 31 face.
    const std::vector<uint16_t> values = CudaTwinVolume::smoothPhantom(32, 32, 32);
    VolumeHandle volume = twin(32, 32, 32, values);
    const struct
    {
        double origin[3];
        double xAxis[3];
        double yAxis[3];
    } planes[] = {
        {{0, 0, 13}, {1, 0, 0}, {0, 1, 0}},
        {{8, 2, 3}, {0.6, 0.4, 0.2}, {-0.2, 0.3, 0.7}},
        {{30.5, 1.25, 2.75}, {-0.9, 0.35, 0.05}, {-0.1, 0.25, 0.9}},
    };
    for (const auto &p : planes) {
        const std::vector<uint16_t> expected = software(volume.get(), p.origin, p.xAxis, p.yAxis, 30, 30,
                                                        ZQ_RENDER_THIN, 0.0f);
        const std::vector<uint16_t> got = device(volume.get(), nullptr, p.origin, p.xAxis, p.yAxis, 30, 30,
                                                 ZQ_RENDER_THIN, 0.0f);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 2) << "origin " << p.origin[0] << " pixel " << i;
    }
    EXPECT_EQ(cuda.liveAllocations(), 2) << "only the array and the staging slice stay";
}

TEST_F(CudaSlicesTest, AxisSlabsTakeEveryVoxelAndWeighTheLastSampleByTheFractionLeft)
{
    const int32_t X = 9, Y = 7, Z = 30;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 21);
    VolumeHandle volume = twin(X, Y, Z, values);
    const double xAxis[3] = {1, 0, 0};
    const double yAxis[3] = {0, 1, 0};
    // Centre 14.5 with thickness 30 reaches past both ends of z 0..29, so the max and min slabs
    // see every voxel and must match the software exactly.
    const double whole[3] = {0, 0, (Z - 1) / 2.0};
    for (const int32_t mode : {ZQ_RENDER_MAXIMUM, ZQ_RENDER_MINIMUM})
        EXPECT_EQ(device(volume.get(), nullptr, whole, xAxis, yAxis, X, Y, mode, float(Z)),
                  software(volume.get(), whole, xAxis, yAxis, X, Y, mode, float(Z)))
            << mode;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("values.raw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * 2));
    file.close();
    // 9.5 slices from z 10.25: ten whole steps, the last sample half a step on.
    const struct
    {
        double centre;
        float thickness;
    } slabs[] = {{(Z - 1) / 2.0, float(Z)}, {15.0, 9.5f}, {4.6, 2.3f}};
    for (const auto &s : slabs) {
        const double origin[3] = {0, 0, s.centre};
        // The slab is clipped to the volume and its length m goes to the script. For centre 15 and
        // thickness 9.5, start = 10.25 and m = 9.5: n = 10, f = 0.5, divisor 10.5. For 4.6 and
        // 2.3, start = 3.45 and m = 2.3: three samples weigh 1, z 5.75 weighs 0.3, divisor 3.3.
        // The whole slab gives start 0 and m 29: thirty samples weigh 1.
        const double start = std::max(0.0, s.centre - s.thickness / 2.0);
        const double m = std::min(double(Z - 1), s.centre + s.thickness / 2.0) - start;
        const QByteArray oracle = NumpyOracle::run(
            zSlabAverageScript, {path, QString::number(X), QString::number(Y), QString::number(Z),
                                 QString::number(start, 'g', 17), QString::number(m, 'g', 17)});
        // X * Y pixels of two bytes each, copied straight into the uint16 expected image.
        ASSERT_EQ(oracle.size(), X * Y * 2);
        std::vector<uint16_t> expected(size_t(X) * Y);
        std::memcpy(expected.data(), oracle.constData(), size_t(oracle.size()));
        const std::vector<uint16_t> got = device(volume.get(), nullptr, origin, xAxis, yAxis, X, Y,
                                                 ZQ_RENDER_AVERAGE, s.thickness);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], 1) << "centre " << s.centre << " pixel " << i;
    }
}

TEST_F(CudaSlicesTest, SlabsMissingTheVolumeOrOverCutVoxelsAreZero)
{
    // Values start at 100, so a zero in the output can only come from the slab missing the volume
    // or the mask cutting the voxel.
    const std::vector<uint16_t> values = randomValues(size_t(8) * 8 * 8, 5, 100, 4000);
    VolumeHandle volume = twin(8, 8, 8, values);
    DeviceAllCut cut(volume.get());
    ASSERT_NE(cut.bricks.words, nullptr);
    const double xAxis[3] = {1, 0, 0};
    const double yAxis[3] = {0, 1, 0};
    // Depth is 8, so a slab of 4 centred at z 20 covers 18..22, wholly past the last slice, z 7.
    const double outside[3] = {0, 0, 20};
    const double inside[3] = {0, 0, 3.5};
    const struct
    {
        const double *origin;
        const ZqMaskBricks *mask;
        float thickness;
    } cases[] = {{outside, nullptr, 4.0f}, {inside, &cut.bricks, 6.0f}, {inside, &cut.bricks, 0.0f}};
    for (const auto &c : cases)
        for (const int32_t mode : {ZQ_RENDER_MAXIMUM, ZQ_RENDER_MINIMUM, ZQ_RENDER_AVERAGE})
            EXPECT_EQ(device(volume.get(), c.mask, c.origin, xAxis, yAxis, 8, 8, mode, c.thickness),
                      std::vector<uint16_t>(64, 0))
                << "mode " << mode << " thickness " << c.thickness;
    // A thin slice through the all-cut mask is zero as well.
    EXPECT_EQ(device(volume.get(), &cut.bricks, inside, xAxis, yAxis, 8, 8, ZQ_RENDER_THIN, 0.0f),
              std::vector<uint16_t>(64, 0));
}

TEST_F(CudaSlicesTest, AFilteredSliceAtTheCornersDividesByTheTapsInside)
{
    // With every voxel at 3000, a filter that divided corner pixels by the full kernel weight
    // would come out below 3000. Only dividing by the taps that fall inside keeps it within 1.
    VolumeHandle volume = twin(6, 5, 4, std::vector<uint16_t>(6 * 5 * 4, 3000));
    const double origin[3] = {0, 0, 0};
    const double xAxis[3] = {1, 0, 0};
    const double yAxis[3] = {0, 1, 0};
    // z 0 and z 3 are the first and last slices of a depth-4 volume, so taps fall outside in z as
    // well as at the x and y edges.
    for (const double z : {0.0, 3.0}) {
        const double at[3] = {origin[0], origin[1], z};
        const std::vector<uint16_t> got = device(volume.get(), nullptr, at, xAxis, yAxis, 6, 5, ZQ_RENDER_THIN, 0.0f,
                                                 2, 1.5f);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], 3000, 1) << "z " << z << " pixel " << i;
    }
}

TEST_F(CudaSlicesTest, ACurvedSliceAlongAStraightCurveIsThePlanarSlice)
{
    const int32_t X = 101, Y = 11, Z = 11;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 13);
    VolumeHandle volume = twin(X, Y, Z, values);
    // Two points of nine floats each: a position followed by two direction vectors. The curve runs
    // straight along x from (0, 5, 5) to (100, 5, 5).
    const float points[18] = {0, 5, 5, 0, 1, 0, 0, 0, 1, 100, 5, 5, 0, 1, 0, 0, 0, 1};
    ZqResult made = ZQ_OK;
    const float length = zqCurveLength(points, 2);
    // The resampled frames come from a C allocation and are released with zqFree by the
    // unique_ptr.
    std::unique_ptr<float, void (*)(void *)> frames(zqResampleCurve(points, 2, length, 0.0f, 1.0f, 100, &made), zqFree);
    ASSERT_NE(frames, nullptr);
    const double origin[3] = {0.0, 0.0, 5.0};
    const double xAxis[3] = {1.0, 0.0, 0.0};
    const double yAxis[3] = {0.0, 1.0, 0.0};
    for (const int32_t mode : {ZQ_RENDER_THIN, ZQ_RENDER_MAXIMUM, ZQ_RENDER_AVERAGE}) {
        std::vector<uint16_t> curved(100 * 11, 0xBEEF);
        // Rows at offsets -5..5 around the curve's y of 5 cover y 0..10. These are the same rows
        // as the plane below, taken at z 5 from origin (0, 0, 5) along x and y.
        ASSERT_EQ(zqCudaGetCurvedSlice(volume.get(), nullptr, frames.get(), length, -5.0f, 5.0f, 100, 11, mode, 3.0f,
                                       curved.data()),
                  ZQ_OK);
        const std::vector<uint16_t> planar = device(volume.get(), nullptr, origin, xAxis, yAxis, 100, 11, mode, 3.0f);
        for (size_t i = 0; i < planar.size(); ++i)
            EXPECT_NEAR(curved[i], planar[i], 1) << mode << " pixel " << i;
    }
}

TEST_F(CudaSlicesTest, FailuresOnTheWayReturnTheirCodeAndFreeTheTemporaries)
{
    VolumeHandle volume = twin(8, 8, 8, randomValues(512, 3));
    const double origin[3] = {0, 0, 3};
    const double xAxis[3] = {1, 0, 0};
    const double yAxis[3] = {0, 1, 0};
    // Eight zeroed frames of nine floats, matching the 9-float layout above.
    const float frames[9 * 8] = {};
    // Records the count before any failure, since each failed call must return to it.
    const int before = cuda.liveAllocations();
    enum Trip { Allocation, Copy, Launch };
    const struct
    {
        bool curved;
        Trip trip;
        int at;
        ZqResult expected;
    } cases[] = {
        {false, Allocation, 1, ZQ_OUT_OF_MEMORY}, {false, Launch, 1, ZQ_DEVICE_ERROR},
        {false, Copy, 1, ZQ_DEVICE_ERROR},        {true, Allocation, 2, ZQ_OUT_OF_MEMORY},
        {true, Copy, 1, ZQ_DEVICE_ERROR},         {true, Copy, 2, ZQ_DEVICE_ERROR},
    };
    // failXAt(n) makes the n-th call of that kind fail. The resets to 0 after each case turn
    // injection off before the next one.
    for (const auto &c : cases) {
        if (c.trip == Allocation)
            cuda.failAllocationAt(c.at);
        else if (c.trip == Copy)
            cuda.failCopyAt(c.at);
        else
            cuda.failLaunchAt(c.at);
        std::vector<uint16_t> out(64);
        // The curved path is the thin mode; the planar path is a max slab of thickness 2 with no
        // filter.
        const ZqResult result
            = c.curved ? zqCudaGetCurvedSlice(volume.get(), nullptr, frames, 8.0f, 0.0f, 0.0f, 8, 8, ZQ_RENDER_THIN,
                                              0.0f, out.data())
                       : zqCudaGetSlice(volume.get(), nullptr, origin, xAxis, yAxis, 8, 8, ZQ_RENDER_MAXIMUM, 2.0f, 0,
                                        0.0f, out.data());
        EXPECT_EQ(result, c.expected) << "curved " << c.curved << " trip " << c.trip << " at " << c.at;
        EXPECT_EQ(cuda.liveAllocations(), before);
        cuda.failAllocationAt(0);
        cuda.failCopyAt(0);
        cuda.failLaunchAt(0);
    }
    // A software mask cannot be read on the device.
    ZqMaskBricks softwareMask{};
    // A mask marked ZQ_DEVICE_SOFTWARE is refused with ZQ_BAD_VALUE instead of having its words
    // read as device memory.
    softwareMask.deviceType = ZQ_DEVICE_SOFTWARE;
    std::vector<uint16_t> out(64);
    EXPECT_EQ(zqCudaGetSlice(volume.get(), &softwareMask, origin, xAxis, yAxis, 8, 8, ZQ_RENDER_THIN, 0.0f, 0, 0.0f,
                             out.data()),
              ZQ_BAD_VALUE);
}
