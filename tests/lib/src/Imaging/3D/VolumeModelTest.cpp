/*
 * Tests VolumeModel's visible-voxel reading and full mask on an EngineVolumeModel. The main case
 * builds a seeded random volume and a random cut. It asks the model for the uncut voxels whose
 * opacity exceeds a threshold. The packed result is compared bit for bit with the output of a
 * NumPy script that reads the same volume, opacity table and cut from temporary files. Other cases
 * cover a null table, a released volume and its logged errors, and the full mask.
 */
#include "Imaging/3D/VolumeModel.h"

#include "Imaging/RenderTable/RenderTable.h"
#include "Log/Log.h"

#include "../../VolumeEngine/NumpyOracle.h"
#include "EngineVolumeModel.h"
#include "RecordingLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

using namespace Tessal;

namespace {

constexpr int nx = 100, ny = 64, nz = 40;

std::vector<std::int16_t> phantomValues()
{
    // Fixed seeds give the same volume and cut on every run, with values filling -1024..3071, the
    // range EngineVolumeModel sets.
    std::mt19937 random(21);
    std::uniform_int_distribution<int> value(-1024, 3071);
    std::vector<std::int16_t> values(size_t(nx) * ny * nz);
    for (std::int16_t &v : values)
        v = std::int16_t(value(random));
    return values;
}

void writeFile(const QString &path, const void *data, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(static_cast<const char *>(data), size), size);
}

// The script looks up each voxel's opacity at value + 1024 and keeps the uncut voxels above 0.1.
// It pads rows to 128 bits and packs them with little bit order, one byte per 8 voxels.
const char *visibleOracle = R"(
import sys, numpy as np
nx, ny, nz = 100, 64, 40
v = np.fromfile(sys.argv[1], dtype='<i2').reshape(nz, ny, nx).astype(np.int64)
lut = np.fromfile(sys.argv[2], dtype='<f4')
cut = np.fromfile(sys.argv[3], dtype=np.uint8).reshape(nz, ny, nx).astype(bool)
visible = (lut[v - (-1024)] > np.float32(0.1)) & ~cut
rows = np.zeros((nz, ny, 128), dtype=bool)
rows[:, :, :nx] = visible
sys.stdout.buffer.write(np.packbits(rows.reshape(-1, 8), axis=1, bitorder='little').tobytes())
)";

} // namespace

TEST(VolumeModel, VisibleVoxelsEqualTheTableOfEveryVoxelLessTheMask)
{
    const std::vector<std::int16_t> values = phantomValues();
    EngineVolumeModel model(nx, ny, nz, values);
    ASSERT_TRUE(model.isValid());

    // A random cut in the engine's whole-volume layout: rows of 4 words.
    std::mt19937 random(4);
    // 100 voxels per row need 4 words, or 128 bits.
    std::vector<std::uint32_t> cutWords(size_t(4) * ny * nz, 0);
    std::vector<std::uint8_t> cut(values.size(), 0);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                if (random() % 4 == 0) {
                    cut[(size_t(z) * ny + y) * nx + x] = 1;
                    // Each cut voxel is recorded both as a byte for the script and as a bit for
                    // the engine.
                    cutWords[(size_t(z) * ny + y) * 4 + x / 32] |= 1u << (x % 32);
                }
    ZqMask *mask = nullptr;
    ASSERT_EQ(zqCreateMask(model.volume(), cutWords.data(), &mask), ZQ_OK);

    const RenderTable table = RenderTable::highIntensity(Qt::green, 1.0f);
    const Window window(300, 1000, 0);
    const VoxelBitmap visible = model.visibleVoxels(mask, table, window, 0.1f);
    zqFree(mask);
    ASSERT_TRUE(visible.hasWords());
    // The width is the padded row of 128 bits.
    EXPECT_EQ(visible.width, 128);
    EXPECT_EQ(visible.box, VoxelBox(0, 0, 0, nx - 1, ny - 1, nz - 1));

    QTemporaryDir dir;
    // The table covers 65536 values from -1024 with an identity rescale, matching the script's
    // index value + 1024.
    auto *lut = static_cast<float *>(table.makeOpacityLut(ValueRange{-1024, -1024 + 65535}, LinearTransform(1, 0), window));
    ASSERT_NE(lut, nullptr);
    writeFile(dir.filePath("v"), values.data(), qint64(values.size()) * 2);
    writeFile(dir.filePath("lut"), lut, 65536 * 4);
    writeFile(dir.filePath("cut"), cut.data(), qint64(cut.size()));
    std::free(lut);
    const QByteArray expected =
        NumpyOracle::run(visibleOracle, {dir.filePath("v"), dir.filePath("lut"), dir.filePath("cut")});
    // Lengths must match before memcmp compares the bytes.
    ASSERT_EQ(expected.size(), visible.wordCount * 4);
    EXPECT_EQ(std::memcmp(expected.constData(), visible.words, size_t(expected.size())), 0);
}

TEST(VolumeModel, NullTableOrMissingVolumeGiveTheEmptyBitmap)
{
    TestSupport::LogRecorder log;
    EngineVolumeModel model(40, 8, 4, std::vector<std::int16_t>(40 * 8 * 4, 100));
    const RenderTable null;
    ASSERT_TRUE(null.isNull());
    model.calls = 0;
    // A null table gives the empty bitmap without calling metaData or sharedVolume, so calls stays
    // 0.
    EXPECT_FALSE(model.visibleVoxels(VolumeModel::LayerSettings{nullptr, null, Window(0, 100, 0)}, 0.1f).hasWords());
    EXPECT_EQ(model.calls, 0) << "the engine is not asked";

    // Without its volume the model is invalid and the engine refuses.
    model.release();
    EXPECT_FALSE(model.isValid());
    const RenderTable table = RenderTable::highIntensity(Qt::green, 1.0f);
    EXPECT_FALSE(model.visibleVoxels(nullptr, table, Window(0, 100, 0), 0.1f).hasWords());
    const QStringList errors = log.messages(Log::Error);
    // Two errors are logged: the engine error from VolumeModel, then the reading error.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith("lib/src/Imaging/3D/VolumeModel:")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(" error: 2")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].endsWith(" volume visible voxels reading error")) << errors[1].toStdString();
    // Without a volume there is no full mask.
    EXPECT_EQ(model.createFullMask(), nullptr);
}

TEST(VolumeModel, FullMaskCutsEveryVoxel)
{
    EngineVolumeModel model(nx, 4, 3, std::vector<std::int16_t>(size_t(nx) * 4 * 3, 0));
    // The bitmap the mask is made from fills whole words, x 100 to 127 too.
    const VoxelBitmap full = model.metaData().createBitmap().inverted();
    ASSERT_TRUE(full.hasWords());
    for (qint64 w = 0; w < full.wordCount; ++w)
        ASSERT_EQ(full.words[w], 0xffffffffu) << w;
    // Inverting twice restores the full words.
    EXPECT_EQ(full.inverted().inverted().words[0], 0xffffffffu);
    // Inverting an empty bitmap stays empty.
    EXPECT_FALSE(VoxelBitmap().inverted().hasWords());

    ZqMask *mask = model.createFullMask();
    ASSERT_NE(mask, nullptr);
    // 4 words per row for 4 rows and 3 slices.
    std::vector<std::uint32_t> words(size_t(4) * 4 * 3, 0);
    ASSERT_EQ(zqMaskToBitmap(model.volume(), words.data(), mask), ZQ_OK);
    zqFree(mask);
    for (size_t row = 0; row < 12; ++row) {
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(words[row * 4 + w], 0xffffffffu);
        // Only the low 4 bits of each row's last word, x 96..99, are checked.
        EXPECT_EQ(words[row * 4 + 3] & 0xfu, 0xfu);
    }
}
