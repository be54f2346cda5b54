/*
 * Builds synthetic CT volumes in Hounsfield units and checks which voxels TableDetector marks as
 * table. A Phantom gives the detector a callback that thresholds its voxels into a bitmap; the
 * last test instead passes an engine volume model and an optional mask. A thin dense plate 10 mm
 * below an ellipsoid body must come back exactly as the plate grown by a ball, with no body voxel
 * in it. A plate that is too thick or too small, a spacing that is non-positive or NaN, a volume
 * with no outside air and a cancelled run must each give an empty bitmap.
 */
#include "Algorithms/ComputerVision/3D/TableDetector/TableDetector.h"

#include "Log/Log.h"
#include "Threading/MethodController.h"

#include "../../../../Imaging/3D/EngineVolumeModel.h"
#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Tessal;

namespace {

// A CT phantom in Hounsfield units at 1 mm: air, an ellipsoid body and
// optionally a plate 10 mm below it, lying in x and z.
struct Phantom
{
    // Voxels are 1 mm. The ellipsoid spans y 10 to 90, so a plate starting at y 100 leaves a
    // 10-voxel gap.
    int nx = 440, ny = 120, nz = 440;
    std::vector<std::int16_t> values;

    // x varies fastest, then y, then z.
    std::int16_t &at(int x, int y, int z) { return values[(size_t(z) * ny + size_t(y)) * nx + size_t(x)]; }

    Phantom() : values(size_t(nx) * ny * nz, std::int16_t(-1000))
    {
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    // The ellipsoid is centred at (220, 50, 220) with semi-axes of 150, 40 and 180
                    // voxels, and its voxels are set to 40.
                    const double u = (x - 220) / 150.0, v = (y - 50) / 40.0, w = (z - 220) / 180.0;
                    if (u * u + v * v + w * w <= 1.0)
                        at(x, y, z) = 40;
                }
    }

    VoxelBox plate(int side, int thickness) const
    {
        // Centres a square in x and z: side 400 gives x and z from 20 to 419, and the plate's y
        // runs from 100 for thickness rows.
        const int first = (nx - side) / 2;
        return VoxelBox(first, 100, first, first + side - 1, 100 + thickness - 1, first + side - 1);
    }

    void fill(const VoxelBox &b, std::int16_t value)
    {
        for (int z = b.z0; z <= b.z1; ++z)
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x)
                    at(x, y, z) = value;
    }

    // What the volume model's visible-voxel query gives for the detector's
    // table: the voxels at or above the threshold, rows widened to words.
    TableDetector::DenseVoxels dense()
    {
        // Captures this, so the phantom must outlive the detector; the threshold the detector
        // passes decides which voxels are set.
        return [this](int threshold) {
            VoxelBitmap b(VoxelBox(0, 0, 0, nx - 1, ny - 1, nz - 1), true, 2);
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        if (at(x, y, z) >= threshold)
                            b.setBit(x, y, z, true);
            return b;
        };
    }
};

VoxelBitmap detect(Phantom &phantom, double spacing)
{
    TableDetector detector(phantom.dense(), spacing);
    VoxelBitmap result;
    // No controller is given, so the run cannot be cancelled.
    detector.detect(result, nullptr);
    return result;
}

} // namespace

TEST(TableDetector, FindsAThinPlateGrownByTheMarginAndLeavesTheBody)
{
    Phantom phantom;
    const VoxelBox plate = phantom.plate(400, 4);
    phantom.fill(plate, 200);
    const VoxelBitmap result = detect(phantom, 1.0);
    ASSERT_TRUE(result.hasWords());

    VoxelBitmap expected(VoxelBox(0, 0, 0, phantom.nx - 1, phantom.ny - 1, phantom.nz - 1), true, 2);
    for (int z = plate.z0; z <= plate.z1; ++z)
        for (int y = plate.y0; y <= plate.y1; ++y)
            for (int x = plate.x0; x <= plate.x1; ++x)
                expected.setBit(x, y, z, true);
    // The expected answer is the plate dilated by the same ball; the bounds are compared first,
    // then every voxel.
    ASSERT_TRUE(expected.dilateByBall(2.0, 1));
    ASSERT_EQ(result.bounds(), expected.bounds());
    qint64 mismatches = 0, body = 0;
    for (int z = 0; z < phantom.nz; ++z)
        for (int y = 0; y < phantom.ny; ++y)
            for (int x = 0; x < phantom.nx; ++x) {
                mismatches += result.bit(x, y, z) != expected.bit(x, y, z);
                // Counts result voxels that hold the body's value of 40.
                body += result.bit(x, y, z) && phantom.at(x, y, z) == 40;
            }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(body, 0);
}

TEST(TableDetector, ThickOrSmallPlatesAndBadInputFindNothing)
{
    const struct {
        const char *name;
        int side;
        int thickness;
        double spacing;
    } cases[] = {{"8 mm thick", 400, 8, 1.0},
                 {"10 x 10 mm", 10, 4, 1.0},
                 {"spacing 0", 400, 4, 0.0},
                 {"negative spacing", 400, 4, -1.0},
                 {"spacing NaN", 400, 4, std::numeric_limits<double>::quiet_NaN()}};
    for (const auto &c : cases) {
        Phantom phantom;
        // A fresh phantom for each case, so no plate from an earlier case remains.
        phantom.fill(phantom.plate(c.side, c.thickness), 200);
        EXPECT_FALSE(detect(phantom, c.spacing).hasWords()) << c.name;
    }
}

TEST(TableDetector, DenseFacesLeaveNoExternalAir)
{
    TestSupport::LogRecorder log;
    // A closed shell with a thin plate inside it.
    const int nx = 64, ny = 40, nz = 50;
    // Ignores the threshold, so every threshold sees the same shell and plate.
    const auto dense = [=](int) {
        VoxelBitmap b(VoxelBox(0, 0, 0, nx - 1, ny - 1, nz - 1), true, 2);
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    const bool face = x == 0 || y == 0 || z == 0 || x == nx - 1 || y == ny - 1 || z == nz - 1;
                    // Every outer face is solid, so no empty voxel touches the edge of the volume.
                    b.setBit(x, y, z, face || (y == 20 && x > 4 && x < 60 && z > 4 && z < 46));
                }
        return b;
    };
    TableDetector detector(dense, 1.0);
    VoxelBitmap result;
    EXPECT_FALSE(detector.detect(result, nullptr).hasWords());
    bool logged = false;
    for (const QString &line : log.messages(Log::Debug))
        logged = logged || line.endsWith(QStringLiteral(" no external voxels found"));
    EXPECT_TRUE(logged);

    // Both counters start at -1, so a table count of 0 shows that the call wrote it.
    qint64 visible = -1, table = -1;
    detector.detectAtThreshold(result, -300, 0.0, &visible, &table);
    EXPECT_FALSE(result.hasWords());
    EXPECT_GT(visible, 0);
    EXPECT_EQ(table, 0);
}

TEST(TableDetector, CancellationReturnsNothing)
{
    Phantom phantom;
    phantom.fill(phantom.plate(400, 4), 200);
    MethodController controller;
    // Stopped before the run begins.
    controller.stopMethod();
    TableDetector detector(phantom.dense(), 1.0);
    VoxelBitmap result;
    EXPECT_FALSE(detector.detect(result, &controller).hasWords());
}

TEST(TableDetector, OverAVolumeModelSkipsMaskedVoxelsAndHoldsTheVolume)
{
    // Body and a 4 mm plate below it in a 1 mm engine volume.
    const int nx = 96, ny = 48, nz = 64;
    std::vector<std::int16_t> values(size_t(nx) * ny * nz, -1000);
    const auto at = [&](int x, int y, int z) -> std::int16_t & { return values[(size_t(z) * ny + y) * nx + x]; };
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                // The body is centred at (48, 18, 32) with semi-axes of 30, 12 and 20, so it spans
                // y 6 to 30, above the plate at y 40 to 43.
                const double u = (x - 48) / 30.0, v = (y - 18) / 12.0, w = (z - 32) / 20.0;
                if (u * u + v * v + w * w <= 1.0)
                    at(x, y, z) = 40;
                if (y >= 40 && y <= 43 && x >= 4 && x <= 91 && z >= 4 && z <= 59)
                    at(x, y, z) = 200;
            }
    EngineVolumeModel model(nx, ny, nz, values);
    // found is declared outside the block, so the result outlives the detector.
    VoxelBitmap found;
    {
        TableDetector detector(&model, nullptr);
        // The detector keeps the engine volume while the model lets go.
        model.release();
        detector.detect(found, nullptr);
    }
    ASSERT_TRUE(found.hasWords());
    qint64 plate = 0, body = 0;
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                plate += found.bit(x, y, z) && at(x, y, z) == 200;
                body += found.bit(x, y, z) && at(x, y, z) == 40;
            }
    // The plate spans x 4 to 91 and z 4 to 59, so 88 by 4 by 56 = 19712 voxels, and every one of
    // them must be found.
    EXPECT_EQ(plate, 88 * 4 * 56);
    EXPECT_EQ(body, 0);

    // A mask that cuts the plate leaves nothing to find.
    EngineVolumeModel masked(nx, ny, nz, values);
    // Three 32-bit words hold the 96 voxels of one (z, y) row, indexed as (z * ny + y) * 3 + w.
    std::vector<std::uint32_t> cut(size_t(3) * ny * nz, 0);
    // Every bit of rows y 40 to 43 is set in every slice, which covers all of the plate's rows.
    for (int z = 0; z < nz; ++z)
        for (int y = 40; y <= 43; ++y)
            for (int w = 0; w < 3; ++w)
                cut[(size_t(z) * ny + y) * 3 + w] = 0xffffffffu;
    ZqMask *mask = nullptr;
    ASSERT_EQ(zqCreateMask(masked.volume(), cut.data(), &mask), ZQ_OK);
    TableDetector detector(&masked, mask);
    VoxelBitmap none;
    EXPECT_FALSE(detector.detect(none, nullptr).hasWords());
    zqFree(mask);
}
