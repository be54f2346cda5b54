#pragma once

#include "Imaging/3D/VoxelBox.h"

#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

namespace Tessal {

class VoxelStampTable;

// A bit-packed voxel mask: one bit per voxel of its inclusive bounds, x
// fastest, 32 voxels per word, bit 0 the least significant. Copies share the
// words, so a bitmap handed out by value still writes the caller's bits.
class VoxelBitmap
{
public:
    VoxelBitmap();
    VoxelBitmap(const VoxelBox &box, bool alignWidth, int margin);
    VoxelBitmap(const VoxelBitmap &other);
    VoxelBitmap(VoxelBitmap &&other) noexcept;
    VoxelBitmap &operator=(const VoxelBitmap &other);
    VoxelBitmap &operator=(VoxelBitmap &&other) noexcept;
    ~VoxelBitmap() = default;

    // Fails on a non-positive extent or when the words cannot be allocated,
    // leaving the bitmap as it was.
    bool setBounds(int x0, int y0, int z0, int x1, int y1, int z1, int margin, bool zeroFill);
    // 0 serial, 1 parallel, 2 automatic (parallel above 1,000,000 voxels);
    // always 0 when rows do not start on word boundaries.
    int parallelMode(int mode, const VoxelBox &region) const;

    bool hasWords() const { return words != nullptr; }
    VoxelBox bounds() const { return VoxelBox(x0, y0, z0, x1, y1, z1); }
    qint64 bitIndex(int x, int y, int z) const { return xOffsets[x - x0] + yOffsets[y - y0] + zOffsets[z - z0]; }
    bool bit(int x, int y, int z) const;
    void setBit(int x, int y, int z, bool value);

    // The target gets these bounds, box and tables and its own copy of the
    // words.
    bool copyTo(VoxelBitmap &target) const;

    // Run queries along x.
    qint64 wordIndex(int x, int y, int z) const { return bitIndex(x, y, z) >> 5; }
    int bitInWord(int x, int y, int z) const { return int(bitIndex(x, y, z) & 31); }
    qint64 countSetInRun(int x, int y, int z, int n) const;
    qint64 countSetInRunTable(int x, int y, int z, int n) const;
    qint64 countSetInRunHardware(int x, int y, int z, int n) const;
    // Offset from x of the first clear voxel among x .. box.x1, or -1.
    int findClearInRow(int x, int y, int z) const;

    // Voxels of the region (all when the box is invalid) take other's value,
    // or this value AND other's, at the same position.
    void copyFrom(const VoxelBitmap &other, const VoxelBox &box, int mode);
    void andWith(const VoxelBitmap &other, const VoxelBox &box, int mode);
    void copyWords(const std::uint32_t *source, int mode);
    void andWords(const std::uint32_t *source, int mode);
    // The set voxels of source with a clear voxel among their 26 neighbours;
    // the first and last slice and row keep their value. Needs a width that
    // is a multiple of 32 and distinct arrays; false otherwise.
    bool surface(std::uint32_t *destination, const std::uint32_t *source, int mode) const;

    // The slice jobs of the operations above over slices first .. last.
    void copyBoxSlices(int first, int last, const VoxelBox &region, const VoxelBitmap &source);
    void andBoxSlices(int first, int last, const VoxelBox &region, const VoxelBitmap &source);
    void surfaceSlices(int first, int last, std::uint32_t *destination, const std::uint32_t *source) const;

    // Clears every voxel set in other, within both bounds and the region.
    void subtract(const VoxelBitmap &other, const VoxelBox &region, int mode);
    void subtractWords(const std::uint32_t *source, int mode);

    // Grows the mask in place by a ball of the radius in voxels (boundary
    // voxels as centres, clipped to the bounds). False, the mask unchanged,
    // for an empty mask, a radius below 1 or exhausted memory.
    bool dilateByBall(double radius, int mode);
    // Voxels within the radius of the centre, bounds [-R, R], R = floor(r);
    // empty for R < 1.
    static VoxelBitmap ball(double radius);
    // The same with any element, its box relative to the centre.
    bool dilateBy(const VoxelBitmap &element, int mode);
    // Set voxels with a clear 26-neighbour or one outside the bounds.
    VoxelBitmap innerBoundary(int mode) const;
    // A new bitmap over the box (rows widened to whole words when asked),
    // margin 2, holding this bitmap's voxels where both bounds meet.
    VoxelBitmap reframed(const VoxelBox &region, bool alignRows, int mode) const;
    VoxelBitmap maskedBy(const VoxelBitmap &other) const;
    // AND with other, whose bounds hold this bitmap's; unchanged otherwise.
    void intersectContained(const VoxelBitmap &other);
    // Shift k holds at v the element's voxel at v + d_k (d: +x, +y, +z,
    // (-1, +1, 0), (-1, 0, +1), (0, -1, +1)), clear where that is outside.
    std::vector<VoxelBitmap> neighbourShifts() const;
    // Stamps the table's entries at the boundary voxels of slices z0 .. z1
    // of the region; the boundary has this bitmap's bounds, rows aligned.
    void stampBoundary(const VoxelBitmap &boundary, const VoxelBox &region, const VoxelStampTable &table, int firstSlice,
                       int lastSlice);

    // Every word inverted; empty for an empty bitmap.
    VoxelBitmap inverted() const;
    // The output becomes the 26-neighbour dilation over the whole bounds.
    VoxelBitmap &dilateTo(VoxelBitmap &output, int mode) const;
    // Shifts the bit array by shift positions, then clears count voxels from
    // first and again every step below the voxel count.
    void shiftVoxels(qint64 shift, qint64 first, qint64 count, qint64 step);

    int width = 0;
    int height = 0;
    int depth = 0;
    int x0 = 0, y0 = 0, z0 = 0, x1 = -1, y1 = -1, z1 = -1;
    VoxelBox box;
    std::uint32_t *words = nullptr;
    qint64 wordCount = 0;
    const qint64 *xOffsets = nullptr;
    const qint64 *yOffsets = nullptr;
    const qint64 *zOffsets = nullptr;
    int margin = 0;

private:
    void pointTables();
    template <typename RowOp>
    void combine(const VoxelBitmap &other, const VoxelBox &box, int mode, RowOp rowOp,
                 std::uint32_t (*wordOp)(std::uint32_t, std::uint32_t));

    std::shared_ptr<std::uint32_t> m_storage;
    QVector<qint64> m_xOffsetTable;
    QVector<qint64> m_yOffsetTable;
    QVector<qint64> m_zOffsetTable;
};

// Clears destination bit a + p wherever source bit b + p is set, p < count.
void clearMaskedBits(std::uint32_t *destination, qint64 a, const std::uint32_t *source, qint64 b, qint64 count);
inline void clearWordBits(std::uint32_t &word, std::uint32_t mask) { word &= ~mask; }
// Moves bit i to i + shift in place; bits leaving the array are lost,
// vacated bits become 0.
void shiftBits(std::uint32_t *words, qint64 wordCount, qint64 shift);
int alignTo32(int a);
int alignSizeTo32(int a);

} // namespace Tessal
