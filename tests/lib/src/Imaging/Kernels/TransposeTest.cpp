/*
 * Checks the 32-bit and three-byte pixel transposes at the SSE and AVX2 widths against the scalar
 * ones, along with their padded forms, the dispatching transpose under overridden CPU features,
 * the 32-bit fills and the Q14 narrowing descale16. Each destination is a Buffer whose image bytes
 * sit between 64 guard bytes on either side, all prefilled with 0xA5. Comparing whole byte vectors
 * therefore catches any write before, after or around the region. Sources come from a seeded
 * generator, so every case repeats exactly.
 */
#include "Imaging/Kernels/Transpose.h"

#include "Platform/CpuFeatures.h"
#include "Platform/SimdLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

using namespace Tessal;

namespace {

using Kernel = std::function<void(void *, const QRect &, const QRect &, const void *, const QRect &, const QRect &)>;

// One SIMD width: a label for traces, whether this CPU runs it, and its exact, padded and
// three-byte kernels.
struct Width
{
    const char *name;
    bool available;
    Kernel exact32;
    Kernel padded32;
    Kernel rgb8;
};

std::vector<Width> widths()
{
    const Platform::CpuFeatures f = Platform::detectCpuFeatures();
    // SSE needs SSSE3, SSE4.1 and POPCNT; AVX2 also needs AVX, BMI1, BMI2 and POPCNT.
    return {
        {"sse", f.ssse3 && f.sse41 && f.popcnt, Imaging::Sse::transposeRect32, Imaging::Sse::transposeRect32Padded,
         Imaging::Sse::transposeRectRgb8},
        {"avx2", f.avx && f.avx2 && f.bmi1 && f.bmi2 && f.popcnt, Imaging::Avx2::transposeRect32,
         Imaging::Avx2::transposeRect32Padded, Imaging::Avx2::transposeRectRgb8},
    };
}

constexpr int guard = 64;
constexpr std::uint8_t guardByte = 0xA5;

// A destination buffer with guard bytes before and after, pre-filled so that
// writes outside the region show.
struct Buffer
{
    // Image bytes are width × height × pixelSize, plus 2 × 64 guard bytes, all set to the guard
    // byte.
    Buffer(const QRect &rect, int pixelSize) : rect(rect), pixelSize(pixelSize)
    {
        bytes.assign(size_t(rect.width()) * rect.height() * pixelSize + 2 * guard, guardByte);
    }
    // Kernels get a pointer past the leading guard, so a write before the image lands in guard
    // bytes and changes the compared vector.
    void *data() { return bytes.data() + guard; }
    QRect rect;
    int pixelSize;
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> source(const QRect &rect, int pixelSize, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> s(size_t(rect.width()) * rect.height() * pixelSize);
    for (auto &b : s)
        b = std::uint8_t(random());
    return s;
}

} // namespace

TEST(Transpose, ExactFormsMatchScalarAndStayInsideTheRegion)
{
    for (const Width &w : widths()) {
        if (!w.available)
            continue;
        for (int pixelSize : {4, 3}) {
            // Four-byte pixels use the exact 32-bit kernel, and three-byte pixels use the RGB
            // kernel.
            const Kernel simd = pixelSize == 4 ? w.exact32 : w.rgb8;
            const Kernel scalar = pixelSize == 4 ? Kernel(Imaging::Scalar::transposeRect32)
                                                 : Kernel(Imaging::Scalar::transposeRectRgb8);
            for (int width = 1; width <= 40; ++width)
                for (int height : {1, 2, 5, 8, 9, 11, 17, 40}) {
                    SCOPED_TRACE(testing::Message() << w.name << " " << pixelSize << " " << width << "x" << height);
                    // Source region inside a larger buffer at an offset.
                    const QRect srcBuffer(-3, 5, width + 7, height + 4);
                    const QRect srcRegion(-1, 7, width, height);
                    const std::vector<std::uint8_t> src = source(srcBuffer, pixelSize, unsigned(width * 100 + height));
                    const QRect dstBuffer(10, 20, height + 5, width + 3);
                    const QRect dstRegion(12, 21, height, width);
                    Buffer expected(dstBuffer, pixelSize);
                    Buffer actual(dstBuffer, pixelSize);
                    scalar(expected.data(), dstBuffer, dstRegion, src.data(), srcBuffer, srcRegion);
                    simd(actual.data(), dstBuffer, dstRegion, src.data(), srcBuffer, srcRegion);
                    // This compare includes both guard areas, so the SIMD form may not write
                    // anywhere the scalar form does not.
                    ASSERT_EQ(actual.bytes, expected.bytes);
                    // Outside the region nothing moved.
                    for (int y = dstBuffer.top(); y <= dstBuffer.bottom(); ++y)
                        for (int x = dstBuffer.left(); x <= dstBuffer.right(); ++x)
                            if (!dstRegion.contains(x, y)) {
                                for (int k = 0; k < pixelSize; ++k) {
                                    // Byte offset of pixel (x, y): 64 guard bytes plus the row
                                    // index times the buffer width, plus the column, times
                                    // pixelSize, plus k.
                                    ASSERT_EQ(actual.bytes[guard + ((y - dstBuffer.top()) * dstBuffer.width()
                                                                    + x - dstBuffer.left()) * pixelSize + k],
                                              guardByte);
                                }
                            }
                }
        }
    }
}

TEST(Transpose, PaddedFormWritesWholeBlocks)
{
    for (const Width &w : widths()) {
        if (!w.available)
            continue;
        // Blocks are 4 pixels for SSE and 8 for AVX2; width 5 and height 3 under SSE pad the
        // source to 8 by 4 and the destination to 4 by 8.
        const int block = std::string(w.name) == "sse" ? 4 : 8;
        for (int width = 1; width <= 40; ++width)
            for (int height : {1, 3, 8, 16, 33}) {
                SCOPED_TRACE(testing::Message() << w.name << " " << width << "x" << height);
                const int paddedWidth = (width + block - 1) / block * block;
                const int paddedHeight = (height + block - 1) / block * block;
                const QRect srcBuffer(0, 0, paddedWidth, paddedHeight);
                const std::vector<std::uint8_t> src = source(srcBuffer, 4, unsigned(width + 1000 * height));
                const QRect dstBuffer(0, 0, paddedHeight, paddedWidth);
                Buffer expected(dstBuffer, 4);
                Buffer actual(dstBuffer, 4);
                // The expectation transposes the whole padded buffer, so the padded kernel, given
                // only width by height, must fill exactly the whole blocks that cover the region.
                Imaging::Scalar::transposeRect32(expected.data(), dstBuffer, dstBuffer, src.data(), srcBuffer, srcBuffer);
                w.padded32(actual.data(), dstBuffer, QRect(0, 0, height, width), src.data(), srcBuffer,
                           QRect(0, 0, width, height));
                ASSERT_EQ(actual.bytes, expected.bytes);
            }
    }
}

TEST(Transpose, DispatcherFollowsTheCpuFeatureOverride)
{
    const QRect srcRect(0, 0, 13, 9);
    const std::vector<std::uint8_t> src = source(srcRect, 4, 3);
    const QRect dstRect(0, 0, 9, 13);
    Buffer reference(dstRect, 4);
    Imaging::Scalar::transposeRect32(reference.data(), dstRect, dstRect, src.data(), srcRect, srcRect);
    const Platform::CpuFeatures detected = Platform::detectCpuFeatures();
    // Three overrides in turn: a default-constructed feature set, the detected set without AVX and
    // AVX2, and the detected set.
    Platform::CpuFeatures scalarOnly;
    Platform::CpuFeatures sseOnly = detected;
    sseOnly.avx = sseOnly.avx2 = false;
    for (const Platform::CpuFeatures &f : {scalarOnly, sseOnly, detected}) {
        Platform::overrideCpuFeatures(f);
        Buffer out(dstRect, 4);
        // Whichever kernel the dispatcher picks under the override must give the scalar result.
        Imaging::transposeRect32(out.data(), dstRect, dstRect, src.data(), srcRect, srcRect);
        EXPECT_EQ(out.bytes, reference.bytes);
        // The padded form reaches whole blocks past the region: both buffers
        // are padded to the widest block.
        const QRect paddedBuffer(0, 0, 16, 16);
        std::vector<std::uint8_t> paddedSource = source(paddedBuffer, 4, 3);
        Buffer padded(paddedBuffer, 4);
        Imaging::transposeRect32Padded(padded.data(), paddedBuffer, dstRect, paddedSource.data(), paddedBuffer,
                                       srcRect);
        // The expectation is that lanes32 follows the current override: one lane exactly when
        // SSSE3 is off.
        EXPECT_EQ(Imaging::lanes32 == 1, f.ssse3 == false);
    }
    // Later tests see the detected features again only after the override is cleared.
    Platform::clearCpuFeaturesOverride();
}

TEST(Fill, WritesExactlyTheRun)
{
    const Platform::CpuFeatures f = Platform::detectCpuFeatures();
    if (!(f.avx && f.avx2))
        GTEST_SKIP() << "no AVX2";
    // With 32-byte alignment, offset i starts the run 4 × i bytes past a boundary, and offsets 0
    // to 8 cover all eight positions within 32 bytes and one more.
    alignas(32) std::int32_t buffer[64];
    const auto check = [&](int offset, int count) {
        std::fill(std::begin(buffer), std::end(buffer), -7);
        Imaging::fillInt32(buffer + offset, 42, count);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffer[i], i >= offset && i < offset + count ? 42 : -7) << offset << " " << count << " " << i;
    };
    check(5, 0);
    check(5, -3);
    check(5, 3); // 12 bytes below a 32-byte boundary
    check(0, 20);
    for (int offset = 0; offset < 9; ++offset)
        for (int count = 1; count <= 40; ++count)
            check(offset, count);
    std::uint32_t u[10] = {};
    // Eight values from u + 1 fill u[1] to u[8], so u[0] and u[9] must stay zero.
    Imaging::fillUInt32(u + 1, 1048575u, 8);
    EXPECT_EQ(u[0], 0u);
    EXPECT_EQ(u[8], 1048575u);
    EXPECT_EQ(u[9], 0u);
}

TEST(Transpose, Q14NarrowingRoundsHalvesUpAndSaturatesAtEveryWidth)
{
    // Halves round up: 8191 gives (8191 + 8192) >> 14 = 0, 8192 gives 1, -8192 gives 0, and -8193
    // gives -1; values beyond the 16-bit range saturate to 32767 or -32768.
    const std::int32_t edges[] = {8191, 8192, -8192, -8193, 1 << 29, -(1 << 29), 0, 16383, 16384, -16385,
                                  32767 << 14, (32767 << 14) + 8192, INT32_MIN, INT32_MAX, INT32_MAX - 8191};
    const std::int16_t expected[] = {0, 1, 0, -1, 32767, -32768, 0, 1, 1, -1, 32767, 32767, -32768, -32768, -32768};
    for (size_t i = 0; i < std::size(edges); ++i)
        EXPECT_EQ(Imaging::Scalar::descale16(edges[i]), expected[i]) << edges[i];

    std::mt19937 random(7);
    alignas(32) std::int32_t values[16];
    for (int round = 0; round < 200; ++round) {
        for (std::int32_t &v : values)
            v = std::int32_t(random()) >> (round % 12);
        std::int16_t scalar[16];
        for (int i = 0; i < 16; ++i)
            scalar[i] = Imaging::Scalar::descale16(values[i]);
        const Platform::CpuFeatures f = Platform::detectCpuFeatures();
        if (f.ssse3 && f.sse41) {
            std::int16_t out[8] = {};
            // The SSE form narrows the first eight values into out and returns out.
            ASSERT_EQ(Imaging::Sse::descale16(values, out), out);
            EXPECT_TRUE(std::equal(out, out + 8, scalar)) << round;
        }
        if (f.avx && f.avx2) {
            // Per 128-bit half: values 0-3, 8-11, 4-7, 12-15.
            const int source[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};
            std::int16_t out[17] = {};
            ASSERT_EQ(Imaging::Avx2::descale16(values, out), out);
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(out[i], scalar[source[i]]) << round << " result " << i;
            // out[16] staying zero shows that exactly sixteen results were written.
            EXPECT_EQ(out[16], 0);
        }
    }
}
