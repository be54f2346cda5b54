/*
 * Checks the CUDA visibility and isosurface queries against independent references. Visible-voxel
 * bits are compared with a numpy script, and vertex refinement with the software
 * zqGetIsosurfaceVerticesInBox. The visibility test writes the volume and opacity table to
 * temporary files and runs the script on them. It packs the script's one-byte-per-voxel answer
 * into the two word layouts the device calls return. It also shrinks the fake device's free memory
 * to force the row query into several launches. Both tests end by checking through the `cuda` fake
 * that the queries left only two allocations alive.
 */
#include "CudaHost/Sites/ZqCudaQueries.h"

#include "VolumeEngine/Renderer/ZqRenderer.h"

#include "../../VolumeEngine/NumpyOracle.h"
#include "CudaTwinVolume.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

using CudaTwinVolume::randomValues;
using EngineVolumes::VolumeHandle;

// Visibility of every voxel of the box, x fastest: value not 0, table
// opacity scaled by the squared gradient ratio (half differences, edges
// repeated) when the scale is above 0, above the threshold.
const char *visibilityScript = R"(
import sys, numpy as np
path, tpath, x, y, z = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])
threshold, scale = float(sys.argv[6]), float(sys.argv[7])
x0, y0, z0, x1, y1, z1 = map(int, sys.argv[8].split(','))
v = np.fromfile(path, dtype='<u2').reshape(z, y, x)
table = np.fromfile(tpath, dtype='<f4')
o = table[v].astype(np.float32)
if scale > 0:
    f = np.pad(v.astype(np.float32), 1, mode='edge')
    gz = (f[2:, 1:-1, 1:-1] - f[:-2, 1:-1, 1:-1]) * np.float32(0.5)
    gy = (f[1:-1, 2:, 1:-1] - f[1:-1, :-2, 1:-1]) * np.float32(0.5)
    gx = (f[1:-1, 1:-1, 2:] - f[1:-1, 1:-1, :-2]) * np.float32(0.5)
    r = np.minimum(np.sqrt(gx * gx + gy * gy + gz * gz) / np.float32(scale), np.float32(1))
    o = o * r * r
visible = (o > np.float32(threshold)) & (v != 0)
sys.stdout.buffer.write(visible[z0:z1 + 1, y0:y1 + 1, x0:x1 + 1].astype(np.uint8).tobytes())
)";

// Writes raw bytes for the numpy script to read. ASSERT_TRUE can only be used in a void function,
// and on failure it returns from this helper alone, so a bad file shows up later as a failed
// oracle size check.
void writeFile(const QString &path, const void *data, size_t bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(static_cast<const char *>(data), qint64(bytes));
}

// Adds nothing to Device; it names the test suite and gives the tests the fake `cuda` device with
// its launch, memory and allocation counters.
class CudaQueriesTest : public CudaTwinVolume::Device
{
};

} // namespace

TEST_F(CudaQueriesTest, VisibleVoxelBitsEqualNumpyInBothLayoutsAlsoWithRoomForThreeSlices)
{
    // A width of 37 makes every row need two 32-bit words, so row padding is exercised: c32 = (37
    // - 1) / 32 + 1 = 2.
    const int32_t X = 37, Y = 11, Z = 12;
    // Many zeros: stored 0 stays transparent even where the table says opaque.
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 31, 0, 40);
    VolumeHandle volume = twin(X, Y, Z, values);
    // The custom deleter destroys the renderer even when an ASSERT leaves the test early.
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ASSERT_EQ(zqSetRendererLayerCount(renderer.get(), 1), ZQ_OK);
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    int32_t id = -1;
    ASSERT_EQ(zqAllocLayerMasks(renderer.get(), 0, 1, &id), ZQ_OK);
    const int32_t maskCount = zqGetLayerMaskCount(renderer.get(), 0);
    std::vector<int32_t> ids(static_cast<size_t>(maskCount), 0);
    ASSERT_EQ(zqGetLayerMaskIds(renderer.get(), 0, ids.data()), ZQ_OK);
    // The read calls take the mask's position in the layer's id list, not its id. If find returned
    // end, slot equals maskCount and the ASSERT_LT below stops the test.
    const int32_t slot = int32_t(std::find(ids.begin(), ids.end(), id) - ids.begin());
    ASSERT_LT(slot, maskCount);
    // The table has one entry per possible uint16 value. Only the first 64 get random opacities
    // from 0 to 0.999, and the rest stay 1. Entry 0 is set to 1 so that only the v != 0 rule can
    // hide zero voxels.
    std::vector<float> table(65536, 1.0f);
    std::mt19937 random(7);
    for (size_t v = 0; v < 64; ++v)
        table[v] = float(random() % 1000) / 1000.0f;
    table[0] = 1.0f;

    QTemporaryDir dir;
    const QString valuesPath = dir.filePath(QStringLiteral("values.raw"));
    const QString tablePath = dir.filePath(QStringLiteral("table.raw"));
    writeFile(valuesPath, values.data(), values.size() * 2);
    writeFile(tablePath, table.data(), table.size() * 4);

    // Inclusive bounds x0, y0, z0, x1, y1, z1: x 3..35, y 1..9, z 0..11, a box 33 x 9 x 12.
    const int32_t box[6] = {3, 1, 0, 35, 9, 11};
    const struct
    {
        float scale;
        float threshold;
        const int32_t *box;
        bool tight;
    } cases[] = {{0.0f, 0.4f, nullptr, false}, {6.0f, 0.1f, box, false}, {0.0f, 0.3f, box, true}};
    for (const auto &c : cases) {
        ASSERT_EQ(zqSetLayerMaskGradientThreshold(renderer.get(), 0, id, c.scale), ZQ_OK);
        const int32_t whole[6] = {0, 0, 0, X - 1, Y - 1, Z - 1};
        // A null box means the whole volume for the device calls, but the script always needs
        // explicit bounds.
        const int32_t *b = c.box ? c.box : whole;
        const int32_t w = b[3] - b[0] + 1, h = b[4] - b[1] + 1, d = b[5] - b[2] + 1;
        const QByteArray oracle = NumpyOracle::run(
            visibilityScript, {valuesPath, tablePath, QString::number(X), QString::number(Y), QString::number(Z),
                               QString::number(double(c.threshold), 'g', 9), QString::number(double(c.scale), 'g', 9),
                               QStringLiteral("%1,%2,%3,%4,%5,%6").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]).arg(b[4]).arg(b[5])});
        ASSERT_EQ(oracle.size(), w * h * d);
        const int32_t c32 = (w - 1) / 32 + 1;
        // boxBits packs the box contiguously, bit n in word n / 32. For the box that is (33 * 9 *
        // 12 - 1) / 32 + 1 = 112 words. rowWords gives each (y, z) row c32 words: 2 * 9 * 12 =
        // 216.
        std::vector<uint32_t> boxBits((size_t(w) * h * d - 1) / 32 + 1, 0), rowWords(size_t(c32) * h * d, 0);
        for (int32_t n = 0; n < oracle.size(); ++n) {
            if (!oracle[n])
                continue;
            boxBits[size_t(n) / 32] |= 1u << (n % 32);
            // The script's output runs x fastest, so n / w numbers the rows across y and then z,
            // and x restarts at 0 in each row.
            const int32_t x = n % w, row = n / w;
            rowWords[size_t(row) * c32 + size_t(x / 32)] |= 1u << (x % 32);
        }
        // Guards against a case where all-zero output would match trivially.
        ASSERT_NE(std::count(boxBits.begin(), boxBits.end(), 0u), int64_t(boxBits.size())) << "some voxel visible";

        // 0xDEAD fill makes any word the call leaves unwritten fail the comparison.
        std::vector<uint32_t> gotBox(boxBits.size(), 0xDEAD);
        ASSERT_EQ(zqCudaReadBoxVisibleVoxels(renderer.get(), table.data(), 0, slot, c.threshold, gotBox.data(), c.box),
                  ZQ_OK);
        EXPECT_EQ(gotBox, boxBits) << "scale " << c.scale;

        if (c.tight) {
            // Array, staging slice, table and three slices of words.
            const size_t used = size_t(X) * Y * Z * 2 + size_t(X) * Y * 2;
            cuda.setFreeMemory(used + 65536 * 4 + 3 * size_t(h) * c32 * 4);
        }
        const int launches = cuda.launches();
        std::vector<uint32_t> gotRows(rowWords.size(), 0xDEAD);
        ASSERT_EQ(zqCudaReadVisibleVoxels(renderer.get(), table.data(), 0, slot, c.threshold, gotRows.data(), c.box, c32),
                  ZQ_OK);
        EXPECT_EQ(gotRows, rowWords) << "scale " << c.scale;
        // Twelve slices in chunks of three when the room is short.
        EXPECT_EQ(cuda.launches() - launches, c.tight ? 4 : 1);
        // Restores 8 GiB of free memory so the next case runs in one launch.
        cuda.setFreeMemory(size_t(8) << 30);
    }
    std::vector<uint32_t> words(64);
    // The renderer has one layer, so layer 1 is out of range. A slot equal to maskCount is one
    // past the last mask.
    EXPECT_EQ(zqCudaReadBoxVisibleVoxels(renderer.get(), table.data(), 1, slot, 0.5f, words.data(), nullptr), ZQ_BAD_VALUE);
    EXPECT_EQ(zqCudaReadBoxVisibleVoxels(renderer.get(), table.data(), 0, maskCount, 0.5f, words.data(), nullptr), ZQ_BAD_VALUE);
    // After all the queries, the same two allocations remain, so the queries' temporaries are
    // gone.
    EXPECT_EQ(cuda.liveAllocations(), 2);
}

TEST_F(CudaQueriesTest, IsosurfaceVerticesEqualTheSoftwareRefinement)
{
    const int32_t X = 35, Y = 9, Z = 8;
    const std::vector<uint16_t> values = randomValues(size_t(X) * Y * Z, 41, 0, 300);
    VolumeHandle volume = twin(X, Y, Z, values);
    std::mt19937 random(5);
    std::vector<float> vertices;
    for (int k = 0; k < 600; ++k) {
        const int axis = int(random() % 3);
        // Each coordinate runs from 0 to dim - 2, and adding 0.5 on one axis puts the vertex
        // midway along an edge between two neighbouring voxels inside the volume.
        float v[3] = {float(random() % (X - 1)), float(random() % (Y - 1)), float(random() % (Z - 1))};
        v[axis] += 0.5f;
        vertices.insert(vertices.end(), v, v + 3);
    }
    // Equal neighbours: a vertex between two voxels of one value stays.
    vertices.insert(vertices.end(), {0.5f, 0.0f, 0.0f});
    const float levels[3] = {250.0f, 100.5f, 30.0f};
    // The box spans 32 x 7 x 6. At 32 bits per row, each (y, z) row takes one word, so the bitmap
    // holds 7 * 6 = 42 random words.
    const int32_t box[6] = {2, 1, 1, 33, 7, 6};
    const int64_t rowBits = 32;
    std::vector<uint32_t> bitmap(size_t(7 * 6), 0);
    for (uint32_t &w : bitmap)
        w = random();
    const struct
    {
        const int32_t *box;
        int64_t rowBits;
        const uint32_t *bitmap;
        int32_t levelCount;
    } cases[] = {{nullptr, volume->maskWordsPerRow * 32, nullptr, 3}, {box, rowBits, bitmap.data(), 3},
                 {box, rowBits, nullptr, 0}};
    for (const auto &c : cases) {
        std::vector<float> expected = vertices, got = vertices;
        const int32_t whole[6] = {0, 0, 0, X - 1, Y - 1, Z - 1};
        const int32_t *b = c.box ? c.box : whole;
        // The software call needs explicit bounds, so it gets the whole-volume box when c.box is
        // null, while the device call receives c.box as is. The two calls take their arguments in
        // different orders.
        ASSERT_EQ(zqGetIsosurfaceVerticesInBox(volume.get(), levels, c.levelCount, expected.data(), b, c.rowBits,
                                               c.bitmap, int32_t(vertices.size() / 3), 0.05f),
                  ZQ_OK);
        ASSERT_EQ(zqCudaGetIsosurfaceVertices(volume.get(), levels, c.levelCount, c.bitmap, c.box, c.rowBits,
                                              got.data(), int32_t(vertices.size() / 3), 0.05f),
                  ZQ_OK);
        // ASSERT_FLOAT_EQ allows 4 ULPs, so the device and software refinements must agree almost
        // bit for bit.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_FLOAT_EQ(got[i], expected[i]) << "coordinate " << i << " levels " << c.levelCount;
        // Without levels every vertex stays at the middle of its edge.
        if (c.levelCount > 0) {
            EXPECT_NE(got, vertices);
        }
    }
    std::vector<float> one = {0.5f, 0.0f, 0.0f};
    // This combination of 64-bit rows, a bitmap and tolerance 0 returns ZQ_NOT_IMPLEMENTED instead
    // of running.
    EXPECT_EQ(zqCudaGetIsosurfaceVertices(volume.get(), levels, 3, bitmap.data(), box, 64, one.data(), 1, 0.0f),
              ZQ_NOT_IMPLEMENTED);
    EXPECT_EQ(cuda.liveAllocations(), 2);
}
