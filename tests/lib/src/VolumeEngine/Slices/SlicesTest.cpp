/*
 * Tests planar, slab, curved and filtered slices cut from 16-bit volumes, the ray walk
 * zqProjectRay behind slabs, and the coverage maps that mark which pixels came from the volume.
 * Thin planar slices are compared with scipy's linear map_coordinates on the same raw voxels, run
 * through NumpyOracle. Slabs and the ray walk are checked against sums, minima and maxima worked
 * out in the test, and curved slices against the planar slice they should equal. Volumes come from
 * EngineVolumes::make, sometimes on pools of 1 and 8 threads whose output must agree byte for
 * byte. zqProjectRay positions are fixed point, at 32768 per voxel.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/Software/ProjectRay.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "../EngineTestPool.h"
#include "../EngineVolumes.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using EngineVolumes::VolumeHandle;

// The values are deterministic for a given seed, and each lies in 1..4000, so no voxel reads 0;
// the coverage test relies on this to tell empty pixels from sampled ones.
std::vector<uint16_t> randomValues(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(1, 4000);
    std::vector<uint16_t> values(count);
    for (uint16_t &v : values)
        v = uint16_t(value(random));
    return values;
}

// out starts as 0xBEEF in every pixel so that unwritten pixels stand out. The call's result is
// checked against expected, which is ZQ_OK unless a caller asks otherwise.
std::vector<uint16_t> slice(const ZqVolume *volume, const double origin[3], const double xAxis[3],
                            const double yAxis[3], int32_t width, int32_t height, int32_t mode, float thickness,
                            ZqResult expected = ZQ_OK)
{
    std::vector<uint16_t> out(size_t(width) * height, 0xBEEF);
    EXPECT_EQ(zqGetSlice(volume, nullptr, origin, xAxis, yAxis, width, height, mode, thickness, out.data(),
                         ZQ_VOXEL_UINT16),
              expected);
    return out;
}

// Every voxel of the mask cut: all coordinates share one word of set bits.
struct AllCutMask
{
    std::vector<uint32_t> words {0xFFFFFFFFu};
    // Each axis table is all zeros, with 3 spare entries on each side, and view.table points 3
    // entries in, so coordinates -3 to size + 2 all select word 0.
    std::vector<int64_t> tables[3];
    ZqMaskBitView view {};

    explicit AllCutMask(const int32_t size[3])
    {
        for (int a = 0; a < 3; ++a) {
            tables[a].assign(size_t(size[a]) + 6, 0);
            view.table[a] = tables[a].data() + 3;
        }
        view.words = words.data();
    }
};

// The volume is read as z, y, x, so coordinates go to map_coordinates in reverse order. order=1 is
// trilinear, and mode='nearest' clamps points outside to the edge voxel. meshgrid's default
// indexing gives an h x w grid, written out as row-major doubles.
const char *mapCoordinatesScript = R"(
import sys, numpy as np
from scipy import ndimage
path, x, y, z, w, h = sys.argv[1], *map(int, sys.argv[2:7])
origin, ax, ay = (np.array([float(v) for v in a.split(',')]) for a in sys.argv[7:10])
vol = np.fromfile(path, dtype='<u2').reshape(z, y, x).astype(np.float64)
j, i = np.meshgrid(np.arange(w), np.arange(h))
p = origin[:, None, None] + ax[:, None, None] * j + ay[:, None, None] * i
out = ndimage.map_coordinates(vol, [p[2], p[1], p[0]], order=1, mode='nearest')
sys.stdout.buffer.write(out.astype('<f8').tobytes())
)";

// Seventeen digits let Python read each double back exactly.
QString joined(const double v[3])
{
    return QStringLiteral("%1,%2,%3").arg(v[0], 0, 'g', 17).arg(v[1], 0, 'g', 17).arg(v[2], 0, 'g', 17);
}

} // namespace

TEST(Slices, AnObliqueThinSliceMatchesScipyInsideAndIsLowestOutside)
{
    const int32_t X = 64, Y = 48, Z = 40, W = 200, H = 180;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 5);
    // Turned 30 degrees about y, then 20 about x; 0.5 voxel pixels.
    const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
    const double xAxis[3] = {0.5 * std::cos(a), 0.0, -0.5 * std::sin(a)};
    const double yAxis[3] = {0.5 * std::sin(a) * std::sin(b), 0.5 * std::cos(b), 0.5 * std::cos(a) * std::sin(b)};
    const double centre[3] = {(X - 1) / 2.0, (Y - 1) / 2.0, (Z - 1) / 2.0};
    double origin[3];
    // The pixel grid is centred on the volume: origin steps back (W - 1)/2 pixels along xAxis and
    // (H - 1)/2 along yAxis.
    for (int k = 0; k < 3; ++k)
        origin[k] = centre[k] - (W - 1) / 2.0 * xAxis[k] - (H - 1) / 2.0 * yAxis[k];

    EngineTestPool one(1);
    EngineTestPool eight(8);
    VolumeHandle serial = EngineVolumes::make(X, Y, Z, values, one.pool);
    VolumeHandle parallel = EngineVolumes::make(X, Y, Z, values, eight.pool);
    const std::vector<uint16_t> image = slice(serial.get(), origin, xAxis, yAxis, W, H, ZQ_RENDER_THIN, 0.0f);
    // One thread and eight threads give the same bytes.
    EXPECT_EQ(slice(parallel.get(), origin, xAxis, yAxis, W, H, ZQ_RENDER_THIN, 0.0f), image);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("volume.raw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(values.data()), qint64(values.size() * 2));
    file.close();
    const QByteArray expected = NumpyOracle::run(
        mapCoordinatesScript, {path, QString::number(X), QString::number(Y), QString::number(Z), QString::number(W),
                               QString::number(H), joined(origin), joined(xAxis), joined(yAxis)});
    ASSERT_EQ(expected.size(), qsizetype(W) * H * 8);
    const auto *reference = reinterpret_cast<const double *>(expected.constData());

    const int32_t size[3] = {X, Y, Z};
    int inside = 0;
    int outside = 0;
    for (int32_t i = 0; i < H; ++i) {
        for (int32_t j = 0; j < W; ++j) {
            double p[3];
            // A pixel counts as inside only when it is 1e-3 within the half-voxel faces, and as
            // outside only when it is 1e-3 beyond them; pixels within 1e-3 of a face are checked
            // neither way.
            bool in = true, out = false;
            for (int k = 0; k < 3; ++k) {
                p[k] = origin[k] + j * xAxis[k] + i * yAxis[k];
                in = in && p[k] > -0.5 + 1e-3 && p[k] < size[k] - 0.5 - 1e-3;
                out = out || p[k] < -0.5 - 1e-3 || p[k] > size[k] - 0.5 + 1e-3;
            }
            const int value = image[size_t(i) * W + j];
            if (in) {
                ++inside;
                // Three truncating linear steps and 15-bit fractions: at most 3 below.
                const double r = reference[size_t(i) * W + j];
                EXPECT_TRUE(value >= r - 3.5 && value <= r + 0.5) << value << " vs " << r << " at " << j << ", " << i;
            } else if (out) {
                ++outside;
                // Outside the volume a thin slice gives 0, the lowest value.
                EXPECT_EQ(value, 0) << "pixel " << j << ", " << i;
            }
        }
    }
    // Both kinds of pixel must occur often for the checks to carry weight.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);

    // A pixel centre on the face at -0.5 samples the edge voxel.
    const double face[3] = {-0.5, 3.0, 4.0};
    const double along[3] = {0.0, 1.0, 0.0};
    const double down[3] = {0.0, 0.0, 1.0};
    // Voxel (0, 3, 4) sits at (4 * Y + 3) * X in the x-fastest layout.
    EXPECT_EQ(slice(serial.get(), face, along, down, 1, 1, ZQ_RENDER_THIN, 0.0f)[0], values[size_t(4 * Y + 3) * X]);
}

TEST(Slices, SlabsAlongZReduceEveryVoxelOfTheColumn)
{
    const int32_t X = 9, Y = 7, Z = 12;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 9);
    VolumeHandle volume = EngineVolumes::make(X, Y, Z, values);
    // Centred at z = 5.5 with thickness Z = 12, the slab spans -0.5 to 11.5, which is every slice
    // of each column.
    const double origin[3] = {0.0, 0.0, (Z - 1) / 2.0};
    const double xAxis[3] = {1.0, 0.0, 0.0};
    const double yAxis[3] = {0.0, 1.0, 0.0};
    const std::vector<uint16_t> mip = slice(volume.get(), origin, xAxis, yAxis, X, Y, ZQ_RENDER_MAXIMUM, float(Z));
    const std::vector<uint16_t> minip = slice(volume.get(), origin, xAxis, yAxis, X, Y, ZQ_RENDER_MINIMUM, float(Z));
    const std::vector<uint16_t> aip = slice(volume.get(), origin, xAxis, yAxis, X, Y, ZQ_RENDER_AVERAGE, float(Z));
    for (int32_t y = 0; y < Y; ++y) {
        for (int32_t x = 0; x < X; ++x) {
            int64_t sum = 0;
            int maximum = 0, minimum = 65535;
            for (int32_t z = 0; z < Z; ++z) {
                const int v = values[size_t(z * Y + y) * X + x];
                sum += v;
                maximum = std::max(maximum, v);
                minimum = std::min(minimum, v);
            }
            const int first = values[size_t(y) * X + x];
            const int last = values[size_t((Z - 1) * Y + y) * X + x];
            const size_t i = size_t(y) * X + x;
            // Maximum and minimum are exact. The average's weights add up to Z + 1 = 13, doubled
            // to whole numbers as 26, and the integer division truncates.
            EXPECT_EQ(mip[i], maximum);
            EXPECT_EQ(minip[i], minimum);
            // The two half-voxel ends weigh half a slice each.
            EXPECT_EQ(aip[i], (sum * 2 + first + last) / (2 * (Z + 1)));
        }
    }
}

TEST(Slices, TheSlabWalkWeighsItsEndsAndSkipsCutVoxels)
{
    // Values 100 * z, constant in x and y.
    const int32_t X = 4, Y = 4, Z = 30;
    std::vector<uint16_t> values(size_t(X) * Y * Z);
    // The value at flat index i is 100 times its slice, i / (X * Y).
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = uint16_t(100 * (i / (X * Y)));
    VolumeHandle volume = EngineVolumes::make(X, Y, Z, values);
    auto project = [&](double from, double to, int32_t mode, const ZqMaskBitView *mask, int32_t *position) {
        // The ray stays at voxel 2 in x and y and moves along z from from to to, in units of
        // 1/32768 voxel.
        const int32_t start[3] = {2 * 32768, 2 * 32768, int32_t(from * 32768)};
        const int32_t end[3] = {2 * 32768, 2 * 32768, int32_t(to * 32768)};
        const int32_t empty = mode == ZQ_RENDER_MAXIMUM ? -1 : mode == ZQ_RENDER_MINIMUM ? 65535 : 0;
        return zqProjectRay(volume->voxels, mode, mask, volume->offsets, start, end, 0, 1, 2, 0, 0, 1, empty,
                            position);
    };
    int32_t position = -1;
    // From 10 to 20, the minimum 1000 is at the start, position 0, and the maximum 1900 is slice
    // 19, 9 voxels on. The average 1450 is the mean of 1000 to 1900, reported 5 voxels on.
    EXPECT_EQ(project(10.0, 20.0, ZQ_RENDER_MINIMUM, nullptr, &position), 1000);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(project(10.0, 20.0, ZQ_RENDER_MAXIMUM, nullptr, &position), 1900);
    EXPECT_EQ(position, 9 * 32768);
    EXPECT_EQ(project(10.0, 20.0, ZQ_RENDER_AVERAGE, nullptr, &position), 1450);
    EXPECT_EQ(position, 5 * 32768);
    // A ray of zero length returns the value at its start, 1000, in every mode.
    for (int32_t mode : {ZQ_RENDER_MAXIMUM, ZQ_RENDER_MINIMUM, ZQ_RENDER_AVERAGE})
        EXPECT_EQ(project(10.0, 10.0, mode, nullptr, nullptr), 1000) << mode;
    // 10.25 .. 11.5: the start end weighs 0.75 of a slice, slice 11 one, the end 0.5.
    EXPECT_EQ(project(10.25, 11.5, ZQ_RENDER_AVERAGE, nullptr, nullptr),
              (1100 * 32768 + 24576 * 1025 + 16384 * 1150) / (32768 + 24576 + 16384));
    // The maximum is the interpolated value at the end, 11.5 * 100 = 1150, found 1.25 voxels from
    // the start at 10.25.
    EXPECT_EQ(project(10.25, 11.5, ZQ_RENDER_MAXIMUM, nullptr, &position), 1150);
    EXPECT_EQ(position, int32_t(1.25 * 32768));

    const int32_t size[3] = {X, Y, Z};
    AllCutMask cut(size);
    // With every voxel cut, maximum reads 0 rather than the -1 passed in, minimum stays 65535, and
    // the average is 0.
    EXPECT_EQ(project(10.25, 11.5, ZQ_RENDER_MAXIMUM, &cut.view, nullptr), 0);
    EXPECT_EQ(project(10.25, 11.5, ZQ_RENDER_MINIMUM, &cut.view, nullptr), 65535);
    EXPECT_EQ(project(10.0, 20.0, ZQ_RENDER_AVERAGE, &cut.view, nullptr), 0);
}

TEST(Slices, ACurvedSliceAlongAStraightCurveIsThePlanarSlice)
{
    const int32_t X = 101, Y = 11, Z = 11;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 13);
    VolumeHandle volume = EngineVolumes::make(X, Y, Z, values);
    // Rows run along y from top -5, one voxel apart; columns follow x.
    const float points[18] = {0, 5, 5, 0, 1, 0, 0, 0, 1, 100, 5, 5, 0, 1, 0, 0, 0, 1};
    for (int32_t mode : {ZQ_RENDER_THIN, ZQ_RENDER_MAXIMUM}) {
        std::vector<uint16_t> curved(100 * 11);
        // Parameter 0 to 1 over 100 columns, and rows -5 to 5 over 11 rows, give one voxel per
        // pixel in both directions.
        ASSERT_EQ(zqGetCurvedSlice(volume.get(), nullptr, points, 2, 0.0f, 1.0f, -5.0f, 5.0f, 100, 11, mode, 3.0f,
                                   curved.data(), ZQ_VOXEL_UINT16),
                  ZQ_OK);
        const double origin[3] = {0.0, 0.0, 5.0};
        const double xAxis[3] = {1.0, 0.0, 0.0};
        const double yAxis[3] = {0.0, 1.0, 0.0};
        // The curve's sample positions carry single-precision fractions.
        const std::vector<uint16_t> planar = slice(volume.get(), origin, xAxis, yAxis, 100, 11, mode, 3.0f);
        for (size_t i = 0; i < planar.size(); ++i)
            EXPECT_NEAR(curved[i], planar[i], 1) << mode << " pixel " << i;
    }

    // A negative start leaves the columns before the curve empty.
    std::vector<uint16_t> shifted(100 * 11, 0xBEEF);
    // Column c lies at parameter -0.1 + 0.01 c, so columns 0 to 9 fall before the curve and read
    // 0, while column 11 lands on x = 1.
    ASSERT_EQ(zqGetCurvedSlice(volume.get(), nullptr, points, 2, -0.1f, 0.9f, -5.0f, 5.0f, 100, 11, ZQ_RENDER_THIN,
                               0.0f, shifted.data(), ZQ_VOXEL_UINT16),
              ZQ_OK);
    for (int32_t k = 0; k < 11; ++k)
        for (int32_t c = 0; c < 10; ++c)
            EXPECT_EQ(shifted[size_t(k) * 100 + c], 0);
    // Row 5 is offset 0, at y = 5 and z = 5, so pixel (11, 5) is voxel (1, 5, 5).
    EXPECT_NEAR(shifted[size_t(5) * 100 + 11], values[size_t(5 * Y + 5) * X + 1], 1);

    const float still[18] = {3, 3, 3, 0, 1, 0, 0, 0, 1, 3, 3, 3, 0, 1, 0, 0, 0, 1};
    std::vector<uint16_t> out(10);
    const struct
    {
        const float *points;
        int32_t count;
        float start, end;
    } refused[] = {{points, 2, 0.5f, 0.5f}, {points, 1, 0.0f, 1.0f}, {still, 2, 0.0f, 1.0f}, {nullptr, 2, 0.0f, 1.0f}};
    // Each of these is refused: an empty parameter range, a single point, a curve whose two points
    // coincide, and no points.
    for (const auto &c : refused)
        EXPECT_EQ(zqGetCurvedSlice(volume.get(), nullptr, c.points, c.count, c.start, c.end, 0.0f, 1.0f, 10, 1,
                                   ZQ_RENDER_THIN, 0.0f, out.data(), ZQ_VOXEL_UINT16),
                  ZQ_BAD_VALUE);
}

// With every voxel above 0, the pixels a cut leaves empty read 0: the
// coverage must mark exactly the others, for planes and curves, thin and slab.
TEST(Slices, TheCoverageMarksExactlyThePixelsTakenFromTheVolume)
{
    const int32_t X = 20, Y = 16, Z = 12, W = 48, H = 40;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 21);
    EngineTestPool pool(4);
    VolumeHandle volume = EngineVolumes::make(X, Y, Z, values, pool.pool);
    const double a = 35.0 * M_PI / 180.0, b = 25.0 * M_PI / 180.0;
    const double xAxis[3] = {0.7 * std::cos(a), 0.0, -0.7 * std::sin(a)};
    const double yAxis[3] = {0.7 * std::sin(a) * std::sin(b), 0.7 * std::cos(b), 0.7 * std::cos(a) * std::sin(b)};
    const double centre[3] = {X / 2.0, Y / 2.0 - 2.0, Z / 2.0};
    double origin[3];
    for (int k = 0; k < 3; ++k)
        origin[k] = centre[k] - (W - 1) / 2.0 * xAxis[k] - (H - 1) / 2.0 * yAxis[k];
    // A curve along x from 6 voxels before the volume to 6 past it, its
    // columns running along y from 5 voxels above the volume.
    const float points[18] = {-6, 3, 5, 0, 1, 0.2f, 0, -0.2f, 1, 25, 3, 7, 0, 1, 0.2f, 0, -0.2f, 1};

    struct Case
    {
        int32_t mode;
        float thickness;
    };
    const Case cases[] = {{ZQ_RENDER_THIN, 0.0f},    {ZQ_RENDER_MAXIMUM, 3.0f}, {ZQ_RENDER_MINIMUM, 3.0f},
                          {ZQ_RENDER_AVERAGE, 3.0f}, {ZQ_RENDER_MINIMUM, 0.0f}, {ZQ_RENDER_MAXIMUM, 40.0f}};
    for (const Case &c : cases) {
        // The map is filled with 7 so that any pixel the coverage call fails to write shows up as
        // neither 0 nor 1.
        std::vector<uint8_t> coverage(size_t(W) * H, 7);
        ASSERT_EQ(zqGetSliceCoverage(volume.get(), origin, xAxis, yAxis, W, H, c.mode, c.thickness, coverage.data()),
                  ZQ_OK);
        const std::vector<uint16_t> image = slice(volume.get(), origin, xAxis, yAxis, W, H, c.mode, c.thickness);
        int covered = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            EXPECT_EQ(coverage[i], image[i] != 0 ? 1 : 0) << c.mode << " plane pixel " << i;
            covered += coverage[i];
        }
        // More than a quarter of the pixels are covered but not all, so both kinds of pixel are
        // tested.
        EXPECT_GT(covered, W * H / 4) << c.mode;
        EXPECT_LT(covered, W * H) << c.mode;

        std::vector<uint16_t> curved(size_t(W) * H);
        std::vector<uint8_t> curvedCoverage(size_t(W) * H, 7);
        ASSERT_EQ(zqGetCurvedSlice(volume.get(), nullptr, points, 2, 0.0f, 1.0f, -5.0f, 30.0f, W, H, c.mode,
                                   c.thickness, curved.data(), ZQ_VOXEL_UINT16),
                  ZQ_OK);
        ASSERT_EQ(zqGetCurvedSliceCoverage(volume.get(), points, 2, 0.0f, 1.0f, -5.0f, W, H, c.mode, c.thickness,
                                           curvedCoverage.data()),
                  ZQ_OK);
        covered = 0;
        for (size_t i = 0; i < curved.size(); ++i) {
            EXPECT_EQ(curvedCoverage[i], curved[i] != 0 ? 1 : 0) << c.mode << " curve pixel " << i;
            covered += curvedCoverage[i];
        }
        EXPECT_GT(covered, W * H / 4) << c.mode;
        EXPECT_LT(covered, W * H) << c.mode;
    }

    std::vector<uint8_t> out(4);
    // An unknown mode, a null output and a one-point curve are refused.
    EXPECT_EQ(zqGetSliceCoverage(volume.get(), origin, xAxis, yAxis, 2, 2, 42, 0.0f, out.data()), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetSliceCoverage(volume.get(), origin, xAxis, yAxis, 2, 2, ZQ_RENDER_THIN, 0.0f, nullptr),
              ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetCurvedSliceCoverage(volume.get(), points, 1, 0.0f, 1.0f, 0.0f, 2, 2, ZQ_RENDER_THIN, 0.0f,
                                       out.data()),
              ZQ_BAD_VALUE);
}

TEST(Slices, BadArgumentsAreRefusedAndLeaveTheDestinationAlone)
{
    const std::vector<uint16_t> values(4 * 4 * 4, 7);
    VolumeHandle volume = EngineVolumes::make(4, 4, 4, values);
    const double origin[3] = {0, 0, 1};
    const double x[3] = {1, 0, 0};
    const double y[3] = {0, 1, 0};
    const double nan[3] = {0, std::nan(""), 0};
    std::vector<uint16_t> out(16, 0xBEEF);
    struct Case
    {
        const char *name;
        const double *origin;
        int32_t width;
        int32_t mode;
        int32_t type;
    } cases[] = {
        {"4-byte voxels", origin, 4, ZQ_RENDER_THIN, ZQ_VOXEL_4BYTE},
        {"a render mode", origin, 4, ZQ_RENDER_COMPOSITE, ZQ_VOXEL_UINT16},
        {"no pixels", origin, 0, ZQ_RENDER_THIN, ZQ_VOXEL_UINT16},
        {"negative width", origin, -4, ZQ_RENDER_THIN, ZQ_VOXEL_UINT16},
        {"NaN origin", nan, 4, ZQ_RENDER_THIN, ZQ_VOXEL_UINT16},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zqGetSlice(volume.get(), nullptr, c.origin, x, y, c.width, 4, c.mode, 0.0f, out.data(), c.type),
                  ZQ_BAD_VALUE)
            << c.name;
    }
    // None of the refused calls wrote to out.
    EXPECT_EQ(out, std::vector<uint16_t>(16, 0xBEEF));

    // A plane outside the volume converts to the lowest value; one byte per
    // pixel for 8-bit destinations.
    const double away[3] = {100, 100, 100};
    // There are 17 bytes for 16 pixels: an 8-bit destination takes one byte per pixel, and the
    // guard byte at 16 must stay 0xAA.
    std::vector<uint8_t> bytes(17, 0xAA);
    EXPECT_EQ(zqGetSlice(volume.get(), nullptr, away, x, y, 4, 4, ZQ_RENDER_THIN, 0.0f, bytes.data(), ZQ_VOXEL_UINT8),
              ZQ_OK);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(bytes[16], 0xAA);

    // The filtered slice: a constant volume stays constant.
    EXPECT_EQ(zqGetFilteredSlice(volume.get(), nullptr, origin, x, y, 4, 4, ZQ_RENDER_MAXIMUM, 0.0f, out.data(),
                                 ZQ_VOXEL_UINT16, ZQ_FILTER_SLICE_KERNEL, 1, 1.0f),
              ZQ_BAD_VALUE);
    // Maximum mode with the slice kernel is refused just above. A linear filter is not
    // implemented, radius 0 and radius 33 are refused, and radius 2 with 1.5 gives back the
    // constant 7.
    EXPECT_EQ(zqGetFilteredSlice(volume.get(), nullptr, origin, x, y, 4, 4, ZQ_RENDER_THIN, 0.0f, out.data(),
                                 ZQ_VOXEL_UINT16, ZQ_FILTER_LINEAR, 1, 1.0f),
              ZQ_NOT_IMPLEMENTED);
    for (int32_t radius : {0, 33})
        EXPECT_EQ(zqGetFilteredSlice(volume.get(), nullptr, origin, x, y, 4, 4, ZQ_RENDER_THIN, 0.0f, out.data(),
                                     ZQ_VOXEL_UINT16, ZQ_FILTER_SLICE_KERNEL, radius, 1.0f),
                  ZQ_BAD_VALUE);
    ASSERT_EQ(zqGetFilteredSlice(volume.get(), nullptr, origin, x, y, 4, 4, ZQ_RENDER_THIN, 0.0f, out.data(),
                                 ZQ_VOXEL_UINT16, ZQ_FILTER_SLICE_KERNEL, 2, 1.5f),
              ZQ_OK);
    EXPECT_EQ(out, std::vector<uint16_t>(16, 7));
}
