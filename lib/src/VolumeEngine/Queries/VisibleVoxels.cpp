/*
 * Builds bitmaps of the voxels whose stored value passes a threshold in an opacity table, over a
 * box of a renderer layer's volume, and then clears the voxels the layer mask cuts. Each entry
 * point first finds the layer with QueryTarget, checks the box and picks CUDA or the CPU by the
 * volume's device type. It keeps a StoredValueTable alive for the whole read. zqReadVisibleVoxels
 * fills word-aligned rows in parallel over slices. zqReadVisibleVoxelsInBox packs bits
 * continuously at pitch = box width and clips to the volume. The clipped variant also ANDs in a
 * clip-plane bitmap, on CUDA only. zqShiftValueTable builds the shifted tables that
 * StoredValueTable holds.
 */
#include "VolumeEngine/Queries/ZqVoxelQueries.h"

#include "VolumeEngine/Devices/ZqDevices.h"
#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Masks/ZqMaskEdits.h"
#include "VolumeEngine/Queries/QueryCudaBackend.h"
#include "VolumeEngine/Queries/QueryTarget.h"
#include "VolumeEngine/Queries/StoredValueTable.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// All slice workers share this job and only read it. Each worker writes the rows of its own slices
// in bits, and wordsPerRow is pitch / 32.
struct VisibleJob
{
    const ZqVolume *volume;
    const float *table;
    float threshold;
    uint32_t *bits;
    const int32_t *box;
    int64_t wordsPerRow;
};

// Every row of the job's slices starts on a word: each output word is built
// in a register.
int32_t visibleSlices(ZqParallelJob *job)
{
    const auto *s = static_cast<const VisibleJob *>(job->userData);
    const ZqVolume *v = s->volume;
    const int32_t *box = s->box;
    const int32_t width = box[3] - box[0] + 1;
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    // The offsets are taken relative to box[0], so xOffsets[k + b] addresses the voxel at x =
    // box[0] + k + b.
    const int64_t *xOffsets = v->offsets[0] + box[0];
    for (int64_t z = job->first; z <= job->last; ++z) {
        for (int32_t y = box[1]; y <= box[4]; ++y) {
            // Rows run y within z. With a height of 4, z - z0 = 1 and y - y0 = 2, this is row 6,
            // which starts at word 6 * wordsPerRow.
            uint32_t *out = s->bits + ((z - box[2]) * height + (y - box[1])) * s->wordsPerRow;
            // The loop writes only ceil(width/32) words. Clearing the whole row first keeps the
            // pitch padding at 0.
            std::memset(out, 0, size_t(s->wordsPerRow) * sizeof(uint32_t));
            const uint8_t *row = v->voxels + v->offsets[1][y] + v->offsets[2][z];
            for (int32_t k = 0; k < width; k += 32) {
                // The last word may be partial. A width of 40 gives n = 32 and then n = 8, and the
                // top 24 bits of the second word stay 0.
                const int32_t n = std::min(32, width - k);
                uint32_t word = 0;
                for (int32_t b = 0; b < n; ++b) {
                    // Voxels are 16-bit stored values, read through byte offsets.
                    const uint16_t value = *reinterpret_cast<const uint16_t *>(row + xOffsets[k + b]);
                    // The bit is set when the table's opacity is strictly above the threshold.
                    // Here, stored value 0 is tested like any other value.
                    word |= uint32_t(s->threshold < s->table[value]) << b;
                }
                out[k >> 5] = word;
            }
        }
    }
    return 0;
}

// Clears the voxels the mask cuts, word by word when the box starts on a
// word of the volume's rows.
void clearCutVoxels(const ZqVolume *volume, const uint32_t *maskBits, uint32_t *bits, const int32_t box[6],
                    int64_t pitch)
{
    if (!maskBits)
        return;
    // When the box does not start on a word, bits are no longer aligned with the mask words, so
    // the general per-box clear handles it.
    if (box[0] % 32 != 0) {
        zqClearCutVoxelsInBox(volume, maskBits, bits, box, pitch);
        return;
    }
    const int64_t wordsPerRow = pitch / 32;
    const int64_t firstWord = box[0] / 32;
    // Limited to the mask words left in the row. A box starting at x 64 (word 2), with 10 mask
    // words per row and a pitch of 512, clears 8 words per row.
    const int64_t words = std::min(wordsPerRow, volume->maskWordsPerRow - firstWord);
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    for (int64_t z = box[2]; z <= box[5]; ++z)
        for (int64_t y = box[1]; y <= box[4]; ++y) {
            uint32_t *out = bits + ((z - box[2]) * height + (y - box[1])) * wordsPerRow;
            // The mask covers the whole volume, one row of maskWordsPerRow words per (z, y), so
            // its rows are indexed by absolute z and y.
            const uint32_t *cut = maskBits + (z * volume->size[1] + y) * volume->maskWordsPerRow + firstWord;
            for (int64_t j = 0; j < words; ++j)
                out[j] &= ~cut[j];
        }
}

bool boxInside(const ZqVolume *volume, const int32_t box[6])
{
    // Each axis needs 0 <= low <= high < volume size.
    for (int axis = 0; axis < 3; ++axis)
        if (box[axis] < 0 || box[axis] > box[axis + 3] || box[axis + 3] >= volume->size[axis])
            return false;
    return true;
}

// Clip planes on a device: the visible voxels ANDed with the voxels inside
// every plane.
ZqResult clippedDeviceVisibleVoxels(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                                    uint32_t *bits, const int32_t box[6], int32_t pitch)
{
    // The number of words in a bitmap of the box at the given pitch in bits.
    const int64_t words = (int64_t(box[4]) - box[1] + 1) * (int64_t(box[5]) - box[2] + 1) * (pitch / 32);
    auto *inside = static_cast<uint32_t *>(std::calloc(size_t(words), sizeof(uint32_t)));
    if (!inside)
        return ZQ_OUT_OF_MEMORY;
    // The clip-plane bits are set into the zeroed buffer first. The visible read runs only when
    // that step succeeds.
    ZqResult result = zqClipPlanesToBoxBitmap(renderer, i, ZQ_BITS_SET, inside, box, pitch);
    if (result == ZQ_OK)
        result = zqReadVisibleVoxels(renderer, table, i, id, threshold, bits, box, pitch);
    // The AND runs only after both reads succeed. The buffer is freed on every path.
    if (result == ZQ_OK)
        for (int64_t w = 0; w < words; ++w)
            bits[w] &= inside[w];
    std::free(inside);
    return result;
}

} // namespace

float *zqShiftValueTable(const ZqVolume *volume, const float *table)
{
    // A null return tells StoredValueTable to use the caller's table as it is.
    if (!volume || !table || volume->valueOffset == 0)
        return nullptr;
    auto *shifted = static_cast<float *>(std::calloc(zqStoredValueCount, sizeof(float)));
    if (!shifted)
        return nullptr;
    const int32_t offset = volume->valueOffset;
    // Stored value s gets table[s - offset]. With an offset of 24, shifted[24] is table[0]. The
    // first offset entries keep the 0 from calloc, and the last offset entries of the caller's
    // table are dropped.
    std::copy(table, table + (zqStoredValueCount - offset), shifted + offset);
    return shifted;
}

ZqResult zqReadVisibleVoxelsInBox(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                                  uint32_t *bits, const int32_t box[6])
{
    QueryTarget target;
    if (const ZqResult found = target.find(renderer, i, id))
        return found;
    // The box is checked only after the layer is found, so lookup errors come first. The box may
    // reach outside the volume.
    if (!bits || !box || box[0] > box[3] || box[1] > box[4] || box[2] > box[5])
        return ZQ_BAD_VALUE;
    const ZqVolume *volume = target.volume;
    int32_t type = 0;
    if (const ZqResult dispatchable = volumeDeviceType(volume, &type))
        return dispatchable;
    const int64_t width = int64_t(box[3]) - box[0] + 1;
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    const int64_t count = width * height * (int64_t(box[5]) - box[2] + 1);
    // One bit per box voxel, rounded up to whole words: 40 voxels clear 2 words.
    std::memset(bits, 0, size_t((count - 1) / 32 + 1) * sizeof(uint32_t));
    const StoredValueTable values(volume, table, target.mask());
    if (type == ZQ_DEVICE_CUDA) {
        // The CUDA read gets only the caller's shifted table, or null, never the mask opacities.
        if (const ZqResult read = zqCudaReadVisibleVoxels(renderer, i, target.slot, values.shifted(), threshold,
                                                          bits, box, width, true))
            return read;
    } else {
        if (!volume->voxels)
            return ZQ_INVALID_STATE;
        // The loops are clipped to the volume. Box voxels outside it keep the 0 from the clear
        // above.
        const int32_t from[3] = {std::max(box[0], 0), std::max(box[1], 0), std::max(box[2], 0)};
        const int32_t to[3] = {std::min(box[3], volume->size[0] - 1), std::min(box[4], volume->size[1] - 1),
                               std::min(box[5], volume->size[2] - 1)};
        for (int32_t z = from[2]; z <= to[2]; ++z)
            for (int32_t y = from[1]; y <= to[1]; ++y) {
                const uint8_t *row = volume->voxels + volume->offsets[1][y] + volume->offsets[2][z];
                // This is the bit index x = 0 would have in this row, so rowBit + x is voxel x's
                // bit. With a width of 10 and x0 = 5, row 0 gives -5, and x = 5 maps to bit 0.
                const int64_t rowBit = ((int64_t(z) - box[2]) * height + (y - box[1])) * width - box[0];
                for (int32_t x = from[0]; x <= to[0]; ++x) {
                    const uint16_t value = *reinterpret_cast<const uint16_t *>(row + volume->offsets[0][x]);
                    // Stored value 0 never counts as visible in this call.
                    if (value != 0 && threshold < values.table()[value]) {
                        const int64_t bit = rowBit + x;
                        bits[bit >> 5] |= 1u << (bit & 31);
                    }
                }
            }
    }
    if (const uint32_t *cut = target.mask()->bits)
        zqClearCutVoxelsInBox(volume, cut, bits, box, width);
    return ZQ_OK;
}

ZqResult zqReadVisibleVoxels(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                             uint32_t *bits, const int32_t box[6], int32_t pitch)
{
    QueryTarget target;
    if (const ZqResult found = target.find(renderer, i, id))
        return found;
    const ZqVolume *volume = target.volume;
    // A pitch that is a multiple of 32 puts every row on a word, which visibleSlices relies on.
    if (!bits || !box || pitch % 32 != 0 || !boxInside(volume, box) || pitch < int64_t(box[3]) - box[0] + 1)
        return ZQ_BAD_VALUE;
    int32_t type = 0;
    if (const ZqResult dispatchable = volumeDeviceType(volume, &type))
        return dispatchable;
    const StoredValueTable values(volume, table, target.mask());
    if (type == ZQ_DEVICE_CUDA) {
        if (const ZqResult read = zqCudaReadVisibleVoxels(renderer, i, target.slot, values.shifted(), threshold,
                                                          bits, box, pitch, false))
            return read;
    } else {
        if (!volume->voxels)
            return ZQ_INVALID_STATE;
        VisibleJob job{volume, values.table(), threshold, bits, box, pitch / 32};
        // The slices box[2] through box[5] are split across the renderer's pool, and each job
        // handles its own first..last range.
        if (const ZqResult read = zqParallelFor(zqLayerOwner(renderer)->pool, visibleSlices, box[2], box[5], &job, 1))
            return read;
    }
    // This returns at once when the mask has no cut bits.
    clearCutVoxels(volume, target.mask()->bits, bits, box, pitch);
    return ZQ_OK;
}

ZqResult zqReadClippedVisibleVoxels(ZqRenderer *renderer, const float *table, int32_t i, int32_t id, float threshold,
                                    uint32_t *bits, const int32_t *box, int32_t pitch)
{
    QueryTarget target;
    if (const ZqResult found = target.find(renderer, i, id))
        return found;
    const ZqVolume *volume = target.volume;
    int32_t whole[6] = {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1};
    if (!box) {
        box = whole;
        // The whole-volume default uses the mask's row pitch, so the bitmap matches the mask's
        // layout.
        pitch = int32_t(volume->maskWordsPerRow * 32);
    }
    // Without clip planes, the plain read runs with its own checks.
    if (renderer->clipCount == 0)
        return zqReadVisibleVoxels(renderer, table, i, id, threshold, bits, box, pitch);
    // The box is not checked against the volume here. zqReadVisibleVoxels, called from
    // clippedDeviceVisibleVoxels, does that check.
    if (!bits || pitch % 32 != 0 || pitch < int64_t(box[3]) - box[0] + 1)
        return ZQ_BAD_VALUE;
    int32_t type = 0;
    if (const ZqResult dispatchable = volumeDeviceType(volume, &type))
        return dispatchable;
    // Clip planes are handled only for CUDA volumes; every other device type gets
    // ZQ_NOT_IMPLEMENTED.
    if (type != ZQ_DEVICE_CUDA)
        return ZQ_NOT_IMPLEMENTED;
    return clippedDeviceVisibleVoxels(renderer, table, i, id, threshold, bits, box, pitch);
}
