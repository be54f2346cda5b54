#pragma once

// The software copy of a layer mask: its bit words in bricks of one word (32
// voxels in x) by 9 rows by 32 slices, addressed through per-axis word-offset
// tables. The software renderer and the slice functions read mask bits only
// from here.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqMaskBricks
{
    uint32_t *words;
    // Size + 6 entries each: three guards at each end around the coordinates.
    int64_t *xTable;
    int64_t *yTable;
    int64_t *zTable;
    int64_t brickCount;
    int32_t bricksX;
    int32_t bricksY;
    int32_t bricksZ;
    int32_t deviceType;
};

// The bits of one mask as the sampling primitives read them: its words and
// its x, y and z word-offset tables, each pointing at the entry of
// coordinate 0.
struct ZqMaskBitView
{
    const uint32_t *words;
    const int64_t *table[3];
};

inline ZqMaskBitView zqMaskBitView(const ZqMaskBricks *bricks)
{
    if (!bricks || !bricks->words)
        return {nullptr, {nullptr, nullptr, nullptr}};
    return {bricks->words, {bricks->xTable + 3, bricks->yTable + 3, bricks->zTable + 3}};
}

// Non-zero when the voxel (x, y, z) is cut away.
inline uint32_t zqMaskVoxelBit(const ZqMaskBitView &view, int32_t x, int32_t y, int32_t z)
{
    const int64_t word = view.table[0][x] + view.table[1][y] + view.table[2][z];
    return (view.words[word] >> (x & 31)) & 1u;
}

// Sets entries 0 to 2 of an offset table of size coordinates to 0 and the
// three entries after the last coordinate to the last coordinate's entry.
void zqWriteOffsetTableGuards(int64_t *table, int32_t size);

// Allocates zero-filled bricks and the tables for the volume's size; 3 with
// nothing left allocated when out of memory.
ZqResult zqInitMaskBricks(const ZqVolume *volume, ZqMaskBricks *bricks);
// Releases the four arrays and clears the record.
void zqReleaseMaskBricks(ZqMaskBricks *bricks);
// Copies every word of a whole-volume bitmap to its brick position.
void zqFillMaskBricks(const ZqVolume *volume, ZqMaskBricks *bricks, const uint32_t *words);
// The same for the words covering a box; 2 when the bricks have no words.
ZqResult zqFillMaskBricksBox(const ZqVolume *volume, ZqMaskBricks *bricks, const uint32_t *words,
                             const int32_t box[6]);
