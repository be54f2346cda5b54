#pragma once

#include "Encoder/BitBuffer.h"
#include "Encoder/Encoder.h"
#include "Encoder/OutputStream.h"
#include "Encoder/ThreadPool.h"

#include <vector>

namespace Jpeg {

struct KernelTable;

// Turns the jobs' bit streams into the scan's bytes and writes them: joins
// them bit-exactly, pads to a byte with 1-bits and inserts a 0 after every
// 0xFF. Large scans are joined and stuffed in pieces on the pool; the bytes
// are the same either way. Fills the join and stuff times. False when memory
// is short or a write fails or falls short.
bool writeScanBytes(OutputStream &stream, ThreadPool *pool, const std::vector<BitBuffer> &buffers,
                    const KernelTable &stuffer, int stuffingLanes, EncodeStageTimes &times);

// Scans of fewer bytes are assembled on the calling thread: waking the pool
// would cost more than it saves.
constexpr std::int64_t parallelAssemblyBytes = std::int64_t(256) << 10;

} // namespace Jpeg
