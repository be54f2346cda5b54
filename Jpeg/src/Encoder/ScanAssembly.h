#pragma once

#include "Encoder/BitBuffer.h"
#include "Encoder/Encoder.h"
#include "Encoder/OutputStream.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Jpeg {

struct KernelTable;

// Turns the jobs' bit streams into the scan's bytes: joins them bit-exactly
// in order, pads to a byte with 1-bits and inserts a 0 after every 0xFF.
// While later jobs still run, whichever job completes the next part of the
// order joins and stuffs it, so that little is left once the last job ends
// and no thread waits for another. The bytes are the same however the jobs
// finish.
class ScanAssembler
{
public:
    // `expectedBits` sizes the memory for the joined and the stuffed bytes up
    // front, so that the jobs neither regrow the joined bits nor allocate a
    // piece at a time; more bits still fit.
    ScanAssembler(const std::vector<BitBuffer> &buffers, const KernelTable &stuffer, int stuffingLanes,
                  std::int64_t expectedBits);

    // Job `index` has coded all its bits; called once per job, from any
    // thread.
    void jobFinished(int index);
    // After every job: joins and stuffs the rest and writes all bytes. False
    // when memory ran short or a write failed or fell short. Fills the join
    // and stuff times of what was left.
    bool finish(OutputStream &stream, EncodeStageTimes &times);

private:
    void joinReady();
    // Stuffs the first `bytes` bytes of the joined bits into a piece of its
    // own and keeps the rest.
    void stuffPrefix(std::int64_t bytes);
    // Room for a piece of `bits` bits: the next part of the pieces' memory,
    // or memory of its own when that is used up.
    bool takePiece(BitBuffer &piece, std::int64_t bits);

    const std::vector<BitBuffer> &m_buffers;
    const KernelTable &m_stuffer;
    const int m_stuffingLanes;
    std::unique_ptr<std::atomic<bool>[]> m_finished;
    // Whoever sets this joins; the fields below belong to that thread.
    std::atomic<bool> m_joining {false};
    std::atomic<int> m_next {0};
    BitBuffer m_joined; // joined bits not yet stuffed
    std::vector<BitBuffer> m_pieces; // stuffed bytes in stream order
    BitBuffer m_pieceMemory; // shared by the pieces, each from a line start
    std::int64_t m_pieceWordsUsed = 0;
    bool m_failed = false;
};

// Pads and stuffs a whole scan in place: the form for one job. False when
// memory is short.
bool stuffWholeScan(BitBuffer &scan, const KernelTable &stuffer, int stuffingLanes);
// Writes the stuffed bytes; false when the write fails or falls short.
bool writeScanBytes(OutputStream &stream, const BitBuffer &bytes);

} // namespace Jpeg
