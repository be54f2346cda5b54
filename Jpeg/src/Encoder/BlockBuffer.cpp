#include "Encoder/BlockBuffer.h"

namespace Jpeg {

BlockBuffer::BlockBuffer(const McuGeometry &geometry, int lanesPerItem)
    : m_geometry(geometry), m_lanesPerItem(lanesPerItem)
{
    if (lanesPerItem <= 0)
        return;
    const bool int16 = geometry.bufferElement == 0;
    const int lanes = geometry.lanes;
    const bool known = int16 ? (lanes == 1 || lanes == 8 || lanes == 16) : (lanes == 1 || lanes == 4 || lanes == 8);
    if (!known || (geometry.bufferElement != 0 && geometry.bufferElement != 1))
        return;
    m_blockCount = std::int64_t(lanesPerItem) * geometry.blocksPerMcu * lanes;
    const std::int64_t bytes = m_blockCount * 64 * (int16 ? 2 : 4);
    m_memory = AlignedMemory(bytes, lanes == 1 ? 1 : 32);
}

AlignedMemory BlockBuffer::allocateSlots(std::int64_t blockCount, int lanes)
{
    return AlignedMemory(blockCount * 128, lanes <= 1 ? 1 : 32);
}

} // namespace Jpeg
