#pragma once

#include <QtGlobal>

#include <cstdint>

// Word-level building blocks of voxel masks: bit ranges at any alignment and
// the 26-neighbour surface rule, 32 voxels at a time.
namespace Tessal::Imaging {

// Destination bits a .. a + count - 1 become source bits b .. b + count - 1.
void copyBitRange(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count);
// Destination bit a + k becomes itself AND source bit b + k.
void andBitRange(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count);
// Lengths of the alternating runs of equal bits from start over count bits
// (at most 32767); firstValue receives the value of bit start. Returns the
// number of lengths written, or 0 for a count outside 1 .. 32767.
int bitRunLengths(const std::uint32_t *words, qint64 start, qint64 count, std::int16_t *lengths, int &firstValue);

inline void andWord(std::uint32_t &word, std::uint32_t value) { word &= value; }
inline void assignWord(std::uint32_t &word, std::uint32_t value) { word = value; }

// The surface rule for one word of an inner row of an inner slice: set
// voxels that have a clear voxel among their 26 neighbours stay set. The
// pointer is the source word; n words per row, sliceStride words per slice.
std::uint32_t surfaceFirstWord(const std::uint32_t *source, int n, qint64 sliceStride);
std::uint32_t surfaceWord(const std::uint32_t *source, int n, qint64 sliceStride);
std::uint32_t surfaceLastWord(const std::uint32_t *source, int n, qint64 sliceStride);
std::uint32_t surfaceSingleWord(const std::uint32_t *source, int n, qint64 sliceStride);
void surfaceRow(std::uint32_t *destination, const std::uint32_t *source, int n, qint64 sliceStride);
// First and last row copied, the rows between by surfaceRow; ny rows.
void surfaceSlice(std::uint32_t *destination, const std::uint32_t *source, int n, int ny, qint64 sliceStride);
void copySlice(std::uint32_t *destination, const std::uint32_t *source, int n, int ny);
void copyRow(std::uint32_t *destination, const std::uint32_t *source, int n);

} // namespace Tessal::Imaging
