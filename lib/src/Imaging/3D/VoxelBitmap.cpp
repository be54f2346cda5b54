/*
 * Stores a 3D binary mask as a packed bit array, one bit per voxel with x varying fastest, then y,
 * then z, in 32-bit words held by a shared buffer, plus per-axis offset tables whose guard entries
 * clamp to the border. setBounds sizes and allocates the storage. Copy assignment shares the word
 * buffer, while copyTo makes an independent copy. The bitwise operations work word by word when
 * both bitmaps have the same bounds, and row by row over the overlap otherwise. The morphology
 * runs from innerBoundary, which finds edge voxels, into dilateBy, which stamps a structuring
 * element such as ball() along those voxels through a VoxelStampTable.
 */
#include "Imaging/3D/VoxelBitmap.h"

#include "Imaging/3D/VoxelStampTable.h"

#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/BitRange.h"
#include "Imaging/Kernels/MaskWords.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Tessal {

namespace {

using Multiprocessing::ThreadPoolManager;

// Builds the offsets k * step for k in [0, extent), with margin extra entries at each end
// repeating the first and last offsets. Example: extent 4, margin 2, step 10 gives 0, 0, 0, 10,
// 20, 30, 30, 30. Indices from -margin to extent-1+margin then resolve to a border offset instead
// of leaving the grid.
QVector<qint64> offsetTable(qint64 extent, int margin, qint64 step)
{
    QVector<qint64> table(int(extent + 2 * qint64(margin)));
    // Shifting the base by margin lets callers index with negative values down to -margin.
    qint64 *entries = table.data() + margin;
    for (qint64 k = 0; k < extent; ++k)
        entries[k] = k * step;
    for (int m = 1; m <= margin; ++m) {
        entries[-m] = entries[0];
        entries[extent - 1 + m] = entries[extent - 1];
    }
    return table;
}

// One output row of the 3 x 3 x 3 dilation: the existing neighbour rows
// (slices zFirst..zLast, rows yFirst..yLast) are ORed into t, padded with a
// zero word at each end so that the carries from the neighbouring words need
// no border test.
void dilateRow(std::uint32_t *out, const std::uint32_t *source, int n, qint64 slice, qint64 zFirst, qint64 zLast,
               int yFirst, int yLast, std::uint32_t *column)
{
    // column[0] and column[n + 1] become the zero words at t[-1] and t[n], so the carry terms at w
    // = 0 and w = n - 1 read zeros.
    std::uint32_t *t = column + 1;
    const std::uint32_t *row = source + zFirst * slice + qint64(yFirst) * n;
    std::memcpy(t, row, size_t(n) * sizeof(std::uint32_t));
    // The first neighbour row is copied rather than ORed, so t needs no clearing beforehand. The z
    // and y limits are already clamped by the caller, so edge rows only OR the neighbours that
    // exist.
    for (qint64 z = zFirst; z <= zLast; ++z)
        for (int y = yFirst; y <= yLast; ++y) {
            if (z == zFirst && y == yFirst)
                continue;
            const std::uint32_t *r = source + z * slice + qint64(y) * n;
            for (int w = 0; w < n; ++w)
                t[w] |= r[w];
        }
    // These words are not touched by the memcpy above, so setting them after it is harmless. They
    // have to be reset on each call because the buffer is shared across rows.
    column[0] = 0;
    column[n + 1] = 0;
    // The row spans exactly n words, so the shifts never move bits into another row. Bit 31 of the
    // previous word becomes bit 0, and bit 0 of the next word becomes bit 31.
    for (int w = 0; w < n; ++w)
        out[w] = t[w] | (t[w] << 1) | (t[w] >> 1) | (t[w - 1] >> 31) | (t[w + 1] << 31);
}

} // namespace

VoxelBitmap::VoxelBitmap() = default;

// Aligned rows round the stored extent up to a whole number of words. Example: x0 = 0, x1 = 40
// gives 0 + 32 + 31 = 63, so the width is 64. The buffer is allocated zero-filled.
VoxelBitmap::VoxelBitmap(const VoxelBox &region, bool alignWidth, int guard)
{
    const int alignedX1 = alignWidth ? region.x0 + ((region.x1 - region.x0) / 32) * 32 + 31 : region.x1;
    setBounds(region.x0, region.y0, region.z0, alignedX1, region.y1, region.z1, guard, true);
    // box keeps the requested region even when the stored x extent was widened.
    box = region;
}

VoxelBitmap::VoxelBitmap(const VoxelBitmap &other)
{
    *this = other;
}

VoxelBitmap::VoxelBitmap(VoxelBitmap &&other) noexcept
{
    *this = std::move(other);
}

// Copying the shared_ptr and the word pointer makes both objects point at the same bits, so a
// write through one shows in the other. Use copyTo for separate storage.
VoxelBitmap &VoxelBitmap::operator=(const VoxelBitmap &other)
{
    if (this == &other)
        return *this;
    width = other.width;
    height = other.height;
    depth = other.depth;
    x0 = other.x0, y0 = other.y0, z0 = other.z0, x1 = other.x1, y1 = other.y1, z1 = other.z1;
    box = other.box;
    words = other.words;
    wordCount = other.wordCount;
    margin = other.margin;
    m_storage = other.m_storage;
    m_xOffsetTable = other.m_xOffsetTable;
    m_yOffsetTable = other.m_yOffsetTable;
    m_zOffsetTable = other.m_zOffsetTable;
    // The offset pointers must point into this object's own tables, so they are rebuilt instead of
    // copied.
    pointTables();
    return *this;
}

VoxelBitmap &VoxelBitmap::operator=(VoxelBitmap &&other) noexcept
{
    if (this == &other)
        return *this;
    width = other.width;
    height = other.height;
    depth = other.depth;
    x0 = other.x0, y0 = other.y0, z0 = other.z0, x1 = other.x1, y1 = other.y1, z1 = other.z1;
    box = other.box;
    words = other.words;
    wordCount = other.wordCount;
    margin = other.margin;
    // Moving the storage leaves other without a buffer. Its pointers, count and tables are cleared
    // below so that it reads as empty.
    m_storage = std::move(other.m_storage);
    m_xOffsetTable = std::move(other.m_xOffsetTable);
    m_yOffsetTable = std::move(other.m_yOffsetTable);
    m_zOffsetTable = std::move(other.m_zOffsetTable);
    pointTables();
    other.words = nullptr;
    other.wordCount = 0;
    other.m_xOffsetTable.clear();
    other.m_yOffsetTable.clear();
    other.m_zOffsetTable.clear();
    other.pointTables();
    return *this;
}

// The offset pointers are set only when all three tables exist, and are then shifted past the
// margin. Otherwise all three are null.
void VoxelBitmap::pointTables()
{
    const bool present = !m_xOffsetTable.isEmpty() && !m_yOffsetTable.isEmpty() && !m_zOffsetTable.isEmpty();
    xOffsets = present ? m_xOffsetTable.constData() + margin : nullptr;
    yOffsets = present ? m_yOffsetTable.constData() + margin : nullptr;
    zOffsets = present ? m_zOffsetTable.constData() + margin : nullptr;
}

bool VoxelBitmap::setBounds(int bx0, int by0, int bz0, int bx1, int by1, int bz1, int guard, bool zeroFill)
{
    // Bounds are inclusive. Sizes are computed in 64 bits so that huge or inverted bounds are
    // rejected rather than wrapped.
    const qint64 w = qint64(bx1) - bx0 + 1;
    const qint64 h = qint64(by1) - by0 + 1;
    const qint64 d = qint64(bz1) - bz0 + 1;
    if (w <= 0 || h <= 0 || d <= 0 || guard < 0 || w + 2 * qint64(guard) > std::numeric_limits<int>::max()
        || h + 2 * qint64(guard) > std::numeric_limits<int>::max()
        || d + 2 * qint64(guard) > std::numeric_limits<int>::max())
        return false;
    // This rounds up to whole words. Example: 40 x 3 x 2 = 240 voxels gives 239 / 32 + 1 = 8
    // words.
    const qint64 count = (w * h * d - 1) / 32 + 1;

    // Storage is prepared in locals before any member changes, so a failed allocation returns
    // false and leaves the object as it was. When the count matches, the existing buffer and its
    // bits are kept and zeroFill has no effect.
    std::shared_ptr<std::uint32_t> storage = m_storage;
    std::uint32_t *newWords = words;
    // A buffer of another size is never reused: it would be read past its end.
    if (!newWords || count != wordCount) {
        void *buffer = zeroFill ? std::calloc(size_t(count), sizeof(std::uint32_t))
                                : std::malloc(size_t(count) * sizeof(std::uint32_t));
        if (!buffer)
            return false;
        newWords = static_cast<std::uint32_t *>(buffer);
        storage = std::shared_ptr<std::uint32_t>(newWords, [](std::uint32_t *p) { std::free(p); });
    }

    // Fields are assigned only after allocation has succeeded. The tables give x step 1, y step w
    // and z step w * h, so an index is x + y * w + z * w * h relative to the origin.
    x0 = bx0, y0 = by0, z0 = bz0, x1 = bx1, y1 = by1, z1 = bz1;
    box = VoxelBox(bx0, by0, bz0, bx1, by1, bz1);
    width = int(w);
    height = int(h);
    depth = int(d);
    margin = guard;
    m_xOffsetTable = offsetTable(w, guard, 1);
    m_yOffsetTable = offsetTable(h, guard, w);
    m_zOffsetTable = offsetTable(d, guard, w * h);
    pointTables();
    wordCount = count;
    m_storage = std::move(storage);
    words = newWords;
    return true;
}

// Returns 0 (serial) unless rows are a whole number of words. In that case every row starts on a
// word boundary, and tasks on different slices never write the same word. Mode 2 means automatic:
// parallel above one million voxels. Example: 100 x 100 x 101 = 1,010,000 gives 1. Any other mode
// is returned unchanged.
int VoxelBitmap::parallelMode(int mode, const VoxelBox &region) const
{
    if (width <= 0 || width % 32 != 0)
        return 0;
    if (mode != 2)
        return mode;
    const qint64 voxels = region.isValid() ? region.voxelCount() : bounds().voxelCount();
    return voxels > 1000000 ? 1 : 0;
}

// The copy is built in a local and moved into target only at the end, so target is left unchanged
// when malloc fails. A bitmap without words yields one with the same geometry and no buffer.
bool VoxelBitmap::copyTo(VoxelBitmap &target) const
{
    VoxelBitmap copy;
    if (words) {
        void *buffer = std::malloc(size_t(wordCount) * sizeof(std::uint32_t));
        if (!buffer)
            return false;
        std::memcpy(buffer, words, size_t(wordCount) * sizeof(std::uint32_t));
        copy.words = static_cast<std::uint32_t *>(buffer);
        copy.m_storage = std::shared_ptr<std::uint32_t>(copy.words, [](std::uint32_t *p) { std::free(p); });
    }
    copy.width = width;
    copy.height = height;
    copy.depth = depth;
    copy.x0 = x0, copy.y0 = y0, copy.z0 = z0, copy.x1 = x1, copy.y1 = y1, copy.z1 = z1;
    copy.box = box;
    copy.wordCount = wordCount;
    copy.margin = margin;
    copy.m_xOffsetTable = m_xOffsetTable;
    copy.m_yOffsetTable = m_yOffsetTable;
    copy.m_zOffsetTable = m_zOffsetTable;
    copy.pointTables();
    target = std::move(copy);
    return true;
}

// Counts set bits in the n consecutive bit indices starting at (x, y, z); the last index is start
// + n - 1. The table and hardware variants below differ only in the counting kernel they call.
qint64 VoxelBitmap::countSetInRun(int x, int y, int z, int n) const
{
    const qint64 start = bitIndex(x, y, z);
    return Imaging::countSetBits(words, start, start + n - 1);
}

qint64 VoxelBitmap::countSetInRunTable(int x, int y, int z, int n) const
{
    const qint64 start = bitIndex(x, y, z);
    return Imaging::countSetBitsTable(words, start, start + n - 1);
}

qint64 VoxelBitmap::countSetInRunHardware(int x, int y, int z, int n) const
{
    const qint64 start = bitIndex(x, y, z);
    return Imaging::countSetBitsHardware(words, start, start + n - 1);
}

int VoxelBitmap::findClearInRow(int x, int y, int z) const
{
    if (x > box.x1)
        return -1;
    return int(Imaging::findClearBit(words, bitIndex(x, y, z), qint64(box.x1) - x + 1));
}

// Bit i lives in word i / 32 at position i % 32, least significant first. Example: i = 70 is word
// 2, bit 6.
bool VoxelBitmap::bit(int x, int y, int z) const
{
    const qint64 i = bitIndex(x, y, z);
    return (words[i >> 5] >> (i & 31)) & 1u;
}

void VoxelBitmap::setBit(int x, int y, int z, bool value)
{
    const qint64 i = bitIndex(x, y, z);
    if (value)
        words[i >> 5] |= 1u << (i & 31);
    else
        words[i >> 5] &= ~(1u << (i & 31));
}

void VoxelBitmap::subtract(const VoxelBitmap &other, const VoxelBox &region, int mode)
{
    if (!words || !other.words)
        return;
    // With identical bounds and the whole bitmap in scope, the operation reduces to a word-wise
    // AND-NOT with automatic parallelism; the mode argument is not used here.
    if (bounds() == other.bounds() && (!region.isValid() || region == bounds())) {
        subtractWords(other.words, 2);
        return;
    }
    // Otherwise only the overlap of both bounds, further cut to region when region is valid, is
    // processed. An empty overlap returns without change.
    VoxelBox work = bounds().intersected(other.bounds());
    if (work.isValid() && region.isValid())
        work = work.intersected(region);
    if (!work.isValid())
        return;
    // This copy shares other's words (see copy assignment), so it costs no bit copying.
    const VoxelBitmap source = other;
    const auto body = [this, &source, work](qint64 first, qint64 last) {
        for (qint64 z = first; z <= last; ++z)
            for (int y = work.y0; y <= work.y1; ++y)
                clearMaskedBits(words, bitIndex(work.x0, y, int(z)), source.words,
                                source.bitIndex(work.x0, y, int(z)), qint64(work.x1) - work.x0 + 1);
    };
    // Each task handles whole z slices. The slice extent is clipped to the overlap, not to the
    // full bitmap.
    ThreadPoolManager::parallelForRange(parallelMode(mode, work) != 0, body, work.z0, work.z1,
                                        work.z1 - work.z0 + 1);
}

// source must hold at least wordCount words, since the loop indexes it over this bitmap's full
// count.
void VoxelBitmap::subtractWords(const std::uint32_t *source, int mode)
{
    if (!words || !source)
        return;
    std::uint32_t *target = words;
    ThreadPoolManager::parallelFor(
        parallelMode(mode, VoxelBox()) != 0,
        [target, source](qint64 first, qint64 last) {
            for (qint64 i = first; i <= last; ++i)
                target[i] &= ~source[i];
        },
        wordCount);
}

// The box parameter hides the member of the same name. Matching bounds use wordOp per word with
// automatic parallelism; otherwise rowOp runs per row over the overlap, split by slice.
template <typename RowOp>
void VoxelBitmap::combine(const VoxelBitmap &other, const VoxelBox &box, int mode, RowOp rowOp,
                          std::uint32_t (*wordOp)(std::uint32_t, std::uint32_t))
{
    if (!words || !other.words)
        return;
    if (bounds() == other.bounds() && (!box.isValid() || box == bounds())) {
        std::uint32_t *target = words;
        const std::uint32_t *source = other.words;
        ThreadPoolManager::parallelFor(
            parallelMode(2, VoxelBox()) != 0,
            [target, source, wordOp](qint64 first, qint64 last) {
                for (qint64 i = first; i <= last; ++i)
                    target[i] = wordOp(target[i], source[i]);
            },
            wordCount);
        return;
    }
    VoxelBox region = bounds().intersected(other.bounds());
    if (box.isValid() && region.isValid())
        region = region.intersected(box);
    if (!region.isValid())
        return;
    const VoxelBitmap source = other;
    ThreadPoolManager::parallelForRange(
        parallelMode(mode, region) != 0,
        [this, &source, region, rowOp](qint64 first, qint64 last) {
            for (qint64 z = first; z <= last; ++z)
                for (int y = region.y0; y <= region.y1; ++y)
                    rowOp(words, bitIndex(region.x0, y, int(z)), source.words, source.bitIndex(region.x0, y, int(z)),
                          qint64(region.x1) - region.x0 + 1);
        },
        region.z0, region.z1, region.z1 - region.z0 + 1);
}

// An invalid box means the whole overlap of the two bounds. Outside that overlap this bitmap keeps
// its bits.
void VoxelBitmap::copyFrom(const VoxelBitmap &other, const VoxelBox &box, int mode)
{
    combine(other, box, mode, Imaging::copyBitRange, [](std::uint32_t, std::uint32_t s) { return s; });
}

void VoxelBitmap::andWith(const VoxelBitmap &other, const VoxelBox &box, int mode)
{
    combine(other, box, mode, Imaging::andBitRange, [](std::uint32_t t, std::uint32_t s) { return t & s; });
}

// Both word-wise routines assume source has this bitmap's layout and at least wordCount words.
void VoxelBitmap::copyWords(const std::uint32_t *source, int mode)
{
    if (!words || !source)
        return;
    std::uint32_t *target = words;
    ThreadPoolManager::parallelFor(
        parallelMode(mode, VoxelBox()) != 0,
        [target, source](qint64 first, qint64 last) {
            for (qint64 i = first; i <= last; ++i)
                Imaging::assignWord(target[i], source[i]);
        },
        wordCount);
}

void VoxelBitmap::andWords(const std::uint32_t *source, int mode)
{
    if (!words || !source)
        return;
    std::uint32_t *target = words;
    ThreadPoolManager::parallelFor(
        parallelMode(mode, VoxelBox()) != 0,
        [target, source](qint64 first, qint64 last) {
            for (qint64 i = first; i <= last; ++i)
                Imaging::andWord(target[i], source[i]);
        },
        wordCount);
}

// These helpers handle slices first..last inclusive on the calling thread, with no check that
// region lies inside either bitmap.
void VoxelBitmap::copyBoxSlices(int first, int last, const VoxelBox &region, const VoxelBitmap &source)
{
    for (int z = first; z <= last; ++z)
        for (int y = region.y0; y <= region.y1; ++y)
            Imaging::copyBitRange(words, bitIndex(region.x0, y, z), source.words, source.bitIndex(region.x0, y, z),
                                  qint64(region.x1) - region.x0 + 1);
}

void VoxelBitmap::andBoxSlices(int first, int last, const VoxelBox &region, const VoxelBitmap &source)
{
    for (int z = first; z <= last; ++z)
        for (int y = region.y0; y <= region.y1; ++y)
            Imaging::andBitRange(words, bitIndex(region.x0, y, z), source.words, source.bitIndex(region.x0, y, z),
                                 qint64(region.x1) - region.x0 + 1);
}

// The first and last slices are copied unchanged. Each inner slice goes to the surface kernel with
// the slice stride so it can reach the slices above and below. Rows are n = width / 32 words, so
// slice z starts at z * n * height.
void VoxelBitmap::surfaceSlices(int first, int last, std::uint32_t *destination, const std::uint32_t *source) const
{
    const int n = width / 32;
    const qint64 sliceStride = qint64(n) * height;
    for (int z = first; z <= last; ++z) {
        std::uint32_t *d = destination + z * sliceStride;
        const std::uint32_t *s = source + z * sliceStride;
        if (z == 0 || z == depth - 1)
            Imaging::copySlice(d, s, n, height);
        else
            Imaging::surfaceSlice(d, s, n, height, sliceStride);
    }
}

bool VoxelBitmap::surface(std::uint32_t *destination, const std::uint32_t *source, int mode) const
{
    // The kernel reads neighbours of source while writing destination, so the two must be
    // different buffers. Rows must fill whole words.
    if (!destination || !source || destination == source || width <= 0 || width % 32 != 0)
        return false;
    if (depth == 1) {
        Imaging::copySlice(destination, source, width / 32, height);
        return true;
    }
    ThreadPoolManager::parallelFor(
        parallelMode(mode, VoxelBox()) != 0,
        [this, destination, source](qint64 first, qint64 last) { surfaceSlices(int(first), int(last), destination, source); },
        depth);
    return true;
}

// Every word is complemented, including any bits in the last word past the final voxel. An empty
// or unallocated bitmap returns an empty result.
VoxelBitmap VoxelBitmap::inverted() const
{
    VoxelBitmap result;
    if (!words || !copyTo(result))
        return VoxelBitmap();
    for (qint64 i = 0; i < result.wordCount; ++i)
        result.words[i] = ~result.words[i];
    return result;
}

// Positive shifts move bits toward higher indices. After the shift, count bits are cleared every
// step bits from first, to drop voxels that crossed a row or slice edge. Example: a shift of -1
// with first = width - 1, count 1 and step width clears the last column of each row, which
// received the next row's x = 0.
void VoxelBitmap::shiftVoxels(qint64 shift, qint64 first, qint64 count, qint64 step)
{
    if (!words)
        return;
    shiftBits(words, wordCount, shift);
    const qint64 voxels = qint64(width) * height * depth;
    for (qint64 start = first; start < voxels && count > 0; start += std::max<qint64>(step, 1))
        Imaging::fillBitRange(words, start, std::min(count, voxels - start), false);
}

VoxelBitmap &VoxelBitmap::dilateTo(VoxelBitmap &output, int mode) const
{
    if (!words) {
        output = VoxelBitmap();
        return output;
    }
    // For word-aligned rows, each output row is the OR of up to nine neighbour rows, widened by
    // one bit each way (dilateRow).
    if (width % 32 == 0) {
        // Every word is written, so the output needs fresh words, not a copy.
        VoxelBitmap grown;
        if (!grown.setBounds(x0, y0, z0, x1, y1, z1, margin, false)) {
            output = VoxelBitmap();
            return output;
        }
        grown.box = box;
        const int n = width / 32;
        const qint64 slice = qint64(n) * height;
        const std::uint32_t *source = words;
        std::uint32_t *target = grown.words;
        const int h = height, d = depth;
        // Each task reads only source and writes only its own slices of target, so slices can run
        // concurrently. Each task has its own scratch column of n + 2 words.
        const auto body = [=](qint64 first, qint64 last) {
            std::vector<std::uint32_t> column(size_t(n) + 2);
            for (qint64 z = first; z <= last; ++z) {
                // Neighbour slices and rows are clamped at the edges, so voxels outside the grid
                // count as clear.
                const qint64 zFirst = z > 0 ? z - 1 : z, zLast = z + 1 < d ? z + 1 : z;
                for (int y = 0; y < h; ++y)
                    dilateRow(target + z * slice + qint64(y) * n, source, n, slice, zFirst, zLast, y > 0 ? y - 1 : y,
                              y + 1 < h ? y + 1 : y, column.data());
            }
        };
        const bool parallel = depth > 1 && parallelMode(mode, VoxelBox()) != 0;
        Multiprocessing::ThreadPoolManager::parallelForRange(parallel, body, 0, depth - 1, 1);
        output = std::move(grown);
        return output;
    }
    // On allocation failure, output is returned as it stands.
    if (!copyTo(output))
        return output;
    // Rows not on word boundaries: three separable passes of shifted copies.
    const qint64 w = width, s = w * height;
    // Each entry is shift, first, count, step for shiftVoxels: minus and plus one along x, then y
    // (w bits, clearing a whole row), then z (s bits, clearing a whole slice).
    const struct {
        qint64 shift, first, count, step;
    } passes[3][2] = {{{-1, w - 1, 1, w}, {1, 0, 1, w}},
                      {{-w, w * (height - 1), w, s}, {w, 0, w, s}},
                      {{-s, s * (depth - 1), s, s * depth}, {s, 0, s, s * depth}}};
    // current captures output before each axis, so both shifts of an axis start from the same
    // data, and each axis builds on the previous one. A single voxel becomes a row of 3, then a 3
    // x 3 square, then a 3 x 3 x 3 cube, matching the aligned path.
    for (const auto &axis : passes) {
        VoxelBitmap current;
        if (!output.copyTo(current))
            return output;
        for (const auto &pass : axis) {
            VoxelBitmap moved;
            if (!current.copyTo(moved))
                return output;
            moved.shiftVoxels(pass.shift, pass.first, pass.count, pass.step);
            for (qint64 i = 0; i < output.wordCount; ++i)
                output.words[i] |= moved.words[i];
        }
    }
    return output;
}

// The half-width is floor(radius) and must be in [1, 1024]; a NaN radius fails the first test.
// Voxels are kept while x^2 + y^2 + z^2 <= radius^2, using the unfloored radius. Example: radius
// 1.5 keeps the centre, the 6 face and the 12 edge neighbours (distance^2 1 and 2) but not the 8
// corners (3), 19 voxels in all.
VoxelBitmap VoxelBitmap::ball(double radius)
{
    const double r = std::floor(radius);
    if (!(r >= 1.0) || r > 1024.0)
        return VoxelBitmap();
    const int n = int(r);
    VoxelBitmap element;
    if (!element.setBounds(-n, -n, -n, n, n, n, 2, true))
        return VoxelBitmap();
    for (int z = -n; z <= n; ++z)
        for (int y = -n; y <= n; ++y)
            for (int x = -n; x <= n; ++x)
                if (radius * radius >= double(x * x + y * y + z * z))
                    element.setBit(x, y, z, true);
    return element;
}

// An out-of-range radius yields an empty ball, which makes dilateBy return false.
bool VoxelBitmap::dilateByBall(double radius, int mode)
{
    return dilateBy(ball(radius), mode);
}

// The new bitmap covers region with a guard of 2 and zeroed words. Only the part overlapping this
// bitmap's bounds is copied. If allocation fails, the result has no words.
VoxelBitmap VoxelBitmap::reframed(const VoxelBox &region, bool alignRows, int mode) const
{
    VoxelBitmap result(region, alignRows, 2);
    if (result.words && words)
        result.copyFrom(*this, VoxelBox(), mode);
    return result;
}

// When this bitmap lies inside other's bounds, a full copy keeps its layout. Otherwise the result
// is cut to the intersection of the two boxes, with aligned rows. Either way only voxels also set
// in other survive.
VoxelBitmap VoxelBitmap::maskedBy(const VoxelBitmap &other) const
{
    const VoxelBox b = bounds();
    const VoxelBox o = other.bounds();
    VoxelBitmap result;
    if (b.x0 >= o.x0 && b.y0 >= o.y0 && b.z0 >= o.z0 && b.x1 <= o.x1 && b.y1 <= o.y1 && b.z1 <= o.z1) {
        if (!copyTo(result))
            return VoxelBitmap();
    } else {
        result = reframed(box.intersected(other.box), true, 2);
    }
    if (result.words)
        result.intersectContained(other);
    return result;
}

// Acts only when this bitmap's bounds equal or lie inside other's. For any other overlap, nothing
// changes.
void VoxelBitmap::intersectContained(const VoxelBitmap &other)
{
    const VoxelBox b = bounds();
    const VoxelBox o = other.bounds();
    if (!words || !other.words)
        return;
    if (b == o) {
        for (qint64 i = 0; i < wordCount; ++i)
            words[i] &= other.words[i];
    } else if (b.x0 >= o.x0 && b.y0 >= o.y0 && b.z0 >= o.z0 && b.x1 <= o.x1 && b.y1 <= o.y1 && b.z1 <= o.z1) {
        andWith(other, VoxelBox(), 2);
    }
}

// The result holds the set voxels that touch a clear voxel. Word-aligned bitmaps use the surface
// kernel directly.
VoxelBitmap VoxelBitmap::innerBoundary(int mode) const
{
    if (!words)
        return VoxelBitmap();
    if (width % 32 == 0) {
        VoxelBitmap result;
        if (!copyTo(result) || !surface(result.words, words, mode))
            return VoxelBitmap();
        return result;
    }
    // The complement grown by one voxel meets exactly the voxels next to it.
    const VoxelBox grown(box.x0 - 1, box.y0 - 1, box.z0 - 1, box.x1 + 1, box.y1 + 1, box.z1 + 1);
    // Growing the frame by one voxel on every side puts clear voxels around the mask. After
    // inversion those count as outside, so voxels on the box faces are also reported. Dilating the
    // outside, cropping back to box and masking with this bitmap keeps the set voxels next to any
    // outside voxel.
    VoxelBitmap outside;
    reframed(grown, true, 2).inverted().dilateTo(outside, 2);
    return outside.reframed(box, false, 2).maskedBy(*this);
}

// Entries 0 to 2 are this bitmap shifted by -1, -width and -width*height, each with the wrapped
// row, column or slice cleared. Entries 3 to 5 shift entry 1 or 2 again by +1 or +width, so they
// combine two axes; the loop order guarantees their source exists. Any failed copy returns an
// empty vector.
std::vector<VoxelBitmap> VoxelBitmap::neighbourShifts() const
{
    const qint64 sx = width, sxy = qint64(width) * height, all = sxy * depth;
    std::vector<VoxelBitmap> shifts(6);
    const struct {
        int from;
        qint64 shift, first, count, step;
    } steps[6] = {{-1, -1, sx - 1, 1, sx},       {-1, -sx, sx * (height - 1), sx, sxy}, {-1, -sxy, sxy * (depth - 1), sxy, all},
                  {1, 1, 0, 1, sx},             {2, 1, 0, 1, sx},                       {2, sx, 0, sx, sxy}};
    for (int k = 0; k < 6; ++k) {
        const VoxelBitmap &from = steps[k].from < 0 ? *this : shifts[size_t(steps[k].from)];
        if (!from.copyTo(shifts[size_t(k)]) || !shifts[size_t(k)].words)
            return {};
        shifts[size_t(k)].shiftVoxels(steps[k].shift, steps[k].first, steps[k].count, steps[k].step);
    }
    return shifts;
}

// Walks each row of region in boundary as runs, and stamps the element's table entry for every set
// voxel. The entry is chosen by a 6-bit code of which earlier or adjacent neighbours are set: bit
// 0 the previous voxel in the run, bit 1 the row above, bit 2 the slice behind, bits 3 and 4 those
// two one column right, bit 5 the slice behind one row down.
void VoxelBitmap::stampBoundary(const VoxelBitmap &boundary, const VoxelBox &region, const VoxelStampTable &table,
                                int firstSlice, int lastSlice)
{
    if (lastSlice < firstSlice)
        return;
    const qint64 sx = width, sxy = qint64(width) * height;
    // w is the element table's x span minus one. Example: a radius-2 ball spanning -2..2 gives 4.
    const qint64 w = qint64(table.box().x1) - table.box().x0;
    const qint64 rowLength = qint64(region.x1) - region.x0 + 1;
    // There is one run length per transition plus one. The 16-bit lengths rely on dilateBy
    // rejecting rows of 32767 voxels or more.
    std::vector<std::int16_t> runs(static_cast<size_t>(rowLength) + 1);
    std::vector<int> configurations(static_cast<size_t>(rowLength));
    const std::uint32_t *q = boundary.words;
    const auto bitAt = [q](qint64 i) { return int((q[i >> 5] >> (i & 31)) & 1u); };
    for (int z = firstSlice; z <= lastSlice; ++z)
        for (int y = region.y0; y <= region.y1; ++y) {
            int value = 0;
            const qint64 start = bitIndex(region.x0, y, z);
            // value flips after each run, so runs alternate between clear and set and only set
            // runs are stamped.
            const int count = Imaging::bitRunLengths(q, start, rowLength, runs.data(), value);
            // Which earlier neighbours exist: rows and slices before the first
            // and columns past the last have none.
            const bool up = y > y0, back = z > z0, down = y < y1;
            qint64 x = region.x0;
            for (int r = 0; r < count; x += runs[size_t(r)], ++r, value ^= 1) {
                if (!value)
                    continue;
                const qint64 h = runs[size_t(r)];
                const qint64 v = start + (x - region.x0);
                // all starts with all six bits set and keeps only those shared by every voxel of
                // the run.
                int all = 63;
                for (qint64 k = 0; k < h; ++k) {
                    const qint64 i = v + k;
                    const bool right = x + k < x1;
                    // Inside a set run every voxel after the first has a set left neighbour. The
                    // first one's left neighbour is clear or outside region.
                    int c = k > 0 ? 1 : 0;
                    if (up)
                        c |= bitAt(i - sx) << 1;
                    if (back)
                        c |= bitAt(i - sxy) << 2;
                    if (up && right)
                        c |= bitAt(i + 1 - sx) << 3;
                    if (back && right)
                        c |= bitAt(i + 1 - sxy) << 4;
                    if (back && down)
                        c |= bitAt(i - sxy + sx) << 5;
                    configurations[size_t(k)] = c;
                    all &= c;
                }
                // A run at least as long as the element's x span is stamped at once, with only the
                // neighbour bits common to all its voxels.
                if (h >= w) {
                    table.entry(all).stampRun(*this, v, h);
                    continue;
                }
                // Shorter runs are split into stretches of equal code. Each stretch is stamped
                // once: a single voxel with stampAt, longer stretches with stampRun.
                for (qint64 g = 0; g < h;) {
                    qint64 e = g + 1;
                    while (e < h && configurations[size_t(e)] == configurations[size_t(g)])
                        ++e;
                    const VoxelStampTable::Entry &entry = table.entry(configurations[size_t(g)]);
                    if (e - g == 1)
                        entry.stampAt(*this, v + g);
                    else
                        entry.stampRun(*this, v + g, e - g);
                    g = e;
                }
            }
        }
}

bool VoxelBitmap::dilateBy(const VoxelBitmap &element, int mode)
{
    // Allocation failures anywhere in the steps below end in false instead of an exception.
    try {
        if (!words || !element.words)
            return false;
        const VoxelBox &e = element.box;
        // The work frame is the box widened by the element's extent on each side. Example: box x
        // 0..9 with a ball spanning -2..2 gives -2..11.
        const VoxelBox grown(box.x0 + e.x0, box.y0 + e.y0, box.z0 + e.z0, box.x1 + e.x1, box.y1 + e.y1, box.z1 + e.z1);
        // Rows are run-length coded in 16-bit lengths.
        if (qint64(box.x1) - box.x0 >= 32767 || qint64(e.x1) - e.x0 >= 32767 || !grown.isValid())
            return false;
        VoxelBitmap padded = reframed(grown, true, mode);
        if (!padded.words)
            return false;
        // Only boundary voxels are stamped; the copied mask already covers the interior.
        const VoxelBitmap boundary = padded.innerBoundary(mode);
        if (!boundary.words)
            return false;
        const VoxelStampTable table(padded, element);
        if (!table.isValid())
            return false;
        const int first = box.z0, last = box.z1;
        if (mode == 0) {
            padded.stampBoundary(boundary, box, table, first, last);
        } else {
            // Slabs of one phase lie 2D slices apart, so no two tasks write a
            // word of the same slice.
            const qint64 d = qint64(e.z1) - e.z0 + 1;
            const qint64 slices = depth;
            // Slices are cut into slabs of d; phase 0 takes even slabs, phase 1 odd ones. Example:
            // depth 10, d = 3 gives even = 9 / 6 + 1 = 2 (slabs at 0 and 6) and odd = 6 / 6 + 1 =
            // 2 (slabs at 3 and 9, the last clamped to slice 9).
            const qint64 even = (slices - 1) / (2 * d) + 1;
            const qint64 odd = slices < d ? 0 : (slices - d - 1) / (2 * d) + 1;
            for (int phase = 0; phase < 2; ++phase) {
                // phase is captured by value; everything else is shared by reference across the
                // tasks.
                const auto body = [&, phase](qint64 firstTask, qint64 lastTask) {
                    for (qint64 i = firstTask; i <= lastTask; ++i) {
                        const qint64 s = first + (2 * i + phase) * d;
                        if (s <= last)
                            padded.stampBoundary(boundary, box, table, int(s), int(std::min<qint64>(s + d - 1, last)));
                    }
                };
                Multiprocessing::ThreadPoolManager::parallelForAlways(body, phase == 0 ? even : odd);
            }
        }
        // Only the part of padded inside this bitmap's own bounds is copied back, so growth beyond
        // the original bounds is dropped.
        copyFrom(padded, VoxelBox(), mode);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Shifts the whole word array as one bit string. Positive shifts move toward higher indices,
// negative ones toward lower, and vacated bits become zero. Example: 35 moves one whole word, then
// 3 bits. A magnitude of 32 * wordCount or more clears everything.
void shiftBits(std::uint32_t *words, qint64 wordCount, qint64 shift)
{
    if (shift == 0 || wordCount <= 0)
        return;
    const qint64 magnitude = shift < 0 ? -shift : shift;
    const qint64 whole = std::min(magnitude / 32, wordCount);
    const int bits = int(magnitude % 32);
    if (shift > 0) {
        if (whole > 0) {
            std::memmove(words + whole, words, size_t(wordCount - whole) * sizeof(std::uint32_t));
            std::memset(words, 0, size_t(whole) * sizeof(std::uint32_t));
        }
        // The loop runs downward so each word still reads its lower neighbour's original value.
        // The negative case runs upward for the same reason.
        if (bits)
            for (qint64 i = wordCount - 1; i >= 0; --i)
                words[i] = (words[i] << bits) | (i > 0 ? words[i - 1] >> (32 - bits) : 0u);
    } else {
        if (whole > 0) {
            std::memmove(words, words + whole, size_t(wordCount - whole) * sizeof(std::uint32_t));
            std::memset(words + wordCount - whole, 0, size_t(whole) * sizeof(std::uint32_t));
        }
        if (bits)
            for (qint64 i = 0; i < wordCount; ++i)
                words[i] = (words[i] >> bits) | (i + 1 < wordCount ? words[i + 1] << (32 - bits) : 0u);
    }
}

// Clears destination bits a..a+count-1 wherever the matching source bits from b onward are set.
void clearMaskedBits(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count)
{
    Imaging::forEachBitRangeWord(destination, a, source, b, count,
                                 [](std::uint32_t &word, std::uint32_t bits, std::uint32_t) { word &= ~bits; });
}

// Rounds up to a multiple of 32 for positive input. Example: 33 gives 64, 32 stays 32. Zero gives
// 32, because -1 / 32 truncates to 0.
int alignTo32(int a)
{
    return ((a - 1) / 32 + 1) * 32;
}

// Non-positive sizes map to 0, which avoids alignTo32 turning 0 into 32.
int alignSizeTo32(int a)
{
    return a <= 0 ? 0 : alignTo32(a);
}

} // namespace Tessal
