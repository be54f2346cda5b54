/*
 * Implements the engine's CUDA query backend by forwarding to the device-side queries and adapting
 * data layouts where the two sides differ. A visible-voxel read either takes a row pitch, passed
 * through as whole words per row, or a packed box that may reach outside the volume; readPackedBox
 * reads the part of that box inside the volume and scatters the set bits into the caller's packed
 * layout. Nearest-voxel cells are rebuilt as the leaf-distance records the device code takes.
 * Section intersection, MIP voxel and point opacity pass straight through.
 */
#include "VolumeEngine/Queries/QueryCudaBackend.h"

#include "CudaHost/Sites/ZqCudaMeasures.h"
#include "CudaHost/Sites/ZqCudaNearestVoxels.h"
#include "CudaHost/Sites/ZqCudaPointsOpacity.h"
#include "CudaHost/Sites/ZqCudaQueries.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// A box reaching outside the volume is read over its part inside, in whole
// words per row, and the set bits carried to the caller's packed layout.
ZqResult readPackedBox(ZqRenderer *renderer, int32_t i, int32_t slot, const float *table, float threshold,
                       uint32_t *bits, const int32_t box[6])
{
    const ZqLayer *layer = zqRendererLayer(renderer, i);
    if (!layer || !layer->volume)
        return ZQ_INVALID_STATE;
    const int32_t *size = layer->volume->size;
    int32_t inside[6];
    // Each axis is clipped to the volume, so a box with x from -5 to 10 in a volume 8 wide is read
    // over x from 0 to 7. A box wholly outside sets no bits and returns ZQ_OK.
    for (int a = 0; a < 3; ++a) {
        inside[a] = std::max(box[a], 0);
        inside[a + 3] = std::min(box[a + 3], size[a] - 1);
        if (inside[a] > inside[a + 3])
            return ZQ_OK;
    }
    // Width and height belong to the caller's whole box, not the clipped one, because the packed
    // layout indexes the whole box.
    const int64_t width = int64_t(box[3]) - box[0] + 1, height = int64_t(box[4]) - box[1] + 1;
    // The clipped width is rounded up to whole words: 33 voxels take 2 words per row.
    const int32_t rowWords = (inside[3] - inside[0]) / 32 + 1;
    const int64_t rows = int64_t(inside[4] - inside[1] + 1) * (inside[5] - inside[2] + 1);
    std::vector<uint32_t> words;
    try {
        words.assign(size_t(rows * rowWords), 0u);
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    if (const ZqResult read = zqCudaReadVisibleVoxels(renderer, table, i, slot, threshold, words.data(), inside,
                                                      rowWords))
        return read;
    const int32_t insideRows = inside[4] - inside[1] + 1;
    // Row r holds y = inside[1] + r mod insideRows and z = inside[2] + r / insideRows, since y
    // runs fastest among the rows the device wrote.
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t y = inside[1] + r % insideRows, z = inside[2] + r / insideRows;
        // This is the packed bit index of voxel (inside[0], y, z) within the caller's box. With
        // the box starting at x = -5 and a clipped start of 0, the row begins 5 bits past the
        // start of its row in the box.
        const int64_t rowBit = ((z - box[2]) * height + (y - box[1])) * width + (inside[0] - box[0]);
        const uint32_t *row = &words[size_t(r * rowWords)];
        for (int32_t x = 0; x <= inside[3] - inside[0]; ++x)
            if ((row[x >> 5] >> (x & 31)) & 1u) {
                const int64_t bit = rowBit + x;
                // Bits are only ever set here and never cleared, so voxels outside the volume keep
                // whatever the caller's buffer held.
                bits[bit >> 5] |= 1u << (bit & 31);
            }
    }
    return ZQ_OK;
}

} // namespace

// The device never shows stored value 0, in either form.
ZqResult zqCudaReadVisibleVoxels(ZqRenderer *renderer, int32_t i, int32_t slot, const float *storedTable,
                                 float threshold, uint32_t *bits, const int32_t *box, int64_t pitch,
                                 bool skipStoredZero)
{
    if (!renderer || !bits || !box)
        return ZQ_BAD_VALUE;
    // The packed path ignores pitch and reads the box as clipped to the volume.
    if (skipStoredZero)
        return readPackedBox(renderer, i, slot, storedTable, threshold, bits, box);
    // pitch counts bits per row and must be a positive multiple of 32, so a pitch of 64 becomes 2
    // words per row.
    if (pitch <= 0 || pitch % 32 != 0 || pitch / 32 > INT32_MAX)
        return ZQ_BAD_VALUE;
    return zqCudaReadVisibleVoxels(renderer, storedTable, i, slot, threshold, bits, box, int32_t(pitch / 32));
}

ZqResult zqCudaIntersectSection(ZqRenderer *renderer, int32_t layer, int32_t slot, float threshold, int32_t count,
                                const float *segments, float *fractions)
{
    return zqCudaCheckSectionIntersect(renderer, layer, slot, threshold, count, segments, fractions);
}

ZqResult zqCudaMipVoxel(ZqRenderer *renderer, int32_t mode, int32_t layer, int32_t slot, const float start[3],
                        const float segment[3], float *fraction)
{
    return zqCudaGetMIPVoxel(renderer, mode, layer, slot, start, segment, fraction);
}

ZqResult zqCudaNearestVisibleVoxels(ZqRenderer *renderer, int32_t count, ZqNearestCell *const *cells,
                                    const int32_t *cellCounts, const float *points, int32_t *voxels,
                                    float *distances)
{
    if (count < 0 || (count > 0 && (!cells || !cellCounts)))
        return ZQ_BAD_VALUE;
    // The engine's cells carry the level-0 node index the kernel decodes.
    std::vector<std::vector<OctreeLeafDistanceInfo>> leaves;
    std::vector<const OctreeLeafDistanceInfo *> lists;
    try {
        leaves.resize(size_t(count));
        lists.assign(size_t(count), nullptr);
        // Each query's count is validated inside the loop, so a bad entry stops the call after the
        // earlier lists were built, and before anything reaches the device.
        for (int32_t q = 0; q < count; ++q) {
            if (cellCounts[q] < 0 || (cellCounts[q] > 0 && !cells[q]))
                return ZQ_BAD_VALUE;
            leaves[size_t(q)].reserve(size_t(cellCounts[q]));
            for (int32_t k = 0; k < cellCounts[q]; ++k)
                leaves[size_t(q)].push_back({uint32_t(cells[q][k].node), cells[q][k].bound});
            // Each pointer is taken after its list is filled, and leaves is not resized again, so
            // the pointers stay valid through the device call.
            lists[size_t(q)] = leaves[size_t(q)].data();
        }
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    return zqCudaNearestVisibleVoxels(renderer, count, lists.data(), cellCounts, points, voxels, distances);
}

ZqResult zqCudaPointsOpacity(ZqRenderer *renderer, int32_t layer, const float *points, uint8_t *visible,
                             int32_t count, float threshold)
{
    return zqCudaComputePointsOpacity(renderer, layer, points, visible, count, threshold);
}
