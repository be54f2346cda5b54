/*
 * Checks VolumeReconstructionContext, which takes per-slice image metadata, a list of slice
 * indices and a distance mode, works out a voxel grid and slice-selection info, and then builds a
 * volume from pixel buffers. The helpers build axial 64 by 64 unsigned 16-bit slices at chosen z
 * positions, so each test changes only the property it checks. The tests cover grid size and
 * origin, how each distance mode picks slices and spacing, the refusal messages and log lines for
 * series that cannot be stacked, the call order createBuilder, allocateVolume, then addSlice for
 * each index in turn, and placement accuracy with a linear phantom.
 */
#include "Imaging/3D/VolumeReconstructionContext.h"

#include "Imaging/2D/Series/ImageSeries.h"
#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Tessal;

namespace {

// One axial slice with its x and y axes along patient x and y and its in-plane origin fixed at
// (-10, 20), so only z differs between slices; the rescale arguments are 1 and 0.
ImageMetaData slice(double z, int type = PixelType::Unsigned16, QSize size = QSize(64, 64),
                    QSizeF spacing = QSizeF(1, 1))
{
    ImageMetaData m(size, type, 1.0f, 0.0f);
    m.setAxes(Vector3d(1, 0, 0), Vector3d(0, 1, 0));
    m.setOrigin(Vector3d(-10, 20, z));
    m.setPixelSpacing(spacing);
    return m;
}

// Slices are appended in the order given, not sorted, so the refusal tests can feed unsorted or
// descending positions.
QVector<ImageMetaData> stack(const QVector<double> &positions, QSizeF spacing = QSizeF(1, 1))
{
    QVector<ImageMetaData> result;
    for (double z : positions)
        result.append(slice(z, PixelType::Unsigned16, QSize(64, 64), spacing));
    return result;
}

// Returns 0 .. n-1, so every slice is used once at its own place.
QVector<int> indices(int n)
{
    QVector<int> result;
    for (int i = 0; i < n; ++i)
        result.append(i);
    return result;
}

// Running sum from 0 gives one more position than there are gaps: {1, 1, 2} gives {0, 1, 2, 4}.
QVector<double> positionsFromGaps(const QVector<double> &gaps)
{
    QVector<double> z{0};
    for (double g : gaps)
        z.append(z.last() + g);
    return z;
}

} // namespace

TEST(VolumeReconstructionContext, GridSpacingAndOriginFollowTheSlices)
{
    // z runs from 5 to 203 in steps of 2 with 0.5 mm pixels, and the grid's z spacing is expected
    // to follow the pixel size rather than the 2 mm slice distance.
    QVector<double> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(5.0 + 2.0 * i);
    VolumeReconstructionContext c(stack(hundred, QSizeF(0.5, 0.5)), indices(100), 1);
    const VolumeMetaData g = c.geometry();
    ASSERT_TRUE(g.isValid()) << qPrintable(c.errorString());
    EXPECT_EQ(g.zsize, 401);
    EXPECT_EQ(g.xsize, 64);
    EXPECT_EQ(g.voxelType, ZQ_VOXEL_UINT16);
    for (double s : g.spacing)
        EXPECT_DOUBLE_EQ(s, 0.5);
    // 400 x 0.5 over a stack of 198: one millimetre either side.
    EXPECT_NEAR(g.origin[2], 5.0 - 1.0, 1e-9);
    EXPECT_NEAR(g.origin[0], -10, 1e-9);
    const VolumeSliceInfo info = c.sliceInfo();
    EXPECT_TRUE(info.uniform);
    EXPECT_DOUBLE_EQ(info.sliceDistance, 2.0);
    EXPECT_EQ(info.usedSliceMin, 0);
    EXPECT_EQ(info.usedSliceMax, 99);
    EXPECT_EQ(info.originalSliceCount, 100);

    // A span of 4 mm plus 1 mm either side is 6 mm at 1 mm voxels, which gives 7 samples along z.
    VolumeReconstructionContext three(stack({0, 2, 4}), indices(3), 1);
    EXPECT_EQ(three.geometry().xsize, 64);
    EXPECT_EQ(three.geometry().ysize, 64);
    EXPECT_EQ(three.geometry().zsize, 7);
}

TEST(VolumeReconstructionContext, DistanceModesAndGroups)
{
    // gaps are the distances between neighbouring slices, mode is the third constructor argument,
    // usedMin and usedMax the expected kept slice range, spacing the expected sliceDistance, and
    // variable whether depth follows the variable-gap voxel count.
    struct Case
    {
        QVector<double> gaps;
        int mode;
        int usedMin, usedMax;
        bool uniform;
        double spacing;
        bool variable;
    };
    // In mode 2 the cases keep the longest run of equal gaps, taking the earlier run on a tie ({1,
    // 1, 2, 2} keeps slices 0..2) and a later run when it is longer ({2, 2, 1, 1, 1} keeps 2..5);
    // modes 1 and 3 keep every slice, and only mode 1 expects the variable-gap count when the gaps
    // differ.
    const Case cases[] = {
        {{1, 1, 1, 2, 2}, 2, 0, 3, true, 1.0, false},
        {{1, 1, 2, 2}, 2, 0, 2, true, 1.0, false},
        {{2, 2, 1, 1, 1}, 2, 2, 5, true, 1.0, false},
        // Jitter within 1 %: one group whose spacing is the true mean.
        {{2.5, 2.51, 2.5, 2.51}, 1, 0, 4, true, 2.505, false},
        {{3, 3, 3, 1.5}, 1, 0, 4, false, 3.0, true},
        {{3, 3, 3, 1.5}, 3, 0, 4, false, 3.0, false},
        {{3, 1.5}, 1, 0, 2, false, 2.25, true},
    };
    for (const Case &t : cases) {
        const QVector<double> z = positionsFromGaps(t.gaps);
        VolumeReconstructionContext c(stack(z), indices(z.size()), t.mode);
        ASSERT_TRUE(c.geometry().isValid()) << qPrintable(c.errorString());
        const VolumeSliceInfo info = c.sliceInfo();
        EXPECT_EQ(info.usedSliceMin, t.usedMin) << t.gaps.size() << " mode " << t.mode;
        EXPECT_EQ(info.usedSliceMax, t.usedMax);
        EXPECT_EQ(c.sliceCount(), t.usedMax - t.usedMin + 1);
        EXPECT_EQ(info.uniform, t.uniform);
        EXPECT_NEAR(info.sliceDistance, t.spacing, 1e-9);
        const double span = z.at(t.usedMax) - z.at(t.usedMin);
        // Keeps only the gaps between kept slices: for {2, 2, 1, 1, 1} with slices 2..5 this is
        // mid(2, 3) = {1, 1, 1}.
        const QVector<double> kept = t.gaps.mid(t.usedMin, t.usedMax - t.usedMin);
        // The expected depth comes from the engine's own counting functions with 1 mm voxels,
        // which ties the context to them rather than to a formula of the test's own.
        const int64_t depth = t.variable ? zqResampledVoxelCountVariable(kept.size() + 1, kept.constData(), 1.0)
                                         : zqResampledVoxelCount(kept.size() + 1, t.spacing, 1.0);
        EXPECT_EQ(c.geometry().zsize, depth);
        // Whichever count is used, the grid must reach at least the kept span less one slice
        // distance.
        EXPECT_GE((c.geometry().zsize - 1) * 1.0 + 1e-9, span - t.spacing);
    }
}

TEST(VolumeReconstructionContext, RefusesSeriesItCannotStack)
{
    QVector<ImageMetaData> mixed = stack({0, 1, 2});
    mixed[2].setPixelType(PixelType::Signed16);
    QVector<ImageMetaData> rgb = stack({0, 1, 2});
    for (ImageMetaData &m : rgb)
        m.setPixelType(PixelType::Rgb8);
    QVector<ImageMetaData> turned = stack({0, 1, 2});
    // Turns the in-plane axes by 90 degrees on one slice only.
    turned[1].setAxes(Vector3d(0, 1, 0), Vector3d(-1, 0, 0));
    QVector<ImageMetaData> noGeometry = stack({0, 1, 2});
    // The cases below expect an unknown origin on the middle slice to be reported as a slice order
    // error.
    noGeometry[1].setOrigin(Vector3d(NAN, NAN, NAN));
    QVector<ImageMetaData> zeroHeight = stack({0, 1}, QSizeF(0.5, 0));
    QVector<ImageMetaData> infinite = stack({0, 1}, QSizeF(0.5, INFINITY));
    QVector<ImageMetaData> oneUnset = stack({0, 1, 2});
    oneUnset[2].setPixelSpacing(QSizeF(NAN, 1));
    QVector<ImageMetaData> tooWide = stack({0, 1}, QSizeF(0.5, 0.5));
    // Puts the second slice far off in x; each slice is valid alone, and the expected error is
    // about the volume size.
    tooWide[1].setOrigin(Vector3d(40000, 0, 1));
    // The engine needs two voxels along every axis.
    const auto sized = [](QSize size) {
        QVector<ImageMetaData> slices = stack({0, 1, 2});
        for (ImageMetaData &m : slices)
            m.setSize(size);
        return slices;
    };

    const struct
    {
        QVector<ImageMetaData> slices;
        const char *error;
        const char *log;
    } cases[] = {
        {stack({0}), "not enough slices", nullptr},
        {stack({0, 2, 1}), "invalid slice order", nullptr},
        // Highest first would mirror the volume along the normal.
        {stack({4, 2, 0}), "invalid slice order", nullptr},
        {noGeometry, "invalid slice order", nullptr},
        {mixed, "different pixel type (slice #2)", "different pixel type for slice #2 (signed16 instead of unsigned16)"},
        {turned, "different orientation (slice #1)", "different orientation for slice #1 ((0,1,0),(-1,0,0)) instead of ((1,0,0),(0,1,0))"},
        {rgb, "unsupported pixel type", "unsupported pixel type rgb8"},
        {zeroHeight, "invalid pixel size", nullptr},
        {infinite, "invalid pixel size", nullptr},
        {oneUnset, "invalid pixel size", nullptr},
        {tooWide, "invalid volume size", nullptr},
        {sized(QSize(-4, -4)), "invalid slice size", nullptr},
        {sized(QSize(0, 64)), "invalid slice size", nullptr},
        {sized(QSize(40000, 2)), "invalid slice size", nullptr},
        {sized(QSize(1, 1)), "invalid volume size", nullptr},
        {sized(QSize(32767, 1)), "invalid volume size", nullptr},
    };
    // Each refusal must leave the context in New with no builder; where a log text is given, the
    // last error line must carry the source-file prefix and end with that text.
    for (const auto &t : cases) {
        TestSupport::LogRecorder log;
        VolumeReconstructionContext c(t.slices, indices(t.slices.size()), 1);
        EXPECT_FALSE(c.geometry().isValid()) << t.error;
        EXPECT_EQ(c.errorString(), QString::fromUtf8(t.error));
        EXPECT_FALSE(c.createBuilder());
        // Refusals found while checking the series keep New, unlike the Failed state of a builder
        // that could not be made, shown below.
        EXPECT_EQ(c.state(), VolumeReconstructionContext::New);
        const QStringList lines = log.messages(Log::Error);
        if (t.log) {
            ASSERT_FALSE(lines.isEmpty()) << t.error;
            EXPECT_TRUE(lines.last().startsWith("lib/src/Imaging/3D/VolumeReconstructionContext:"));
            EXPECT_TRUE(lines.last().endsWith(QString::fromUtf8(t.log))) << qPrintable(lines.last());
        }
    }

    // Two slices at one place pass the checks, but the engine refuses a grid
    // with no slice spacing.
    VolumeReconstructionContext flat(stack({3, 3}), indices(2), 1);
    ASSERT_TRUE(flat.geometry().isValid());
    EXPECT_EQ(flat.geometry().zsize, 1);
    EXPECT_FALSE(flat.createBuilder());
    EXPECT_EQ(flat.errorString(), "internal error #6");
    EXPECT_EQ(flat.state(), VolumeReconstructionContext::Failed);
}

TEST(VolumeReconstructionContext, SlicesGoInOnlyInOrderAndWhole)
{
    // Three slices 2 mm apart give the same 64 by 64 by 7 grid as the first test.
    VolumeReconstructionContext c(stack({0, 2, 4}), indices(3), 1);
    std::vector<uint16_t> pixels(64 * 64, 700);
    // Two bytes per unsigned 16-bit pixel: 4096 pixels make 8192 bytes.
    const qint64 bytes = qint64(pixels.size()) * 2;
    // No slice is accepted before a builder exists.
    EXPECT_FALSE(c.addSlice(0, pixels.data(), bytes));
    ASSERT_TRUE(c.createBuilder());
    // No slice is accepted before the volume is allocated either.
    EXPECT_FALSE(c.addSlice(0, pixels.data(), bytes));
    ASSERT_TRUE(c.allocateVolume(0));
    EXPECT_EQ(c.state(), VolumeReconstructionContext::Loading);
    // Slices must arrive in index order from 0, and a buffer one byte short is refused; neither
    // refusal counts as an added slice.
    EXPECT_FALSE(c.addSlice(1, pixels.data(), bytes));
    EXPECT_FALSE(c.addSlice(0, pixels.data(), bytes - 1));
    EXPECT_EQ(c.addedSliceCount(), 0);
    for (int i = 0; i < 3; ++i) {
        // No volume is handed out until the last slice makes the state Complete.
        EXPECT_FALSE(c.volume());
        ASSERT_TRUE(c.addSlice(i, pixels.data(), bytes)) << i;
    }
    EXPECT_EQ(c.state(), VolumeReconstructionContext::Complete);
    // Once the volume is complete, any further slice is refused.
    EXPECT_FALSE(c.addSlice(3, pixels.data(), bytes));
    const QSharedPointer<ZqVolume> v = c.volume();
    ASSERT_TRUE(v);
    // One shared rescale: the values pass through unchanged.
    std::vector<uint16_t> read(size_t(64) * 64 * 7);
    ASSERT_EQ(zqReadVolume(v.data(), read.data(), ZQ_VOXEL_UINT16), ZQ_OK);
    for (uint16_t value : read)
        ASSERT_EQ(value, 700);
}

// f is linear in patient space, so every resampling step reproduces it up to
// rounding: a voxel off by more than one stored unit was placed wrongly. The
// wide gap takes the engine's two-slice path; the grid's y pixels are not the
// voxel size, so a slice shifted in y is placed in grid pixels.
TEST(VolumeReconstructionContext, LinearPhantomLandsAtItsPatientPositions)
{
    const auto f = [](const Vector3d &p) { return 40.0 * p.x - 30.0 * p.y + 25.0 * p.z + 100.0; };
    const QVector<double> z = positionsFromGaps({1.0, 1.0, 1.0, 3.0, 1.0, 1.0, 1.0});
    const QSizeF spacing(0.5, 0.8);
    QVector<ImageMetaData> slices;
    std::vector<std::vector<int16_t>> pixels;
    for (int k = 0; k < z.size(); ++k) {
        // Each slice gets different rescale arguments, so the stored integers differ from slice to
        // slice and only the right per-slice mapping gives back f.
        ImageMetaData m(QSize(40, 30), PixelType::Signed16, 0.05f + 0.005f * k, -300.0f + 40.0f * k);
        m.setAxes(Vector3d(1, 0, 0), Vector3d(0, 1, 0));
        // Origins move by 0, 1.5 or 3 mm in x and by 0 or -0.8 mm in y, on top of the uneven z
        // positions {0, 1, 2, 3, 6, 7, 8, 9}.
        m.setOrigin(Vector3d(1.5 * (k % 3), -0.8 * (k % 2), z.at(k)));
        m.setPixelSpacing(spacing);
        std::vector<int16_t> values(size_t(m.pixelCount()));
        for (int y = 0; y < m.height(); ++y)
            for (int x = 0; x < m.width(); ++x) {
                const Vector3d p = m.origin() + Vector3d(x * spacing.width(), y * spacing.height(), 0);
                // Stores f at the pixel's patient position through the inverse of that slice's
                // rescale, rounded to the nearest integer.
                values[size_t(y * m.width() + x)] = int16_t(std::lround(m.rescale().inverseMap(f(p))));
            }
        slices.append(m);
        pixels.push_back(values);
    }
    VolumeReconstructionContext c(slices, indices(slices.size()), 1);
    ASSERT_TRUE(c.geometry().isValid()) << qPrintable(c.errorString());
    ASSERT_TRUE(c.createBuilder());
    ASSERT_TRUE(c.allocateVolume(0));
    for (int k = 0; k < slices.size(); ++k)
        ASSERT_TRUE(c.addSlice(k, pixels[size_t(k)].data(), qint64(pixels[size_t(k)].size()) * 2));
    const QSharedPointer<ZqVolume> v = c.volume();
    ASSERT_TRUE(v);

    const VolumeMetaData g = c.geometry();
    std::vector<int16_t> read(size_t(g.voxelCount()));
    ASSERT_EQ(zqReadVolume(v.data(), read.data(), ZQ_VOXEL_INT16), ZQ_OK);
    const Matrix4x4d toPatient = g.voxelToPatient();
    // Inside every slice's covered rectangle, a pixel in from its edges.
    const double x0 = 3.0 + 0.5, x1 = 19.5 - 0.5, y0 = 0.8, y1 = 23.2 - 0.8 - 0.8;
    // One stored unit of the volume, plus the slices' own rounding.
    const double tolerance = g.rescaleSlope + 0.5 * slices.last().rescaleSlope();
    int checked = 0;
    for (int k = 0; k < g.zsize; ++k)
        for (int j = 0; j < g.ysize; ++j)
            for (int i = 0; i < g.xsize; ++i) {
                const Vector3d p = toPatient.map(Vector3d(i, j, k));
                if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1 || p.z < z.first() || p.z > z.last())
                    continue;
                // Voxels are read x fastest, then y, then z.
                const double value = g.rescale().map(read[size_t((qint64(k) * g.ysize + j) * g.xsize + i)]);
                ASSERT_NEAR(value, f(p), tolerance) << i << "," << j << "," << k;
                ++checked;
            }
    // Makes sure the bounds did not filter out almost every voxel and let the test pass with
    // nothing checked.
    EXPECT_GT(checked, 1000);
}
