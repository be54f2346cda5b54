/*
 * Builds and fills the brick layout of a layer mask's bits: zqInitMaskBricks sizes a zeroed word
 * array and three per-axis offset tables, and the fill functions copy words from a row-major
 * whole-volume bitmap into it. A voxel's word is the sum of its three table entries. The x table
 * holds the brick column's start, the y table the row within a brick plus the brick row's start,
 * and the z table the slice within a brick plus the brick slice's start. Bricks must be
 * initialised before they are filled, and release returns the record to all null.
 */
#include "VolumeEngine/Masks/MaskBricks.h"

#include "VolumeEngine/Masks/ZqMasks.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "Imaging/Kernels/BitRange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// One brick's words: 9 rows times 32 slices, each row being a single 32-voxel word, with the rows
// of a slice next to each other.
constexpr int64_t BrickWords = 288;
constexpr int32_t BrickRows = 9;
constexpr int32_t BrickSlices = 32;
// Extra table entries before coordinate 0 and after the last coordinate, so a lookup a few voxels
// past either edge still reads inside the table.
constexpr int32_t Guard = 3;

int64_t *allocateTable(int32_t size)
{
    return static_cast<int64_t *>(std::malloc(sizeof(int64_t) * size_t(size + 2 * Guard)));
}

// wordX is already a word column, so it is scaled by the brick size directly rather than looked up
// in the x table.
int64_t brickWord(const ZqMaskBricks *bricks, int64_t wordX, int32_t y, int32_t z)
{
    return wordX * BrickWords + bricks->yTable[Guard + y] + bricks->zTable[Guard + z];
}

} // namespace

void zqWriteOffsetTableGuards(int64_t *table, int32_t size)
{
    for (int32_t g = 0; g < Guard; ++g) {
        table[g] = 0;
        // Trailing guards repeat the last coordinate's offset, and leading guards point at word 0,
        // so out-of-range lookups land on real words.
        table[Guard + size + g] = table[Guard + size - 1];
    }
}

ZqResult zqInitMaskBricks(const ZqVolume *volume, ZqMaskBricks *bricks)
{
    ZqMaskBricks made = {};
    made.bricksX = int32_t(volume->maskWordsPerRow);
    made.bricksY = (volume->size[1] + BrickRows - 1) / BrickRows;
    made.bricksZ = (volume->size[2] + BrickSlices - 1) / BrickSlices;
    made.brickCount = int64_t(made.bricksX) * made.bricksY * made.bricksZ;
    made.deviceType = ZQ_DEVICE_SOFTWARE;
    made.words = static_cast<uint32_t *>(std::calloc(size_t(made.brickCount * BrickWords), sizeof(uint32_t)));
    made.xTable = allocateTable(volume->size[0]);
    made.yTable = allocateTable(volume->size[1]);
    made.zTable = allocateTable(volume->size[2]);
    // Release frees whichever arrays were allocated; the caller's record is only written on
    // success.
    if (!made.words || !made.xTable || !made.yTable || !made.zTable) {
        zqReleaseMaskBricks(&made);
        return ZQ_OUT_OF_MEMORY;
    }
    const int64_t rowStride = int64_t(made.bricksX) * BrickWords;
    const int64_t sliceStride = rowStride * made.bricksY;
    for (int32_t x = 0; x < volume->size[0]; ++x)
        made.xTable[Guard + x] = (x / 32) * BrickWords;
    // For example, with bricksX 4 rowStride is 1152, so y 20 (row 2 of brick row 2) gets 2 + 2 *
    // 1152.
    for (int32_t y = 0; y < volume->size[1]; ++y)
        made.yTable[Guard + y] = (y % BrickRows) + (y / BrickRows) * rowStride;
    // For example, z 40 is slice 8 of brick slice 1: 8 * 9 + sliceStride.
    for (int32_t z = 0; z < volume->size[2]; ++z)
        made.zTable[Guard + z] = (z % BrickSlices) * BrickRows + (z / BrickSlices) * sliceStride;
    zqWriteOffsetTableGuards(made.xTable, volume->size[0]);
    zqWriteOffsetTableGuards(made.yTable, volume->size[1]);
    zqWriteOffsetTableGuards(made.zTable, volume->size[2]);
    *bricks = made;
    return ZQ_OK;
}

void zqReleaseMaskBricks(ZqMaskBricks *bricks)
{
    std::free(bricks->words);
    std::free(bricks->xTable);
    std::free(bricks->yTable);
    std::free(bricks->zTable);
    *bricks = {};
}

void zqFillMaskBricks(const ZqVolume *volume, ZqMaskBricks *bricks, const uint32_t *words)
{
    const int32_t box[6] = {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1};
    zqFillMaskBricksBox(volume, bricks, words, box);
}

ZqResult zqFillMaskBricksBox(const ZqVolume *volume, ZqMaskBricks *bricks, const uint32_t *words,
                             const int32_t box[6])
{
    if (!bricks->words)
        return ZQ_INVALID_STATE;
    const int64_t wordsPerRow = volume->maskWordsPerRow;
    // Whole words are copied, so voxels sharing a word with the box's edge come along too, taken
    // from the same bitmap.
    const int64_t firstWord = std::max(box[0], 0) / 32;
    const int64_t lastWord = std::min(box[3], volume->size[0] - 1) / 32;
    for (int32_t z = std::max(box[2], 0); z <= std::min(box[5], volume->size[2] - 1); ++z) {
        for (int32_t y = std::max(box[1], 0); y <= std::min(box[4], volume->size[1] - 1); ++y) {
            const uint32_t *row = words + (int64_t(z) * volume->size[1] + y) * wordsPerRow;
            for (int64_t w = firstWord; w <= lastWord; ++w)
                bricks->words[brickWord(bricks, w, y, z)] = row[w];
        }
    }
    return ZQ_OK;
}
