/*
 * Tests ball and cube dilation of VoxelBitmap, the voxel counts of small ball elements, bit
 * shifting across 32-bit words, inner boundaries, and whether the serial, parallel and automatic
 * modes agree. Random masks of blobs and lone voxels, built from fixed seeds, are read back voxel
 * by voxel in x-fastest order over the bitmap's bounds. They are compared either with a
 * brute-force loop in this file or with a scipy binary_dilation run through NumpyOracle. With
 * aligned rows the bounds can reach past the box, so the helpers walk the bounds rather than the
 * box.
 */
#include "Imaging/3D/VoxelBitmap.h"

#include "../../VolumeEngine/NumpyOracle.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Tessal;

namespace {

// Counts set voxels over the whole bounds, which can be wider than the box.
qint64 countSet(const VoxelBitmap &b)
{
    qint64 n = 0;
    for (int z = b.z0; z <= b.z1; ++z)
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                n += b.bit(x, y, z);
    return n;
}

// Inclusive test against the bounds; the references below treat voxels outside as clear.
bool inside(const VoxelBitmap &b, int x, int y, int z)
{
    return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 && z >= b.z0 && z <= b.z1;
}

// Blobs, long rows and lone voxels, some touching the bounds.
VoxelBitmap randomMask(const VoxelBox &box, unsigned seed)
{
    VoxelBitmap m(box, false, 2);
    // The fixed seed gives every run and every mode the same mask.
    std::mt19937 random(seed);
    // Six blobs with half-widths 2r, r, r in x, y, z and r from 1 to 4; each voxel is set with
    // chance 7 in 8 and clipped to the bounds.
    for (int i = 0; i < 6; ++i) {
        const int cx = box.x0 + int(random() % unsigned(box.x1 - box.x0 + 1));
        const int cy = box.y0 + int(random() % unsigned(box.y1 - box.y0 + 1));
        const int cz = box.z0 + int(random() % unsigned(box.z1 - box.z0 + 1));
        const int r = 1 + int(random() % 4);
        for (int z = cz - r; z <= cz + r; ++z)
            for (int y = cy - r; y <= cy + r; ++y)
                for (int x = cx - 2 * r; x <= cx + 2 * r; ++x)
                    if (inside(m, x, y, z) && random() % 8 != 0)
                        m.setBit(x, y, z, true);
    }
    // Twenty lone voxels anywhere in the box.
    for (int i = 0; i < 20; ++i)
        m.setBit(box.x0 + int(random() % unsigned(box.x1 - box.x0 + 1)), box.y0 + int(random() % unsigned(box.y1 - box.y0 + 1)),
                 box.z0 + int(random() % unsigned(box.z1 - box.z0 + 1)), true);
    return m;
}

// The mask plus the ball placed at every set voxel that has a clear or
// outside 26-neighbour, clipped to the bounds.
std::vector<bool> referenceDilation(const VoxelBitmap &m, double radius)
{
    // Integer reach of the ball; the squared-distance test below makes the real cut, so a radius
    // of 2.5 reaches 2 voxels each way.
    const int r = int(radius);
    std::vector<bool> out(size_t(m.width) * m.height * m.depth);
    // Index in the same x-fastest order as voxels(), relative to the lower corner of the bounds.
    const auto at = [&](int x, int y, int z) {
        return size_t(((z - m.z0) * m.height + (y - m.y0)) * m.width + (x - m.x0));
    };
    for (int z = m.z0; z <= m.z1; ++z)
        for (int y = m.y0; y <= m.y1; ++y)
            for (int x = m.x0; x <= m.x1; ++x) {
                if (!m.bit(x, y, z))
                    continue;
                out[at(x, y, z)] = true;
                bool boundary = false;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            boundary = boundary || !inside(m, x + dx, y + dy, z + dz) || !m.bit(x + dx, y + dy, z + dz);
                if (!boundary)
                    continue;
                for (int dz = -r; dz <= r; ++dz)
                    for (int dy = -r; dy <= r; ++dy)
                        for (int dx = -r; dx <= r; ++dx)
                            if (radius * radius >= dx * dx + dy * dy + dz * dz && inside(m, x + dx, y + dy, z + dz))
                                out[at(x + dx, y + dy, z + dz)] = true;
            }
    return out;
}

std::vector<bool> voxels(const VoxelBitmap &m)
{
    std::vector<bool> out;
    for (int z = m.z0; z <= m.z1; ++z)
        for (int y = m.y0; y <= m.y1; ++y)
            for (int x = m.x0; x <= m.x1; ++x)
                out.push_back(m.bit(x, y, z));
    return out;
}

VoxelBitmap copyOf(const VoxelBitmap &m)
{
    VoxelBitmap c;
    m.copyTo(c);
    return c;
}

} // namespace

TEST(VoxelBitmapDilation, BallElements)
{
    // Counts lattice points with dx² + dy² + dz² ≤ r²: 1 centre, 6 at distance 1, 12 at √2, 8 at
    // √3, 6 at 2, then 24 at √5 and 24 at √6, so 1.0 gives 7, 1.5 gives 19, 2.0 gives 33 and 2.5
    // gives 81; radii below 1 and negative radii give no element.
    const struct {
        double radius;
        qint64 voxels;
    } cases[] = {{0.9, 0}, {-2.0, 0}, {1.0, 7}, {1.5, 19}, {2.0, 33}, {2.5, 81}};
    for (const auto &c : cases) {
        const VoxelBitmap ball = VoxelBitmap::ball(c.radius);
        // An empty element may have no words, so voxels are counted only when words exist.
        EXPECT_EQ(ball.hasWords() ? countSet(ball) : 0, c.voxels) << c.radius;
    }
}

TEST(VoxelBitmapDilation, OneInnerVoxelBecomesTheBallInEveryMode)
{
    for (int mode : {0, 1, 2}) {
        // The voxel sits at least 2 from every face of the 20 x 15 x 10 box, so the ball is not
        // clipped and must be exactly the 33 voxels within distance 2.
        VoxelBitmap m(VoxelBox(0, 0, 0, 19, 14, 9), false, 2);
        m.setBit(9, 7, 4, true);
        ASSERT_TRUE(m.dilateByBall(2.0, mode));
        EXPECT_EQ(countSet(m), 33) << mode;
        for (int z = 0; z <= 9; ++z)
            for (int y = 0; y <= 14; ++y)
                for (int x = 0; x <= 19; ++x) {
                    const int d = (x - 9) * (x - 9) + (y - 7) * (y - 7) + (z - 4) * (z - 4);
                    ASSERT_EQ(m.bit(x, y, z), d <= 4) << x << "," << y << "," << z;
                }
    }
}

TEST(VoxelBitmapDilation, MatchesPlacingTheBallAtEveryBoundaryVoxel)
{
    // Boxes with negative or offset corners and odd widths, and flat boxes one or two voxels thick
    // in y or z.
    const struct {
        VoxelBox box;
        double radius;
    } cases[] = {{VoxelBox(0, 0, 0, 39, 29, 9), 1.0},   {VoxelBox(3, -2, 5, 43, 26, 15), 2.5},
                 {VoxelBox(0, 0, 0, 63, 20, 12), 1.5},  {VoxelBox(-5, 0, 0, 70, 33, 1), 3.0},
                 {VoxelBox(0, 0, 0, 100, 1, 30), 2.0}};
    unsigned seed = 1;
    for (const auto &c : cases) {
        const VoxelBitmap mask = randomMask(c.box, seed++);
        const std::vector<bool> expected = referenceDilation(mask, c.radius);
        std::vector<bool> first;
        for (int mode : {0, 1, 2}) {
            // Each mode dilates a separate copy of the same mask, so one mode's output never feeds
            // the next.
            VoxelBitmap m = copyOf(mask);
            ASSERT_TRUE(m.dilateByBall(c.radius, mode));
            const std::vector<bool> got = voxels(m);
            EXPECT_EQ(got, expected) << "radius " << c.radius << " mode " << mode;
        }
    }
}

TEST(VoxelBitmapDilation, RefusalsAndMasksThatCannotGrow)
{
    VoxelBitmap empty;
    // A bitmap without bounds has nothing to dilate and reports failure.
    EXPECT_FALSE(empty.dilateByBall(2.0, 0));

    VoxelBitmap m = randomMask(VoxelBox(0, 0, 0, 15, 15, 15), 9);
    const std::vector<bool> before = voxels(m);
    // Radius 0.9 gives an empty ball, so the call is refused and the mask is left as it was.
    EXPECT_FALSE(m.dilateByBall(0.9, 1));
    EXPECT_EQ(voxels(m), before);

    VoxelBitmap clear(VoxelBox(0, 0, 0, 15, 15, 15), false, 2);
    // A clear mask succeeds but stays clear; below, a full one succeeds and stays full at 16 x 16
    // x 16 = 4096 voxels.
    EXPECT_TRUE(clear.dilateByBall(2.0, 1));
    EXPECT_EQ(countSet(clear), 0);

    VoxelBitmap full(VoxelBox(0, 0, 0, 15, 15, 15), false, 2);
    // Fills the words directly, so every bit of the buffer is set.
    for (qint64 i = 0; i < full.wordCount; ++i)
        full.words[i] = 0xFFFFFFFFu;
    EXPECT_TRUE(full.dilateByBall(2.0, 1));
    EXPECT_EQ(countSet(full), 16 * 16 * 16);
}

TEST(VoxelBitmapDilation, CubeDilationBothPathsAndBorders)
{
    // Widths on and off a 32-bit word boundary, each with a box of several rows, a single row, and
    // a single plane.
    for (int width : {32, 33, 64, 96}) {
        for (const VoxelBox &box : {VoxelBox(0, 0, 0, width - 1, 6, 5), VoxelBox(0, 0, 0, width - 1, 0, 0),
                                    VoxelBox(0, 0, 0, width - 1, 5, 0)}) {
            const VoxelBitmap mask = randomMask(box, unsigned(width));
            VoxelBitmap out;
            // Mode 1 is compared with a brute-force 3 x 3 x 3 neighbourhood test that is clipped
            // to the bounds.
            mask.dilateTo(out, 1);
            for (int z = box.z0; z <= box.z1; ++z)
                for (int y = box.y0; y <= box.y1; ++y)
                    for (int x = box.x0; x <= box.x1; ++x) {
                        bool any = false;
                        for (int dz = -1; dz <= 1; ++dz)
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                    any = any || (inside(mask, x + dx, y + dy, z + dz) && mask.bit(x + dx, y + dy, z + dz));
                        ASSERT_EQ(out.bit(x, y, z), any) << width << " " << x << "," << y << "," << z;
                    }
        }
    }
    VoxelBitmap corner(VoxelBox(0, 0, 0, 33, 4, 4), false, 2);
    corner.setBit(0, 0, 0, true);
    VoxelBitmap grown;
    // A corner voxel grows only into the 2 x 2 x 2 part of its cube that lies inside the bounds.
    corner.dilateTo(grown, 0);
    EXPECT_EQ(countSet(grown), 8);
    // Inverting a bitmap with no words gives one with no words.
    EXPECT_FALSE(VoxelBitmap().inverted().hasWords());
}

TEST(VoxelBitmapDilation, ShiftBitsAcrossWords)
{
    // A positive shift moves bits to higher indices and brings zeros in below: bit 0 goes to bit
    // 33 (0x2 in word 1), bit 31 to bit 64 and bit 33 to bit 66 (0x5 in word 2), and bits pushed
    // past the third word are lost.
    std::vector<std::uint32_t> w = {0x80000001u, 0x00000002u, 0xFFFFFFFFu};
    shiftBits(w.data(), 3, 33);
    EXPECT_EQ(w, std::vector<std::uint32_t>({0u, 0x00000002u, 0x00000005u}));
    // A shift of -64 moves word 2 into word 0 and clears the rest.
    shiftBits(w.data(), 3, -64);
    EXPECT_EQ(w, std::vector<std::uint32_t>({0x00000005u, 0u, 0u}));
}

TEST(VoxelBitmapDilation, InnerBoundaryOfFlatAlignedMasksKeepsEverything)
{
    // Each mask is one voxel thick in z or in y, so every voxel has a neighbour outside and the
    // whole mask is its inner boundary.
    for (const VoxelBox &box : {VoxelBox(0, 0, 0, 63, 9, 0), VoxelBox(0, 0, 0, 63, 0, 9)}) {
        VoxelBitmap m(box, true, 2);
        for (int z = box.z0; z <= box.z1; ++z)
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = 0; x < 64; ++x)
                    m.setBit(x, y, z, true);
        EXPECT_EQ(voxels(m.innerBoundary(1)), voxels(m));
    }
    // The general route (rows not aligned) gives the same boundary.
    const VoxelBitmap mask = randomMask(VoxelBox(0, 0, 0, 40, 12, 8), 5);
    // reframed with true gives row-aligned bounds, and the boundary found there is reframed back
    // to the original box so the two can be compared voxel by voxel.
    VoxelBitmap aligned = mask.reframed(mask.box, true, 0);
    const VoxelBitmap a = mask.innerBoundary(0);
    const VoxelBitmap b = aligned.reframed(aligned.box, true, 0).innerBoundary(0).reframed(mask.box, false, 0);
    EXPECT_EQ(voxels(a), voxels(b));
}

// The voxels of the bounds as bytes, x fastest, for numpy.
QByteArray voxelBytes(const VoxelBitmap &m)
{
    QByteArray bytes;
    for (bool v : voxels(m))
        bytes.append(char(v ? 1 : 0));
    return bytes;
}

TEST(VoxelBitmapDilation, CubeDilationMatchesScipy)
{
    // The script reads the mask from the file named in its first argument, reshapes it as depth,
    // height, width, and writes scipy's 26-neighbour binary dilation as one byte per voxel; scipy
    // treats voxels past the edges as clear, which matches the clipping here.
    const char *script = R"(
import sys, numpy as np, scipy.ndimage as nd
w, h, d = (int(a) for a in sys.argv[2:5])
m = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(d, h, w).astype(bool)
sys.stdout.buffer.write(nd.binary_dilation(m, np.ones((3, 3, 3))).astype(np.uint8).tobytes())
)";
    // Widths on both paths, flat masks, and bounds wider than the box.
    const struct {
        VoxelBox box;
        bool alignRows;
    } cases[] = {{VoxelBox(0, 0, 0, 31, 20, 9), false},  {VoxelBox(0, 0, 0, 63, 17, 11), false},
                 {VoxelBox(0, 0, 0, 95, 9, 7), false},   {VoxelBox(0, 0, 0, 32, 15, 6), false},
                 {VoxelBox(0, 0, 0, 99, 12, 5), false},  {VoxelBox(0, 0, 0, 63, 0, 8), false},
                 {VoxelBox(0, 0, 0, 95, 14, 0), false},  {VoxelBox(0, 0, 0, 99, 13, 0), false},
                 {VoxelBox(5, -3, 2, 73, 10, 9), true},  {VoxelBox(0, 0, 0, 40, 0, 0), false}};
    unsigned seed = 40;
    for (const auto &c : cases) {
        VoxelBitmap mask(c.box, c.alignRows, 2);
        std::mt19937 random(seed++);
        // About one voxel in 23 is set, so neighbourhoods seldom merge.
        for (int z = c.box.z0; z <= c.box.z1; ++z)
            for (int y = c.box.y0; y <= c.box.y1; ++y)
                for (int x = c.box.x0; x <= c.box.x1; ++x)
                    mask.setBit(x, y, z, random() % 23 == 0);
        // The box's last column, which the dilation carries past the box.
        mask.setBit(c.box.x1, c.box.y0, c.box.z0, true);
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(voxelBytes(mask));
        file.flush();
        const QByteArray expected = NumpyOracle::run(script, {file.fileName(), QString::number(mask.width),
                                                              QString::number(mask.height), QString::number(mask.depth)});
        // Serial and parallel modes must both match scipy, write into new words, and keep the
        // source's bounds and box.
        for (int mode : {0, 1}) {
            VoxelBitmap out;
            mask.dilateTo(out, mode);
            ASSERT_TRUE(out.hasWords());
            EXPECT_NE(out.words, mask.words);
            EXPECT_EQ(out.bounds(), mask.bounds());
            EXPECT_EQ(out.box, c.box);
            EXPECT_EQ(voxelBytes(out), expected) << "width " << mask.width << " height " << mask.height << " depth "
                                                 << mask.depth << " mode " << mode;
            // With aligned rows the bounds run past the box, and the dilation must set the bounds
            // column just after the box's last column.
            if (c.alignRows) {
                EXPECT_TRUE(out.bit(c.box.x1 + 1, c.box.y0, c.box.z0));
            }
        }
    }
    VoxelBitmap out;
    // Dilating a bitmap without words produces none.
    VoxelBitmap().dilateTo(out, 2);
    EXPECT_FALSE(out.hasWords());
}

TEST(VoxelBitmapDilation, AutomaticModeGivesTheSerialWords)
{
    // In boxes of 160 x 125 x 50 and 128 x 100 x 100, mode 2 must give exactly the same buffer as
    // serial mode 0, word for word.
    for (const VoxelBox &box : {VoxelBox(0, 0, 0, 159, 124, 49), VoxelBox(0, 0, 0, 127, 99, 99)}) {
        const VoxelBitmap mask = randomMask(box, 7);
        VoxelBitmap serial, automatic;
        mask.dilateTo(serial, 0);
        mask.dilateTo(automatic, 2);
        ASSERT_EQ(serial.wordCount, automatic.wordCount);
        EXPECT_TRUE(std::equal(serial.words, serial.words + serial.wordCount, automatic.words));
    }
}
