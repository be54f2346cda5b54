/*
 * Sizes one job's work buffer and allocates it. Unless the lane count fits a 128- or 256-bit
 * vector of the element type, no memory is allocated and isValid() reports false.
 */
#include "Encoder/BlockBuffer.h"

namespace Jpeg {

BlockBuffer::BlockBuffer(const McuGeometry &geometry, int lanesPerItem)
    : m_geometry(geometry), m_lanesPerItem(lanesPerItem)
{
    // A zero or negative group count leaves the buffer empty and invalid.
    if (lanesPerItem <= 0)
        return;
    const bool int16 = geometry.bufferElement == 0;
    const int lanes = geometry.lanes;
    // These counts are 16 or 8 int16 lanes (256 or 128 bits) and 8 or 4 int32 lanes, plus 1 lane
    // for scalar code.
    const bool known = int16 ? (lanes == 1 || lanes == 8 || lanes == 16) : (lanes == 1 || lanes == 4 || lanes == 8);
    if (!known || (geometry.bufferElement != 0 && geometry.bufferElement != 1))
        return;
    m_blockCount = std::int64_t(lanesPerItem) * geometry.blocksPerMcu * lanes;
    const int elementBits = int16 ? 16 : 32;
    // A 128-byte memory block holds 64 int16 samples, so int32 blocks take two each. For example,
    // 4:2:0 with 6 blocks per MCU, 8 lanes and 1 group gives 48 blocks, which is 96 memory blocks
    // for int32.
    m_memory = BlockMemory(m_blockCount * (elementBits / 16), Tessal::Platform::widthOfLanes(lanes, elementBits));
}

} // namespace Jpeg
