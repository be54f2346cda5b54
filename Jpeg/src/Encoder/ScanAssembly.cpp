#include "Encoder/ScanAssembly.h"

#include "Encoder/StageClock.h"
#include "Kernels/KernelTable.h"

#include <cstring>

namespace Jpeg {

namespace {

// Stuffing works on whole 64-byte lines, so every vector load of the
// counters stays aligned in the pieces.
constexpr std::int64_t lineBytes = 64;

constexpr std::int64_t lineWords = lineBytes / 8;

// The stuffers store whole words, up to 7 bytes past the last stream byte.
std::int64_t stuffedBits(std::int64_t bitCount, std::int64_t markers) { return bitCount + 8 * markers + 64; }

// Stuffs whole bytes in place, with room made for the `markers` marker bytes
// among them.
bool stuffCounted(BitBuffer &scan, std::int64_t markers, const KernelTable &stuffer, int stuffingLanes)
{
    if (!scan.reserve(stuffedBits(scan.bitCount, markers) - scan.bitCount, stuffingLanes))
        return false;
    stuffer.stuffBytes(scan.words, (scan.bitCount + 7) / 8, markers);
    scan.bitCount += 8 * markers;
    return true;
}

bool stuffInPlace(BitBuffer &scan, const KernelTable &stuffer, int stuffingLanes)
{
    return stuffCounted(scan, stuffer.countMarkerBytes(scan.words, scan.bitCount), stuffer, stuffingLanes);
}

} // namespace

ScanAssembler::ScanAssembler(const std::vector<BitBuffer> &buffers, const KernelTable &stuffer, int stuffingLanes,
                             std::int64_t expectedBits)
    : m_buffers(buffers), m_stuffer(stuffer), m_stuffingLanes(stuffingLanes),
      m_finished(std::make_unique<std::atomic<bool>[]>(buffers.size()))
{
    for (std::size_t i = 0; i < buffers.size(); ++i)
        m_finished[i].store(false, std::memory_order_relaxed);
    if (expectedBits <= 0)
        return;
    // Short memory here only means taking it later, as the bits come.
    m_joined.reserve(expectedBits + 2 * 8 * lineBytes, stuffingLanes);
    // Every piece may start a line late and carry its stuffers' spill; a
    // marker byte in every eighth is more than usual.
    const std::int64_t pieces = std::int64_t(buffers.size()) + 1;
    m_pieceMemory.reserve(expectedBits + expectedBits / 8 + pieces * 2 * 8 * lineBytes, stuffingLanes);
}

bool ScanAssembler::takePiece(BitBuffer &piece, std::int64_t bits)
{
    const std::int64_t words = ((bits + 63) / 64 + lineWords - 1) / lineWords * lineWords;
    if (m_pieceMemory.words && m_pieceWordsUsed + words <= m_pieceMemory.capacityWords) {
        piece.words = m_pieceMemory.words + m_pieceWordsUsed;
        piece.capacityWords = words;
        piece.storage = m_pieceMemory.storage;
        m_pieceWordsUsed += words;
        return true;
    }
    return piece.reserve(bits, m_stuffingLanes);
}

void ScanAssembler::jobFinished(int index)
{
    // Sequentially consistent: a joiner letting go and then looking at the
    // next flag must not miss a job that set it and then saw the joiner busy.
    m_finished[std::size_t(index)].store(true);
    const int count = int(m_buffers.size());
    // A job that finds another joining leaves its part to it; the joiner
    // looks again after letting go, so no finished part is left behind.
    for (;;) {
        if (m_joining.exchange(true))
            return;
        joinReady();
        m_joining.store(false);
        const int next = m_next.load();
        if (next >= count || !m_finished[std::size_t(next)].load())
            return;
    }
}

void ScanAssembler::joinReady()
{
    const int count = int(m_buffers.size());
    int next = m_next.load(std::memory_order_relaxed);
    bool joined = false;
    while (!m_failed && next < count && m_finished[std::size_t(next)].load(std::memory_order_acquire)) {
        if (!appendBits(m_joined, m_buffers[std::size_t(next)], m_stuffingLanes))
            m_failed = true;
        ++next;
        joined = true;
    }
    m_next.store(next, std::memory_order_release);
    if (joined && !m_failed)
        stuffPrefix(m_joined.bitCount / 8 / lineBytes * lineBytes);
}

void ScanAssembler::stuffPrefix(std::int64_t bytes)
{
    if (bytes <= 0)
        return;
    const std::int64_t markers = m_stuffer.countMarkerBytes(m_joined.words, bytes * 8);
    BitBuffer piece;
    if (!takePiece(piece, stuffedBits(bytes * 8, markers))) {
        m_failed = true;
        return;
    }
    std::memcpy(piece.words, m_joined.words, std::size_t(bytes));
    piece.bitCount = bytes * 8;
    if (!stuffCounted(piece, markers, m_stuffer, m_stuffingLanes)) {
        m_failed = true;
        return;
    }
    try {
        m_pieces.push_back(piece);
    } catch (const std::bad_alloc &) {
        m_failed = true;
        return;
    }
    // The rest, under one line, moves to the front; the zero bits after it
    // move along.
    const std::int64_t firstWord = bytes / 8;
    const std::int64_t endWord = (m_joined.bitCount + 63) / 64;
    std::memmove(m_joined.words, m_joined.words + firstWord, std::size_t(endWord - firstWord) * 8);
    m_joined.bitCount -= bytes * 8;
}

bool ScanAssembler::finish(OutputStream &stream, EncodeStageTimes &times)
{
    StageClock::time_point start = StageClock::now();
    joinReady();
    times.join = lapSeconds(start);
    if (m_failed || m_next.load() != int(m_buffers.size()))
        return false;
    if (m_joined.bitCount > 0) {
        m_joined.bitCount = padToByte(m_joined.words, m_joined.bitCount);
        if (!stuffInPlace(m_joined, m_stuffer, m_stuffingLanes))
            return false;
        m_pieces.push_back(m_joined);
    }
    times.stuff = lapSeconds(start);
    for (const BitBuffer &piece : m_pieces)
        if (!writeScanBytes(stream, piece))
            return false;
    return true;
}

bool stuffWholeScan(BitBuffer &scan, const KernelTable &stuffer, int stuffingLanes)
{
    if (!scan.words)
        return false;
    scan.bitCount = padToByte(scan.words, scan.bitCount);
    return stuffInPlace(scan, stuffer, stuffingLanes);
}

bool writeScanBytes(OutputStream &stream, const BitBuffer &bytes)
{
    const std::int64_t size = bytes.bitCount / 8;
    return size <= 0 || stream.write(reinterpret_cast<const std::uint8_t *>(bytes.words), size) == size;
}

} // namespace Jpeg
