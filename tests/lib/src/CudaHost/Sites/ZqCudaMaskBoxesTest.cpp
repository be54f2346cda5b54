/*
 * Checks box updates of a mask bitmap on the fake device against a numpy script. A random bitmap
 * and a random block of source bits are written to files. The script computes the expected bitmap
 * from them: operation 1101 copies the source bit, 1102 ORs it in, 1103 clears where it is set,
 * and any other operation leaves the bitmap unchanged. The device copy updated by
 * zqCudaUpdateBitmapBox must match it word for word.
 */
#include "CudaHost/Sites/ZqCudaMaskBoxes.h"

#include "../../VolumeEngine/NumpyOracle.h"
#include "CudaTwinVolume.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

namespace {

using EngineVolumes::VolumeHandle;

// The bitmap after a box update: rows of padded words, the box's block x
// fastest without padding; bits x0..x1 of rows inside the volume change.
const char *boxUpdateScript = R"(
import sys, numpy as np
bitmap, block, x, y, z, op = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
x0, y0, z0, x1, y1, z1 = map(int, sys.argv[7].split(','))
row = ((x - 1) // 32 + 1) * 32
bits = np.unpackbits(np.fromfile(bitmap, dtype='<u4').view(np.uint8), bitorder='little').reshape(z, y, row).copy()
w, h, d = x1 - x0 + 1, y1 - y0 + 1, z1 - z0 + 1
src = np.unpackbits(np.fromfile(block, dtype='<u4').view(np.uint8), bitorder='little')[:w * h * d].reshape(d, h, w)
for k in range(d):
    for j in range(h):
        zz, yy = z0 + k, y0 + j
        if not (0 <= zz < z and 0 <= yy < y):
            continue
        for i in range(w):
            xx = x0 + i
            if not (0 <= xx < row):
                continue
            s = src[k, j, i]
            if op == 1101: bits[zz, yy, xx] = s
            elif op == 1102: bits[zz, yy, xx] |= s
            elif op == 1103: bits[zz, yy, xx] &= 1 - s
sys.stdout.buffer.write(np.packbits(bits.ravel(), bitorder='little').tobytes())
)";

// Writes raw bytes for the script to read. A failing ASSERT_TRUE here returns only from this
// helper, not from the calling test.
void writeFile(const QString &path, const void *data, size_t bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(static_cast<const char *>(data), qint64(bytes));
}

using CudaMaskBoxesTest = CudaTwinVolume::Device;

} // namespace

TEST_F(CudaMaskBoxesTest, BoxUpdatesEqualNumpyForEveryOperation)
{
    // x size 33: the last word of a row holds one voxel.
    const int32_t X = 33, Y = 7, Z = 5;
    // Every value is 1, since only the bitmap matters here. With X 33 the script pads each row to
    // 64 bits, two words.
    VolumeHandle volume = twin(X, Y, Z, std::vector<uint16_t>(size_t(X) * Y * Z, 1));
    std::mt19937 random(9);
    std::vector<uint32_t> bitmap(size_t(volume->maskWordsPerVolume));
    for (size_t w = 0; w < bitmap.size(); ++w)
        bitmap[w] = w % 2 ? random() & 1u : random();
    QTemporaryDir dir;
    const QString bitmapPath = dir.filePath(QStringLiteral("bitmap.raw"));
    const QString blockPath = dir.filePath(QStringLiteral("block.raw"));
    writeFile(bitmapPath, bitmap.data(), bitmap.size() * 4);

    // Boxes are inclusive x0,y0,z0,x1,y1,z1. They cover a box inside the volume for each of
    // 1101..1103, one straddling the word boundary at x 32, boxes reaching past every face, and
    // 1104, which the script leaves untouched.
    const struct
    {
        int32_t box[6];
        int32_t operation;
    } cases[] = {
        {{3, 1, 0, 29, 5, 3}, 1101}, {{3, 1, 0, 29, 5, 3}, 1102}, {{3, 1, 0, 29, 5, 3}, 1103},
        {{30, 0, 2, 32, 6, 2}, 1101}, {{-5, -2, -1, 20, 8, 6}, 1102}, {{-40, -3, -2, 45, 9, 7}, 1103},
        {{0, 0, 0, 32, 6, 4}, 1104},
    };
    for (const auto &c : cases) {
        // For box 3,1,0..29,5,3 this is 27*5*4 = 540 bits, so the block takes (539/32)+1 = 17
        // words.
        const int64_t bitsInBox = int64_t(c.box[3] - c.box[0] + 1) * (c.box[4] - c.box[1] + 1) * (c.box[5] - c.box[2] + 1);
        std::vector<uint32_t> block(size_t((bitsInBox - 1) / 32 + 1));
        for (uint32_t &w : block)
            w = random();
        writeFile(blockPath, block.data(), block.size() * 4);
        // The script's arguments are bitmap file, block file, X, Y, Z, operation, then the box
        // joined by commas.
        const QByteArray oracle = NumpyOracle::run(
            boxUpdateScript, {bitmapPath, blockPath, QString::number(X), QString::number(Y), QString::number(Z),
                              QString::number(c.operation),
                              QStringLiteral("%1,%2,%3,%4,%5,%6").arg(c.box[0]).arg(c.box[1]).arg(c.box[2])
                                  .arg(c.box[3]).arg(c.box[4]).arg(c.box[5])});
        ASSERT_EQ(size_t(oracle.size()), bitmap.size() * 4);
        std::vector<uint32_t> expected(bitmap.size());
        std::memcpy(expected.data(), oracle.constData(), size_t(oracle.size()));

        // Each case copies the host bitmap afresh, so every case starts from the same bitmap the
        // script reads.
        uint32_t *device = zqCudaCopyWordsToDevice(volume.get(), bitmap.data());
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(zqCudaUpdateBitmapBox(volume.get(), device, c.box, block.data(), c.operation), ZQ_OK);
        std::vector<uint32_t> got(bitmap.size());
        ASSERT_EQ(cuda.memcpy(got.data(), device, got.size() * 4, CudaCopyKind::DeviceToHost), CUDA_SUCCESS);
        zqCudaFree(device);
        EXPECT_EQ(got, expected) << "operation " << c.operation << " box from " << c.box[0];
        // Clearing can only drop bits and the padding began clear, so even a box spanning every
        // column must leave bits 1..31 of each row's second word at zero.
        if (c.operation == 1103 && c.box[0] < 0) {
            // Nothing outside the volume's bits: the padding of each row stays clear.
            for (size_t w = 1; w < got.size(); w += 2)
                EXPECT_EQ(got[w] & ~1u, 0u) << w;
        }
    }
    // The two allocations left are the ones the volume from twin still holds; every per-case
    // device bitmap was freed.
    EXPECT_EQ(cuda.liveAllocations(), 2);
}
