/*
 * Holds the coefficient blocks that one job loads, transforms and codes, sized from the MCU
 * geometry. It exposes the same memory as int16 or int32 blocks according to the geometry's
 * element type.
 */
#pragma once

#include "Encoder/BlockMemory.h"
#include "Encoder/McuGeometry.h"

#include <cstdint>
#include <memory>

namespace Jpeg {

// A job's work buffer: `lanesPerItem` lane groups of the geometry's lanes.
class BlockBuffer
{
public:
    BlockBuffer(const McuGeometry &geometry, int lanesPerItem);

    const McuGeometry &geometry() const { return m_geometry; }
    int lanesPerItem() const { return m_lanesPerItem; }
    // False after an unsupported lane count, a non-positive group count or a failed allocation.
    bool isValid() const { return m_memory.data() != nullptr; }
    // Only the accessor that matches geometry().bufferElement reads the memory correctly: 0 means
    // int16, 1 means int32.
    std::int16_t *int16Blocks() const { return static_cast<std::int16_t *>(m_memory.data()); }
    std::int32_t *int32Blocks() const { return static_cast<std::int32_t *>(m_memory.data()); }
    // Counts 64-sample blocks, whatever their element size.
    std::int64_t blockCount() const { return m_blockCount; }

private:
    McuGeometry m_geometry;
    int m_lanesPerItem = 0;
    std::int64_t m_blockCount = 0;
    BlockMemory m_memory;
};

} // namespace Jpeg
