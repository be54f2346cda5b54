/*
 * Codes one job's range of items into its bit buffer: each item's MCUs are loaded, transformed,
 * quantised, gathered into a coefficient slot, edge-padded and Huffman-coded. The last item of a
 * range goes to a second slot guarded by a handover, and the next job also reads its starting DC
 * predictors there, so whichever of the two arrives first computes it once. A finished job tells
 * the assembler, if there is one; failures set the shared failed flag.
 */
#include "Encoder/ScanJob.h"

#include "Encoder/BlockBuffer.h"
#include "Encoder/ScanAssembly.h"
#include "Kernels/KernelTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace Jpeg {

// Each job has two slots of blocksPerItem x 64 coefficients: job j's first slot starts at 2j x
// blocksPerItem x 64, and its second follows right after.
std::int16_t *ScanJob::slotA(int jobIndex) const
{
    return m_shared.coefficients + 2 * std::int64_t(jobIndex) * m_shared.blocksPerItem * 64;
}

std::int16_t *ScanJob::slotB(int jobIndex) const { return slotA(jobIndex) + m_shared.blocksPerItem * 64; }

// Ten items in three jobs: 10/3 is 3 remainder 1, so lengths 4, 3, 3 give 0..3, 4..6 and 7..9.
// Jobs beyond the items get length 0, a range ending one below its start.
std::vector<ThreadPool::Range> ScanJob::ranges(std::int64_t items, int jobs)
{
    std::vector<ThreadPool::Range> result;
    if (items <= 0 || jobs <= 0)
        return result;
    const std::int64_t q = items / jobs;
    const std::int64_t r = items % jobs;
    std::int64_t first = 0;
    for (int i = 0; i < jobs; ++i) {
        const std::int64_t length = q + (i < r ? 1 : 0);
        result.push_back({first, first + length - 1});
        first += length;
    }
    return result;
}

// Below quality 50 a block gets 32 bits; from 50 up the figure doubles every 10 steps, so 75 gives
// about 181 and 100 gives 1024.
std::int64_t ScanJob::expectedBits(std::int64_t blocks, int quality)
{
    const std::int64_t bitsPerBlock =
        quality < 50 ? 32 : std::int64_t(32 * std::pow(2.0, double(quality - 50) / 10.0));
    return blocks * bitsPerBlock;
}

void ScanJob::operator()(int jobIndex, std::int64_t firstItem, std::int64_t lastItem) const
{
    try {
        run(jobIndex, firstItem, lastItem);
    } catch (const std::bad_alloc &) {
        m_shared.failed = true;
    }
}

void ScanJob::run(int jobIndex, std::int64_t firstItem, std::int64_t lastItem) const
{
    const McuGeometry &geometry = m_shared.geometry;
    BlockBuffer work(geometry, m_shared.lanesPerItem);
    if (!work.isValid()) {
        m_shared.failed = true;
        return;
    }
    std::vector<McuPosition> positions(std::size_t(m_shared.lanesPerItem) * geometry.lanes);
    int lastDc[4] = {0, 0, 0, 0};

    if (jobIndex > 0) {
        ItemHandover &previous = m_shared.handovers[jobIndex - 1];
        {
            std::lock_guard<std::mutex> lock(previous.mutex);
            // The previous job may already have computed its last item; the mutex lets only one of
            // the two do so and makes the slot's contents visible to the other.
            if (!previous.filled) {
                computeItem(work, positions, firstItem - 1, slotB(jobIndex - 1));
                previous.filled = true;
            }
        }
        // The item before a range is always full.
        const std::int16_t *slot = slotB(jobIndex - 1);
        // This is the item's last MCU, taken as if the item were full; the DC of each component's
        // last block there is where this job's prediction continues.
        const std::int64_t lastMcu = std::int64_t(m_shared.lanesPerItem) * geometry.lanes - 1;
        for (std::size_t c = 0; c < geometry.components.size(); ++c) {
            const McuComponent &component = geometry.components[c];
            const std::int64_t block =
                lastMcu * geometry.blocksPerMcu + component.firstBlock + component.blockCount - 1;
            lastDc[c] = slot[block * 64];
        }
    }

    BitBuffer &buffer = m_shared.buffers[jobIndex];
    const std::int64_t mcus = (lastItem - firstItem + 1) * m_shared.lanesPerItem * geometry.lanes;
    if (!buffer.reserve(expectedBits(mcus * geometry.blocksPerMcu, m_shared.quality), m_shared.stuffingLanes)) {
        m_shared.failed = true;
        return;
    }

    std::int16_t *ownSlot = slotA(jobIndex);
    // Every item but the last is coded from the reused first slot; the last item sits in the
    // second slot, which is shared with the next job.
    for (std::int64_t item = firstItem; item < lastItem; ++item) {
        const int count = computeItem(work, positions, item, ownSlot);
        if (!codeItem(buffer, lastDc, ownSlot, count)) {
            m_shared.failed = true;
            return;
        }
    }

    ItemHandover &own = m_shared.handovers[jobIndex];
    {
        std::lock_guard<std::mutex> lock(own.mutex);
        if (!own.filled) {
            computeItem(work, positions, lastItem, slotB(jobIndex));
            own.filled = true;
        }
    }
    // Only the count is asked for, since the next job may have filled the second slot, and in that
    // case computeItem did not run here.
    const int count = geometry.itemPositions(m_shared.image, m_shared.lanesPerItem, lastItem, nullptr);
    if (!codeItem(buffer, lastDc, slotB(jobIndex), count)) {
        m_shared.failed = true;
        return;
    }
    if (m_shared.assembler)
        m_shared.assembler->jobFinished(jobIndex);
}

int ScanJob::computeItem(BlockBuffer &work, std::vector<McuPosition> &positions, std::int64_t item,
                         std::int16_t *slot) const
{
    const McuGeometry &geometry = m_shared.geometry;
    // Order matters: the gather puts the coefficients into the slot's layout, and only after that
    // can edge padding read the neighbouring block there.
    const int count = geometry.itemPositions(m_shared.image, m_shared.lanesPerItem, item, positions.data());
    geometry.loadSamples(work, m_shared.image, m_shared.pixels, positions.data(), count,
                         &m_shared.config.fastSubsampling);
    geometry.dctQuantize(work, m_shared.tables->quantDivisors, m_shared.tables->componentQuant.data(), count);
    if (geometry.bufferElement == 0)
        geometry.kernels->gatherBlocksInt16(geometry, slot, work.int16Blocks(), count);
    else
        geometry.kernels->gatherBlocksInt32(geometry, slot, work.int32Blocks(), count);
    padEdgeBlocks(positions.data(), slot, count);
    return count;
}

void ScanJob::padEdgeBlocks(const McuPosition *positions, std::int16_t *slot, int count) const
{
    const McuGeometry &geometry = m_shared.geometry;
    const ImageInfo &image = m_shared.image;
    const auto [mcusX, mcusY] = geometry.mcuGrid(image);
    const int perMcu = geometry.blocksPerMcu;
    const auto makeDummy = [&](int mcu, int blockInMcu) {
        std::int16_t *block = slot + (std::int64_t(mcu) * perMcu + blockInMcu) * 64;
        // A block outside the image becomes all-zero AC with the DC of the block before it in the
        // slot. That block is of the same component, since the dummies never fill a whole row or
        // column. The 128 bytes are its 64 coefficients.
        const std::int16_t dc = block[-64];
        std::memset(block, 0, 128);
        block[0] = dc;
    };

    // Width in blocks, rounded up: width 100 gives 13. With maxH 2, a component of h 2 gets (2 -
    // 13 % 2) % 2 = 1 dummy, its right column, and h 1 gets none.
    const int w8 = (image.width - 1) / 8 + 1;
    if (w8 % geometry.maxH > 0) {
        for (int k = 0; k < count; ++k) {
            if (positions[k].x != mcusX - 1)
                continue;
            for (const McuComponent &c : geometry.components) {
                const int dummies = (c.h - w8 % c.h) % c.h;
                for (int row = 0; row < c.v; ++row)
                    for (int col = c.h - dummies; col < c.h; ++col)
                        makeDummy(k, c.firstBlock + row * c.h + col);
            }
        }
    }
    const int h8 = (image.height - 1) / 8 + 1;
    if (h8 % geometry.maxV > 0) {
        for (int k = 0; k < count; ++k) {
            if (positions[k].y != mcusY - 1)
                continue;
            for (const McuComponent &c : geometry.components) {
                // Bottom rows work the same way: height 20 gives h8 = 3, so a component of v 2
                // gets its last block row as dummies.
                const int dummies = (c.v - h8 % c.v) % c.v;
                for (int row = c.v - dummies; row < c.v; ++row)
                    for (int col = 0; col < c.h; ++col)
                        makeDummy(k, c.firstBlock + row * c.h + col);
            }
        }
    }
}

bool ScanJob::codeItem(BitBuffer &buffer, int *lastDc, const std::int16_t *slot, int count) const
{
    const McuGeometry &geometry = m_shared.geometry;
    const int perMcu = geometry.blocksPerMcu;
    // MCUs are coded in groups of eight, each group after reserving its worst case plus a word: 8
    // MCUs of 6 blocks need 8 x 6 x 2048 + 64 = 98,368 bits of room.
    for (int first = 0; first < count; first += 8) {
        const int mcus = std::min(8, count - first);
        // The writer may also store one whole word past the last bit.
        if (!buffer.reserve(std::int64_t(mcus) * perMcu * reservedBitsPerBlock + 64, m_shared.stuffingLanes))
            return false;
        buffer.bitCount = m_shared.coder->huffmanEncodeBlocks(
            slot + std::int64_t(first) * perMcu * 64, geometry.blockComponent.data(), perMcu,
            m_shared.tables->componentCoder.data(), lastDc, mcus, buffer.words, buffer.bitCount, buffer.capacityWords);
    }
    return true;
}

} // namespace Jpeg
