#include "Imaging/3D/VoxelBitmap.h"

#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/BitRange.h"
#include "Imaging/Kernels/MaskWords.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace Tessal {

namespace {

using Multiprocessing::ThreadPoolManager;

QVector<qint64> offsetTable(qint64 extent, int margin, qint64 step)
{
    QVector<qint64> table(int(extent + 2 * qint64(margin)));
    qint64 *entries = table.data() + margin;
    for (qint64 k = 0; k < extent; ++k)
        entries[k] = k * step;
    for (int m = 1; m <= margin; ++m) {
        entries[-m] = entries[0];
        entries[extent - 1 + m] = entries[extent - 1];
    }
    return table;
}

} // namespace

VoxelBitmap::VoxelBitmap() = default;

VoxelBitmap::VoxelBitmap(const VoxelBox &region, bool alignWidth, int guard)
{
    const int alignedX1 = alignWidth ? region.x0 + ((region.x1 - region.x0) / 32) * 32 + 31 : region.x1;
    setBounds(region.x0, region.y0, region.z0, alignedX1, region.y1, region.z1, guard, true);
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

void VoxelBitmap::pointTables()
{
    const bool present = !m_xOffsetTable.isEmpty() && !m_yOffsetTable.isEmpty() && !m_zOffsetTable.isEmpty();
    xOffsets = present ? m_xOffsetTable.constData() + margin : nullptr;
    yOffsets = present ? m_yOffsetTable.constData() + margin : nullptr;
    zOffsets = present ? m_zOffsetTable.constData() + margin : nullptr;
}

bool VoxelBitmap::setBounds(int bx0, int by0, int bz0, int bx1, int by1, int bz1, int guard, bool zeroFill)
{
    const qint64 w = qint64(bx1) - bx0 + 1;
    const qint64 h = qint64(by1) - by0 + 1;
    const qint64 d = qint64(bz1) - bz0 + 1;
    if (w <= 0 || h <= 0 || d <= 0 || guard < 0 || w + 2 * qint64(guard) > std::numeric_limits<int>::max()
        || h + 2 * qint64(guard) > std::numeric_limits<int>::max()
        || d + 2 * qint64(guard) > std::numeric_limits<int>::max())
        return false;
    const qint64 count = (w * h * d - 1) / 32 + 1;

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

int VoxelBitmap::parallelMode(int mode, const VoxelBox &region) const
{
    if (width <= 0 || width % 32 != 0)
        return 0;
    if (mode != 2)
        return mode;
    const qint64 voxels = region.isValid() ? region.voxelCount() : bounds().voxelCount();
    return voxels > 1000000 ? 1 : 0;
}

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
    if (bounds() == other.bounds() && (!region.isValid() || region == bounds())) {
        subtractWords(other.words, 2);
        return;
    }
    VoxelBox work = bounds().intersected(other.bounds());
    if (work.isValid() && region.isValid())
        work = work.intersected(region);
    if (!work.isValid())
        return;
    const VoxelBitmap source = other;
    const auto body = [this, &source, work](qint64 first, qint64 last) {
        for (qint64 z = first; z <= last; ++z)
            for (int y = work.y0; y <= work.y1; ++y)
                clearMaskedBits(words, bitIndex(work.x0, y, int(z)), source.words,
                                source.bitIndex(work.x0, y, int(z)), qint64(work.x1) - work.x0 + 1);
    };
    ThreadPoolManager::parallelForRange(parallelMode(mode, work) != 0, body, work.z0, work.z1,
                                        work.z1 - work.z0 + 1);
}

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

void VoxelBitmap::copyFrom(const VoxelBitmap &other, const VoxelBox &box, int mode)
{
    combine(other, box, mode, Imaging::copyBitRange, [](std::uint32_t, std::uint32_t s) { return s; });
}

void VoxelBitmap::andWith(const VoxelBitmap &other, const VoxelBox &box, int mode)
{
    combine(other, box, mode, Imaging::andBitRange, [](std::uint32_t t, std::uint32_t s) { return t & s; });
}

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

void clearMaskedBits(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count)
{
    Imaging::forEachBitRangeWord(destination, a, source, b, count,
                                 [](std::uint32_t &word, std::uint32_t bits, std::uint32_t) { word &= ~bits; });
}

int alignTo32(int a)
{
    return ((a - 1) / 32 + 1) * 32;
}

int alignSizeTo32(int a)
{
    return a <= 0 ? 0 : alignTo32(a);
}

} // namespace Tessal
