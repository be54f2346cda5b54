/*
 * Checks the 8- and 16-bit sample transposes and sample fills at scalar, SSE and AVX2 widths. The
 * transposed helper runs a kernel into a destination prefilled with 0xA5, so bytes a kernel leaves
 * alone keep that value. Each scalar result is checked sample by sample against the source. After
 * that, every exact SIMD form must equal it byte for byte, and every padded form must agree
 * wherever the scalar result wrote. The fill test checks that each fill writes count samples from
 * the low bytes of the value at any byte offset and touches nothing else.
 */
#include "Imaging/Kernels/TransposeSamples.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Tessal::Imaging;

namespace {

using Transpose = void (*)(void *, const QRect &, const QRect &, const void *, const QRect &, const QRect &);

// The transposed region at a placement inside a guarded destination.
std::vector<std::uint8_t> transposed(Transpose f, int size, const std::vector<std::uint8_t> &src,
                                     const QRect &srcBuffer, const QRect &region, const QRect &dstBuffer)
{
    // One byte or two per sample, sized by the destination buffer's own width and height.
    std::vector<std::uint8_t> dst(size_t(dstBuffer.width()) * dstBuffer.height() * size_t(size), 0xA5);
    // The destination is named by a one-by-one rect at buffer offset (3, 2), and the checks below
    // expect the whole transposed region to start there, so its extent comes from region.
    f(dst.data(), dstBuffer, QRect(dstBuffer.left() + 3, dstBuffer.top() + 2, 1, 1), src.data(), srcBuffer, region);
    return dst;
}

} // namespace

TEST(TransposeSamples, EveryWidthMovesExactlyTheRegion)
{
    const Tessal::Platform::CpuFeatures cpu = Tessal::Platform::detectCpuFeatures();
    // AVX2 kinds run only when all five features are present, while the SSE kinds run
    // unconditionally.
    const bool avx2 = cpu.avx && cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
    const struct {
        int size;
        Transpose scalar;
        std::vector<std::pair<Transpose, Transpose>> widths; // exact and padded
    } kinds[] = {{1, Scalar::transposeRect8, {{Sse::transposeRect8, Sse::transposeRect8Padded}}},
                 {2, Scalar::transposeRect16, {{Sse::transposeRect16, Sse::transposeRect16Padded}}},
                 {1, Scalar::transposeRect8, {{Avx2::transposeRect8, Avx2::transposeRect8Padded}}},
                 {2, Scalar::transposeRect16, {{Avx2::transposeRect16, Avx2::transposeRect16Padded}}}};
    std::mt19937 random(3);
    // The buffer spans x -4 to 78 and y 10 to 79, and every region below lies inside it; the data
    // is sized for two-byte samples, so 8-bit kinds read only its first half.
    const QRect srcBuffer(-4, 10, 83, 70);
    std::vector<std::uint8_t> src(size_t(83) * 70 * 2);
    for (auto &b : src)
        b = std::uint8_t(random());
    for (const auto &k : kinds) {
        // The first two kinds are SSE and the last two AVX2, so the skip compares addresses
        // against the third entry.
        if (!avx2 && &k >= &kinds[2])
            continue;
        for (const QRect &region : {QRect(-4, 10, 1, 1), QRect(0, 12, 37, 45), QRect(5, 20, 16, 16), QRect(-1, 11, 64, 3),
                                    QRect(2, 13, 3, 50)}) {
            // The destination is the region's shape transposed, plus 40 samples in each direction,
            // which leaves room around the placement at (3, 2).
            const QRect dstBuffer(7, -3, region.height() + 40, region.width() + 40);
            const std::vector<std::uint8_t> got =
                transposed(k.scalar, k.size, src, srcBuffer, region, dstBuffer);
            for (int y = 0; y < dstBuffer.height(); ++y)
                for (int x = 0; x < dstBuffer.width(); ++x) {
                    // Destination column x - 3 selects the source row and destination row y - 2
                    // the source column; for region (0, 12, ...), pixel (3, 2) reads source (0,
                    // 12), the region's top-left.
                    const int sx = region.left() + (y - 2), sy = region.top() + (x - 3);
                    const bool inside = region.contains(sx, sy);
                    for (int b = 0; b < k.size; ++b) {
                        const std::uint8_t expected = inside
                            ? src[(size_t(sy - srcBuffer.top()) * 83 + size_t(sx - srcBuffer.left())) * size_t(k.size) + size_t(b)]
                            : 0xA5;
                        ASSERT_EQ(got[(size_t(y) * dstBuffer.width() + size_t(x)) * size_t(k.size) + size_t(b)], expected);
                    }
                }
            for (const auto &width : k.widths) {
                // The exact form must leave every byte outside the region at 0xA5, just as the
                // scalar form does.
                EXPECT_EQ(transposed(width.first, k.size, src, srcBuffer, region, dstBuffer), got);
                // Whole blocks reach past the region, never into what it covers.
                const std::vector<std::uint8_t> padded =
                    transposed(width.second, k.size, src, srcBuffer, region, dstBuffer);
                for (size_t i = 0; i < got.size(); ++i)
                    if (got[i] != 0xA5) {
                        // Padded forms may write past the region inside the buffer, so only bytes
                        // the scalar form changed are compared.
                        ASSERT_EQ(padded[i], got[i]);
                    }
            }
        }
    }
}

TEST(TransposeSamples, FillsSetEverySampleAtAnyAlignment)
{
    const Tessal::Platform::CpuFeatures cpu = Tessal::Platform::detectCpuFeatures();
    const bool avx2 = cpu.avx && cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
    using Fill = void (*)(void *, std::int32_t, qint64);
    const struct {
        int size;
        Fill fill;
        bool available;
    } fills[] = {{1, Scalar::fill8, true}, {1, Sse::fill8, true},  {1, Avx2::fill8, avx2},
                 {2, Scalar::fill16, true}, {2, Sse::fill16, true}, {2, Avx2::fill16, avx2}};
    for (const auto &f : fills) {
        if (!f.available)
            continue;
        // Offsets of 1, 5 and 31 bytes put the start off any vector alignment, and counts of -5
        // and 0 must write nothing.
        for (int offset : {0, 1, 5, 31})
            for (qint64 count : {qint64(-5), qint64(0), qint64(1), qint64(40), qint64(100)}) {
                // 300 bytes holds the largest run, 31 + 100 × 2 = 231 bytes, with room after it.
                std::vector<std::uint8_t> buffer(300, 0x11);
                f.fill(buffer.data() + offset, 0x12345, count);
                for (size_t i = 0; i < buffer.size(); ++i) {
                    const qint64 sample = (qint64(i) - offset) / f.size;
                    const bool inside = qint64(i) >= offset && sample < count;
                    // The low bytes of 0x12345 are expected in little-endian order: 0x45 at every
                    // byte for 8-bit fills, and 0x45 then 0x23 for 16-bit ones, with the higher
                    // bits dropped.
                    const std::uint8_t expected = inside ? ((qint64(i) - offset) % f.size ? 0x23 : 0x45) : 0x11;
                    ASSERT_EQ(buffer[i], expected) << f.size << " offset " << offset << " count " << count << " at " << i;
                }
            }
    }
}
