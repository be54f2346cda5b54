#pragma once

#include <cstdint>

namespace Jpeg {

// The encoder's large buffers live on from frame to frame: a fresh page costs
// a fault on first touch, and pages handed back to the system make every
// thread of the process flush its TLB, which stalls parallel encodes most.
namespace RecycledMemory {

// At least `bytes` bytes aligned to 64; null when memory is short or the
// size is not positive.
void *take(std::int64_t bytes);
// Takes back memory from take() of the same size.
void give(void *memory, std::int64_t bytes);

// Bytes kept for reuse at most; beyond it memory goes back to the system.
constexpr std::int64_t keptBytesLimit = std::int64_t(64) << 20;

} // namespace RecycledMemory

} // namespace Jpeg
