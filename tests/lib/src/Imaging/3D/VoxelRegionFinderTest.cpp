/*
 * Tests VoxelBitmap's run queries and VoxelRegionFinder, which walks the face-connected regions of
 * clear voxels in scan order. firstRegion starts the walk, each nextRegion takes the previous
 * region and returns the one after it, and an empty region (runCount 0) ends it. A region is a
 * list of runs along x, read back through run(), regionBox(), paint() and countSetVoxels(). The
 * last test checks the whole labelling against scipy's ndimage.label with the 6-neighbour
 * structure on random masks.
 */
#include "Imaging/3D/VoxelRegionFinder.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <random>

using namespace Tessal;

namespace {

// Builds an nx × ny × nz bitmap with its origin at 0. The tests rely on every bit starting clear,
// so the whole box is one region until bits are set.
VoxelBitmap clear(int nx, int ny, int nz)
{
    return VoxelBitmap(VoxelBox(0, 0, 0, nx - 1, ny - 1, nz - 1), true, 0);
}

} // namespace

TEST(VoxelBitmapRuns, CountAndFindInRuns)
{
    VoxelBitmap b = clear(64, 2, 1);
    b.setBit(31, 0, 0, true);
    b.setBit(32, 0, 0, true);
    // Bits 31 and 32 lie in different 32-bit words, so this count crosses a word boundary.
    EXPECT_EQ(b.countSetInRun(31, 0, 0, 2), 2);
    EXPECT_EQ(b.countSetInRun(30, 0, 0, 1), 0);
    EXPECT_EQ(b.countSetInRun(31, 0, 0, 1), 1);
    EXPECT_EQ(b.countSetInRunTable(0, 0, 0, 64), 2);
    // A 64-voxel row takes two words, so row y = 1 starts at word 2, and x = 33 falls in word 3 at
    // bit 33 − 32 = 1.
    EXPECT_EQ(b.wordIndex(33, 1, 0), 3);
    EXPECT_EQ(b.bitInWord(33, 1, 0), 1);
    for (int x = 0; x < 64; ++x)
        b.setBit(x, 1, 0, true);
    EXPECT_EQ(b.countSetInRun(0, 1, 0, 64), 64);
    // findClearInRow returns the distance from the start to the first clear voxel in the row. From
    // x = 31, bits 31 and 32 are set and x = 33 is clear, giving 2. A start on a clear voxel gives
    // 0, and a row that is set from the start to its end gives -1.
    EXPECT_EQ(b.findClearInRow(31, 0, 0), 2);
    EXPECT_EQ(b.findClearInRow(0, 0, 0), 0);
    EXPECT_EQ(b.findClearInRow(0, 1, 0), -1);

    // Set up to the box's end; the bit after it does not count.
    VoxelBitmap narrow(VoxelBox(0, 0, 0, 9, 0, 0), true, 0);
    for (int x = 4; x <= 9; ++x)
        narrow.setBit(x, 0, 0, true);
    EXPECT_EQ(narrow.findClearInRow(4, 0, 0), -1);
    EXPECT_EQ(narrow.findClearInRow(3, 0, 0), 0);
}

TEST(VoxelRegionFinder, FullAndEmptyBoxes)
{
    VoxelBitmap full = clear(4, 4, 1);
    std::fill(full.words, full.words + full.wordCount, 0xFFFFFFFFu);
    VoxelRegionFinder allSet(full);
    // With no clear voxel there is no region, reported as firstRun 0 and runCount 0. Filling from
    // a set voxel likewise yields no runs.
    const VoxelRegion none = allSet.firstRegion();
    EXPECT_EQ(none.firstRun, 0);
    EXPECT_EQ(none.runCount, 0);
    EXPECT_EQ(allSet.fill(1, 1, 0).runCount, 0);

    VoxelRegionFinder finder(clear(4, 4, 1));
    const VoxelRegion region = finder.firstRegion();
    // All 16 voxels are clear and face-connected, making one run per row of the 4 × 4 slice.
    EXPECT_EQ(region.runCount, 4);
    EXPECT_EQ(region.voxelCount, 16);
    EXPECT_EQ(finder.regionBox(region), VoxelBox(0, 0, 0, 3, 3, 0));
    // Asking past the only region gives the empty region, whose box is the default VoxelBox.
    const VoxelRegion after = finder.nextRegion(region);
    EXPECT_EQ(after.runCount, 0);
    EXPECT_EQ(after.firstRun, 0);
    EXPECT_EQ(finder.regionBox(after), VoxelBox());
}

TEST(VoxelRegionFinder, OnlyFacesConnect)
{
    VoxelBitmap b = clear(3, 3, 3);
    std::fill(b.words, b.words + b.wordCount, 0xFFFFFFFFu);
    b.setBit(0, 0, 0, false);
    b.setBit(1, 1, 0, false); // touches (0, 0, 0) by an edge only
    b.setBit(1, 1, 1, false); // face neighbour of (1, 1, 0)
    VoxelRegionFinder finder(b);
    // Regions come in scan order, so the lone (0, 0, 0) is first and the pair at (1, 1, 0) and (1,
    // 1, 1) is second.
    const VoxelRegion first = finder.firstRegion();
    EXPECT_EQ(first.voxelCount, 1);
    const VoxelRegion second = finder.nextRegion(first);
    EXPECT_EQ(second.voxelCount, 2);
    EXPECT_EQ(finder.nextRegion(second).runCount, 0);

    VoxelBitmap marks = clear(3, 3, 3);
    // paint sets a region's voxels in a separate bitmap of the same box. countSetVoxels then
    // counts that bitmap's set bits over a region's voxels: 2 for the painted region, 0 for the
    // other.
    finder.paint(marks, second, true);
    EXPECT_TRUE(marks.bit(1, 1, 1));
    EXPECT_FALSE(marks.bit(0, 0, 0));
    EXPECT_EQ(finder.countSetVoxels(marks, second), 2);
    EXPECT_EQ(finder.countSetVoxels(marks, first), 0);
}

TEST(VoxelRegionFinder, ReleasingTheLastRegionReusesItsRuns)
{
    VoxelBitmap b = clear(8, 1, 1);
    b.setBit(3, 0, 0, true);
    // Bit 3 splits the row into the runs x 0..2 and x 4..7, stored in that order, so the right
    // region's run is at index 1.
    VoxelRegionFinder finder(b, 1);
    const VoxelRegion left = finder.firstRegion();
    const VoxelRegion right = finder.nextRegion(left);
    ASSERT_EQ(right.firstRun, 1);
    EXPECT_EQ(finder.releaseRegion(left), 1); // not the last: nothing changes
    EXPECT_EQ(finder.releaseRegion(right), 2);
    // After reset with the same bitmap, filling from x = 5 rebuilds the right-hand region from run
    // 0 with its 4 voxels. A default region cannot be released, and a seed outside the box gives
    // firstRun -1.
    finder.reset(b);
    const VoxelRegion again = finder.fill(5, 0, 0);
    EXPECT_EQ(again.firstRun, 0);
    EXPECT_EQ(again.voxelCount, 4);
    EXPECT_EQ(finder.releaseRegion(VoxelRegion()), -1);
    EXPECT_EQ(finder.fill(9, 0, 0).firstRun, -1); // outside the box
}

TEST(VoxelRegionFinder, RegionsOfRandomMasksMatchScipy)
{
    const int n = 64;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        std::mt19937 random(100 + trial);
        VoxelBitmap mask = clear(n, n, n);
        QByteArray bytes(n * n * n, '\0');
        // Trials set 45, 55 and 65 percent of voxels, so the clear part ranges from more than half
        // of the box down to about a third.
        const int percent = 45 + 10 * trial;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    if (int(random() % 100) < percent) {
                        mask.setBit(x, y, z, true);
                        // bytes mirrors the mask in x-fastest order, index (z · n + y) · n + x.
                        // This is the C order that numpy's reshape(n, n, n) reads back as
                        // [z][y][x].
                        bytes[(z * n + y) * n + x] = 1;
                    }
        const QString path = dir.filePath(QStringLiteral("mask%1.raw").arg(trial));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        // The script labels the clear voxels (m == 0) with face connectivity. It writes one
        // little-endian 32-bit label per voxel, with 0 for set voxels.
        const char *script = R"(
import sys, numpy as np
from scipy import ndimage
n = int(sys.argv[2])
m = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(n, n, n)
labels, count = ndimage.label(m == 0, structure=ndimage.generate_binary_structure(3, 1))
sys.stdout.buffer.write(labels.astype('<i4').tobytes())
)";
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path,
                                                           QString::number(n)});
        // Waits up to two minutes for the interpreter to finish.
        ASSERT_TRUE(python.waitForFinished(120000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        const QByteArray expected = python.readAllStandardOutput();
        ASSERT_EQ(expected.size(), n * n * n * 4);

        // Both number regions by their first voxel in scan order.
        QVector<qint32> labels(n * n * n, 0);
        VoxelRegionFinder finder(mask);
        qint32 label = 0;
        for (VoxelRegion r = finder.firstRegion(); r.runCount > 0; r = finder.nextRegion(r)) {
            ++label;
            for (qint64 i = 0; i < r.runCount; ++i) {
                const VoxelRun run = finder.run(r, i);
                for (int x = run.x; x < run.x + run.length; ++x)
                    labels[(run.z * n + run.y) * n + x] = label;
            }
        }
        // More than one region is required, so that the comparison also checks the order in which
        // regions are numbered.
        ASSERT_GT(label, 1);
        // The byte comparison reads the qint32 labels in host byte order and compares them with
        // the script's little-endian output.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(labels.constData()), labels.size() * 4), expected);
    }
}
