#pragma once

#include "Encoder/BitBuffer.h"
#include "Encoder/EncodeTables.h"
#include "Encoder/ImageInfo.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/SimdConfig.h"
#include "Encoder/ThreadPool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Jpeg {

class BlockBuffer;
class ScanAssembler;
struct KernelTable;

// Guards the coefficients of the last item of one job's range, which the
// next job also needs for its DC predictors; whoever comes first computes
// them.
struct ItemHandover
{
    std::mutex mutex;
    bool filled = false;
};

// Codes a range of items into one job's bit buffer. Jobs joined in order
// form one scan: each starts its DC prediction from the item before it.
class ScanJob
{
public:
    struct Shared
    {
        ImageInfo image;
        const std::uint8_t *pixels = nullptr;
        SimdConfig config;
        int quality = 75;
        int huffmanLanes = 1;
        int stuffingLanes = 1;
        const KernelTable *coder = nullptr; // of the Huffman width
        const EncodeTables *tables = nullptr;
        McuGeometry geometry;
        int lanesPerItem = 1;
        std::int64_t blocksPerItem = 0;
        std::int16_t *coefficients = nullptr;
        ItemHandover *handovers = nullptr;
        BitBuffer *buffers = nullptr;
        ScanAssembler *assembler = nullptr; // told when a job's bits are complete
        std::atomic<bool> failed {false};
    };

    explicit ScanJob(Shared &shared) : m_shared(shared) {}

    void operator()(int jobIndex, std::int64_t firstItem, std::int64_t lastItem) const;

    // Items 0..items-1 in `jobs` contiguous ranges of near-equal length, the
    // longer ones first.
    static std::vector<ThreadPool::Range> ranges(std::int64_t items, int jobs);

    // Room to reserve for the bits of `blocks` blocks at `quality`: a guess,
    // exceeded only by unusually busy pictures.
    static std::int64_t expectedBits(std::int64_t blocks, int quality);

    // Bits a group of blocks may need: the worst case of a block with the
    // standard tables is about 1,710 bits, plus a pending end of block.
    static constexpr std::int64_t reservedBitsPerBlock = 2048;

private:
    void run(int jobIndex, std::int64_t firstItem, std::int64_t lastItem) const;
    int computeItem(BlockBuffer &work, std::vector<McuPosition> &positions, std::int64_t item,
                    std::int16_t *slot) const;
    void padEdgeBlocks(const McuPosition *positions, std::int16_t *slot, int count) const;
    bool codeItem(BitBuffer &buffer, int *lastDc, const std::int16_t *slot, int count) const;
    std::int16_t *slotA(int jobIndex) const;
    std::int16_t *slotB(int jobIndex) const;

    Shared &m_shared;
};

} // namespace Jpeg
