#include "Encoder/ScanAssembly.h"

#include "Encoder/StageClock.h"
#include "Kernels/KernelTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace Jpeg {

namespace {

bool writeAll(OutputStream &stream, const std::uint64_t *words, std::int64_t bytes)
{
    return bytes <= 0 || stream.write(reinterpret_cast<const std::uint8_t *>(words), bytes) == bytes;
}

// Stuffs `bits` bits (whole bytes) in place, with room made for the markers.
bool stuff(BitBuffer &scan, const KernelTable &stuffer, int stuffingLanes)
{
    const std::int64_t markers = stuffer.countMarkerBytes(scan.words, scan.bitCount);
    // The stuffers store whole words, up to 7 bytes past the last stream byte.
    if (!scan.reserve(8 * markers + 64, stuffingLanes))
        return false;
    stuffer.stuffBytes(scan.words, (scan.bitCount + 7) / 8, markers);
    scan.bitCount += 8 * markers;
    return true;
}

// Copies `source` to bit `offset` of `out`, except its bits in the word
// `offset` falls in, which it returns: a neighbour may share that word.
std::uint64_t placeBits(std::uint64_t *out, std::int64_t offset, const BitBuffer &source)
{
    const std::int64_t first = offset / 64;
    const std::int64_t last = (offset + source.bitCount - 1) / 64;
    const std::int64_t lastSource = (source.bitCount - 1) / 64;
    const int g = int(offset % 64);
    const std::uint64_t *s = source.words;
    if (g == 0) {
        std::memcpy(out + first + 1, s + 1, std::size_t(last - first) * 8);
        return s[0];
    }
    for (std::int64_t i = 1; i <= last - first; ++i)
        out[first + i] = (s[i - 1] << (64 - g)) | (i <= lastSource ? s[i] >> g : 0);
    return s[0] >> g;
}

// The parallel form: each job's bits go to their place at once, the words
// two jobs share are combined afterwards; then the stream is counted and
// stuffed in pieces of whole words, each into a buffer of its own.
bool writeInPieces(OutputStream &stream, ThreadPool &pool, const std::vector<BitBuffer> &buffers,
                   std::int64_t totalBits, const KernelTable &stuffer, int stuffingLanes, EncodeStageTimes &times)
{
    StageClock::time_point start = StageClock::now();
    const int count = int(buffers.size());
    std::vector<std::int64_t> offsets(buffers.size() + 1, 0);
    for (int j = 0; j < count; ++j)
        offsets[std::size_t(j) + 1] = offsets[std::size_t(j)] + buffers[std::size_t(j)].bitCount;
    BitBuffer scan;
    if (!scan.reserve(totalBits + 64, stuffingLanes))
        return false;
    std::vector<std::uint64_t> sharedWords(buffers.size(), 0);
    for (int j = 0; j < count; ++j)
        scan.words[offsets[std::size_t(j)] / 64] = 0;
    scan.words[totalBits / 64] = 0;
    std::vector<ThreadPool::Range> each;
    for (int j = 0; j < count; ++j)
        each.push_back({j, j});
    pool.run(
        [&](int, std::int64_t j, std::int64_t) {
            if (buffers[std::size_t(j)].bitCount > 0)
                sharedWords[std::size_t(j)] =
                    placeBits(scan.words, offsets[std::size_t(j)], buffers[std::size_t(j)]);
        },
        each);
    for (int j = 0; j < count; ++j)
        scan.words[offsets[std::size_t(j)] / 64] |= sharedWords[std::size_t(j)];
    scan.bitCount = padToByte(scan.words, totalBits);
    times.join = lapSeconds(start);

    // Pieces of whole 64-byte lines keep every vector load of the counters
    // aligned.
    const std::int64_t bytes = scan.bitCount / 8;
    const std::int64_t pieceBytes =
        std::max<std::int64_t>(parallelAssemblyBytes / 4, (bytes / (2 * count) + 63) / 64 * 64);
    const std::int64_t pieceCount = (bytes + pieceBytes - 1) / pieceBytes;
    std::vector<BitBuffer> pieces(static_cast<std::size_t>(pieceCount));
    std::vector<ThreadPool::Range> pieceRanges;
    for (std::int64_t p = 0; p < pieceCount; ++p)
        pieceRanges.push_back({p, p});
    std::atomic<bool> failed {false};
    pool.run(
        [&](int, std::int64_t p, std::int64_t) {
            const std::int64_t from = p * pieceBytes;
            const std::int64_t length = std::min(pieceBytes, bytes - from);
            BitBuffer &piece = pieces[std::size_t(p)];
            // Room for a marker in every eighth byte; more takes one more copy.
            if (!piece.reserve(length * 9 + 64, stuffingLanes)) {
                failed = true;
                return;
            }
            std::memcpy(piece.words, scan.words + from / 8, std::size_t((length + 7) / 8) * 8);
            piece.bitCount = length * 8;
            if (!stuff(piece, stuffer, stuffingLanes))
                failed = true;
        },
        pieceRanges);
    times.stuff = lapSeconds(start);
    if (failed)
        return false;
    for (const BitBuffer &piece : pieces)
        if (!writeAll(stream, piece.words, piece.bitCount / 8))
            return false;
    return true;
}

} // namespace

bool writeScanBytes(OutputStream &stream, ThreadPool *pool, const std::vector<BitBuffer> &buffers,
                    const KernelTable &stuffer, int stuffingLanes, EncodeStageTimes &times)
{
    std::int64_t totalBits = 0;
    for (const BitBuffer &b : buffers)
        totalBits += b.bitCount;
    if (pool && buffers.size() >= 2 && totalBits / 8 >= parallelAssemblyBytes)
        return writeInPieces(stream, *pool, buffers, totalBits, stuffer, stuffingLanes, times);

    StageClock::time_point start = StageClock::now();
    BitBuffer scan = BitBuffer::join(buffers, 0.1, stuffingLanes);
    times.join = lapSeconds(start);
    if (!scan.words)
        return false;
    scan.bitCount = padToByte(scan.words, scan.bitCount);
    if (!stuff(scan, stuffer, stuffingLanes))
        return false;
    times.stuff = lapSeconds(start);
    return writeAll(stream, scan.words, scan.bitCount / 8);
}

} // namespace Jpeg
