/*
 * Word-level operations on packed bit masks of 32 bits a word, with rows of n words and slices
 * sliceStride words apart. Bit ranges are copied or ANDed through forEachBitRangeWord, and run
 * lengths come from alternating findClearBit and findSetBit scans. The surface functions keep a
 * set bit only when some voxel of its 3x3x3 neighbourhood is clear.
 */
#include "Imaging/Kernels/MaskWords.h"

#include "Imaging/Kernels/BitCount.h"
#include "Imaging/Kernels/BitRange.h"

#include <cstring>

namespace Tessal::Imaging {

namespace {

// AND of a word of the nine rows around it (the row itself, +-row, +-slice
// and the four diagonals), taken at the same word offset.
struct Rows
{
    const std::uint32_t *source;
    qint64 row;
    qint64 slice;

    std::uint32_t at(qint64 offset) const
    {
        // Offsets are in words, with row as the row length and slice as the slice stride; all nine
        // words must exist, so the centre needs a row and a slice on each side.
        const qint64 o[9] = {0, -row, row, -slice, slice, -slice - row, -slice + row, slice - row, slice + row};
        std::uint32_t all = 0xFFFFFFFFu;
        for (qint64 d : o)
            all &= source[offset + d];
        return all;
    }
};

// previousClear / nextClear: the neighbour word beyond the row's end counts
// as all clear.
std::uint32_t surface(const std::uint32_t *source, int n, qint64 sliceStride, bool previousClear, bool nextClear)
{
    const Rows rows {source, n, sliceStride};
    const std::uint32_t centre = rows.at(0);
    // At a row end the missing neighbour counts as 0, so a set bit 0 of the first word, or bit 31
    // of the last, always stays set.
    const std::uint32_t previous = previousClear ? 0u : rows.at(-1);
    const std::uint32_t next = nextClear ? 0u : rows.at(1);
    // left holds each bit's x-1 neighbour and right its x+1 neighbour, carried across word
    // boundaries; ANDed with centre, a bit is 1 only when all 27 voxels are set, and the result
    // keeps the set source bits where that fails.
    const std::uint32_t left = (centre << 1) | (previous >> 31);
    const std::uint32_t right = (centre >> 1) | (next << 31);
    return source[0] & ~(centre & left & right);
}

} // namespace

void copyBitRange(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count)
{
    // Clears the masked destination bits, then ORs in the source bits, which are already masked.
    forEachBitRangeWord(destination, a, source, b, count,
                        [](std::uint32_t &word, std::uint32_t bits, std::uint32_t mask) { word = (word & ~mask) | bits; });
}

void andBitRange(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count)
{
    // Outside the mask bits | ~mask is 1, so destination bits outside the range are unchanged.
    forEachBitRangeWord(destination, a, source, b, count,
                        [](std::uint32_t &word, std::uint32_t bits, std::uint32_t mask) { word &= bits | ~mask; });
}

int bitRunLengths(const std::uint32_t *words, qint64 start, qint64 count, std::int16_t *lengths, int &firstValue)
{
    // The lengths are int16, so counts above 32767 are refused with 0; lengths needs room for up
    // to count entries when every bit alternates.
    if (count < 1 || count > 32767)
        return 0;
    const qint64 end = start + count;
    int value = int((words[start >> 5] >> (start & 31)) & 1u);
    firstValue = value;
    int written = 0;
    qint64 runStart = start;
    for (;;) {
        // Each scan finds the first bit of the opposite value, whose offset is the run length, and
        // every run is at least 1 long; for example bits 1,1,0,0,0 give firstValue 1 and lengths
        // 2, 3, returning 2.
        const qint64 offset = value ? findClearBit(words, runStart, end - runStart)
                                    : findSetBit(words, runStart, end - runStart);
        if (offset < 0) {
            lengths[written++] = std::int16_t(end - runStart);
            return written;
        }
        lengths[written++] = std::int16_t(offset);
        runStart += offset;
        value ^= 1;
    }
}

std::uint32_t surfaceFirstWord(const std::uint32_t *source, int n, qint64 sliceStride)
{
    return surface(source, n, sliceStride, true, false);
}

std::uint32_t surfaceWord(const std::uint32_t *source, int n, qint64 sliceStride)
{
    return surface(source, n, sliceStride, false, false);
}

std::uint32_t surfaceLastWord(const std::uint32_t *source, int n, qint64 sliceStride)
{
    return surface(source, n, sliceStride, false, true);
}

std::uint32_t surfaceSingleWord(const std::uint32_t *source, int n, qint64 sliceStride)
{
    return surface(source, n, sliceStride, true, true);
}

void surfaceRow(std::uint32_t *destination, const std::uint32_t *source, int n, qint64 sliceStride)
{
    // A single word is both first and last, so both row ends count as clear.
    if (n == 1) {
        destination[0] = surfaceSingleWord(source, n, sliceStride);
        return;
    }
    destination[0] = surfaceFirstWord(source, n, sliceStride);
    for (int k = 1; k < n - 1; ++k)
        destination[k] = surfaceWord(source + k, n, sliceStride);
    destination[n - 1] = surfaceLastWord(source + n - 1, n, sliceStride);
}

void surfaceSlice(std::uint32_t *destination, const std::uint32_t *source, int n, int ny, qint64 sliceStride)
{
    // With fewer than three rows no row is interior, so the slice is copied unchanged; the first
    // and last rows are always copied because each lacks a row neighbour on one side.
    if (ny <= 2) {
        copySlice(destination, source, n, ny);
        return;
    }
    copyRow(destination, source, n);
    for (int y = 1; y < ny - 1; ++y)
        surfaceRow(destination + qint64(y) * n, source + qint64(y) * n, n, sliceStride);
    copyRow(destination + qint64(ny - 1) * n, source + qint64(ny - 1) * n, n);
}

void copySlice(std::uint32_t *destination, const std::uint32_t *source, int n, int ny)
{
    // Uses memcpy, so destination and source must not overlap.
    std::memcpy(destination, source, size_t(n) * size_t(ny) * sizeof(std::uint32_t));
}

void copyRow(std::uint32_t *destination, const std::uint32_t *source, int n)
{
    std::memcpy(destination, source, size_t(n) * sizeof(std::uint32_t));
}

} // namespace Tessal::Imaging
