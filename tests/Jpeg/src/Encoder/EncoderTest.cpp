/*
 * Tests of the JPEG encoder. Encoded images go through a reference decoder, and their error is
 * bounded by what a baseline encoder reaches at the same quality. Scalar, 128-bit and 256-bit
 * lanes, and any thread count, must give byte-identical streams. Headers are checked byte for byte
 * against the standard tables, along with quality scaling, the choice of density unit, refusal of
 * bad input and reporting of short writes. The SimdLanes fixture overrides processor features and
 * the process-wide SIMD limit, and its TearDown restores both so later tests run on the detected
 * processor.
 */
#include "JpegTestSupport.h"

#include "Encoder/Encoder.h"
#include "Encoder/Implementation/ThreadPool.h"
#include "Encoder/ScanJob.h"
#include "Encoder/SimdConfig.h"
#include "Encoder/StreamHeaders.h"
#include "Kernels/KernelTable.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace JpegTest;

namespace {

struct SizeCase
{
    int width;
    int height;
};

// Most sizes are not multiples of 8 or 16, so the right and bottom blocks and MCUs are partial.
// 1x1 is a single pixel, and 1920x1080 has a bottom MCU row with only 8 of 16 lines (1080 = 67 ×
// 16 + 8).
const SizeCase oddSizes[] = {{1, 1}, {7, 9}, {17, 33}, {511, 513}, {1920, 1080}};
// The grey format and the two 32-bit colour formats.
const int formats[] = {Jpeg::Gray8, Jpeg::Rgbx32, Jpeg::Bgrx32};

// The 256-bit width is tested only when the processor reports AVX2 together with BMI1, BMI2 and
// POPCNT.
bool hasAvx2()
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
}

} // namespace

// Combine at the instantiation below runs every size with every format: 5 × 3 = 15 instances.
class EncoderDecodes : public ::testing::TestWithParam<std::tuple<SizeCase, int>>
{
};

TEST_P(EncoderDecodes, WithinBaselineErrorForOddSizes)
{
    const auto [size, format] = GetParam();
    const Image image = makeImage(size.width, size.height, format);
    for (int quality : {50, 90, 100}) {
        bool ok = false;
        // A default SimdConfig and no pool; ok reports whether the encode succeeded.
        const auto jpeg = encodeToBytes(image, quality, Jpeg::SimdConfig(), nullptr, &ok);
        ASSERT_TRUE(ok);
        const Decoded decoded = decodeWithTurbo(jpeg, format == Jpeg::Gray8);
        ASSERT_TRUE(decoded.ok) << "quality " << quality;
        EXPECT_EQ(decoded.width, size.width);
        EXPECT_EQ(decoded.height, size.height);
        const double error = meanAbsoluteError(image, decoded);
        // A baseline encoder at the same quality and subsampling sets the bar.
        const Decoded reference = decodeWithTurbo(encodeWithTurbo(image, quality), format == Jpeg::Gray8);
        ASSERT_TRUE(reference.ok);
        // Allows 15% above the baseline error plus 0.25. For example, a baseline error of 2.0
        // gives a bound of 2.0 × 1.15 + 0.25 = 2.55.
        const double bound = meanAbsoluteError(image, reference) * 1.15 + 0.25;
        EXPECT_LT(error, bound) << size.width << "x" << size.height << " format " << format << " quality "
                                << quality;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderDecodes,
                         ::testing::Combine(::testing::ValuesIn(oddSizes), ::testing::ValuesIn(formats)));

namespace {

// Width 0 is scalar, and 128 is always listed; the values are passed to configForLanes as lane
// widths in bits.
std::vector<int> availableWidths()
{
    std::vector<int> widths = {0, 128};
    if (hasAvx2())
        widths.push_back(256);
    return widths;
}

} // namespace

// A colour lane group that spans two MCU rows and reaches below the image
// is converted in the table form, so such images differ between widths by
// design; these sizes (one MCU, or 16 or 32 MCUs per row) have no such
// group at any width and still cover odd and even bottom and right edges.
TEST(EncoderWidths, ScalarSseAndAvx2GiveIdenticalStreams)
{
    // With 16-pixel colour MCUs, widths 500 and 511 round up to 32 MCUs and 250 to 16. Heights 18,
    // 31, 33 and 513 leave bottom MCU rows of 2, 15, 1 and 1 lines.
    const SizeCase sizes[] = {{1, 1}, {7, 9}, {500, 33}, {250, 18}, {250, 31}, {511, 513}};
    for (const SizeCase size : sizes)
        for (int format : formats)
            for (int element : {0, 1})
                for (bool fused : {true, false}) {
                    const Image image = makeImage(size.width, size.height, format, 5, unsigned(size.width));
                    std::vector<std::uint8_t> reference;
                    // The first width's bytes become the reference, and every later width must
                    // match them exactly. The reference is rebuilt for each fused setting, so the
                    // two settings are never compared with each other.
                    for (int bits : availableWidths()) {
                        // The element value selects the buffer element; the lane test below shows
                        // bufferElement 1 giving the int32 lane counts.
                        Jpeg::SimdConfig config = configForLanes(bits, element);
                        config.fastSubsampling = fused;
                        bool ok = false;
                        const auto bytes = encodeToBytes(image, 90, config, nullptr, &ok);
                        ASSERT_TRUE(ok);
                        if (reference.empty())
                            reference = bytes;
                        else
                            EXPECT_EQ(bytes, reference) << size.width << "x" << size.height << " format " << format
                                                        << " element " << element << " width " << bits;
                    }
                    // For grey, only the first fastSubsampling setting is run.
                    if (format == Jpeg::Gray8)
                        break;
                }
}

namespace {

// The entropy-coded data of a baseline file: from after the SOS segment to
// the end.
std::vector<std::uint8_t> scanData(const std::vector<std::uint8_t> &jpeg)
{
    // Starts at 2 to skip SOI. The SOS length field counts its own two bytes, so the data begins
    // at i + 2 + length. For example, a grey SOS of length 8 puts the data 10 bytes after the
    // marker. Returns empty when no SOS is found.
    for (std::size_t i = 2; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
            return std::vector<std::uint8_t>(jpeg.begin() + std::ptrdiff_t(i + 2 + length), jpeg.end());
        }
    return {};
}

} // namespace

// Grey has no colour rounding of its own: with the standard tables the
// scan is bit for bit the one of the accurate integer DCT baseline coder.
TEST(EncoderWidths, GreyScansMatchTheReferenceCoderAtEveryWidth)
{
    // A smooth large image with partial edge blocks, and noise that gives many nonzero
    // coefficients.
    const Image images[] = {makeImage(511, 513, Jpeg::Gray8), makeNoise(203, 77, Jpeg::Gray8)};
    for (const Image &image : images)
        for (int quality : {50, 90, 100}) {
            // Only the entropy-coded data is compared, so the two coders' headers need not agree.
            const auto reference = scanData(encodeWithTurbo(image, quality));
            ASSERT_FALSE(reference.empty());
            for (int bits : availableWidths()) {
                bool ok = false;
                const auto bytes = encodeToBytes(image, quality, configForLanes(bits), nullptr, &ok);
                ASSERT_TRUE(ok);
                EXPECT_EQ(scanData(bytes), reference) << image.width << "x" << image.height << " quality "
                                                       << quality << " width " << bits;
            }
        }
}

TEST(EncoderWidths, NoiseAtQualityHundredFitsTheReservedRoom)
{
    // Noise at quality 100 needs far more than 1024 bits per block.
    for (int format : formats)
        for (int bits : availableWidths()) {
            // Uses the same error bound as the odd-size test, at every width and format.
            const Image image = makeNoise(203, 77, format);
            bool ok = false;
            const auto bytes = encodeToBytes(image, 100, configForLanes(bits), nullptr, &ok);
            ASSERT_TRUE(ok);
            const Decoded decoded = decodeWithTurbo(bytes, format == Jpeg::Gray8);
            ASSERT_TRUE(decoded.ok);
            const Decoded reference = decodeWithTurbo(encodeWithTurbo(image, 100), format == Jpeg::Gray8);
            EXPECT_LT(meanAbsoluteError(image, decoded), meanAbsoluteError(image, reference) * 1.15 + 0.25);
        }
}

TEST(EncoderThreads, ParallelScanGivesTheSameBytesAtEveryThreadCount)
{
    // Odd thread counts cut the items unevenly. The full HD frame (the
    // benchmark's) and the noise are large enough to be joined and stuffed
    // in pieces; the noise has a marker byte in every few.
    const struct
    {
        int width, height, quality;
        bool noise;
    } cases[] = {{333, 141, 85, false}, {1920, 1080, 85, false}, {1100, 700, 100, true}};
    // Each case is encoded single-threaded first, and every pool must reproduce those bytes.
    for (const auto &c : cases)
        for (int format : formats)
            for (int bits : availableWidths()) {
                const Image image =
                    c.noise ? makeNoise(c.width, c.height, format) : makeImage(c.width, c.height, format);
                const Jpeg::SimdConfig config = configForLanes(bits);
                const auto single = encodeToBytes(image, c.quality, config, nullptr);
                ASSERT_FALSE(single.empty());
                for (int threads : {2, 3, 8, 13}) {
                    // 2 and 8 threads divide the work evenly or not depending on the item count; 3
                    // and 13 cut it unevenly.
                    ThreadsPool pool(threads);
                    EXPECT_EQ(encodeToBytes(image, c.quality, config, &pool), single)
                        << c.width << "x" << c.height << ", " << threads << " threads, width " << bits;
                }
                // A default-constructed pool of the implementation type, as used outside the
                // tests.
                Jpeg::Implementation::ThreadPool shared;
                EXPECT_EQ(encodeToBytes(image, c.quality, config, &shared), single);
            }
}

// The allocator hands the next frame memory a dense frame wrote: nothing of
// it may reach the next frame's bytes.
TEST(EncoderThreads, ReusedBuffersLeaveNoTraceInTheNextFrame)
{
    Jpeg::Implementation::ThreadPool shared;
    // Runs once without a pool and once with a shared pool that persists across all three formats.
    for (Jpeg::ThreadPool *pool : {static_cast<Jpeg::ThreadPool *>(nullptr), static_cast<Jpeg::ThreadPool *>(&shared)})
        for (int format : formats) {
            const Image smooth = makeImage(700, 500, format);
            const auto first = encodeToBytes(smooth, 60, Jpeg::SimdConfig(), pool);
            ASSERT_FALSE(first.empty());
            bool ok = false;
            // A larger frame (900x700 noise at quality 100) comes between the two smooth encodes;
            // only its success matters, not its bytes.
            encodeToBytes(makeNoise(900, 700, format), 100, Jpeg::SimdConfig(), pool, &ok);
            ASSERT_TRUE(ok);
            // The second smooth encode must match the first, so memory reused from the noise frame
            // contributes nothing.
            EXPECT_EQ(encodeToBytes(smooth, 60, Jpeg::SimdConfig(), pool), first) << "format " << format;
        }
}

TEST(EncoderThreads, ItemsSplitIntoContiguousNearEqualRanges)
{
    // Ranges are inclusive. 10 items over 4 parts give sizes 3, 3, 2, 2, with the remainder of 2
    // going to the first parts.
    const std::vector<Jpeg::ThreadPool::Range> expected = {{0, 2}, {3, 5}, {6, 7}, {8, 9}};
    EXPECT_EQ(Jpeg::ScanJob::ranges(10, 4), expected);
    // With as many items as parts, each part gets one item; with zero items there are no ranges.
    EXPECT_EQ(Jpeg::ScanJob::ranges(3, 3), (std::vector<Jpeg::ThreadPool::Range> {{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(Jpeg::ScanJob::ranges(0, 4).empty());
}

TEST(EncoderThreads, NestedEncodesOnPoolWorkersRunOnOneThread)
{
    const Image image = makeImage(200, 120, Jpeg::Gray8);
    const auto expected = encodeToBytes(image, 75, Jpeg::SimdConfig(), nullptr);
    // One slot per index, so the concurrent calls never write the same element.
    std::vector<std::vector<std::uint8_t>> results(4);
    std::vector<int> counts(4, 0);
    // runIndexed calls the lambda with indices 0 to 3. A pool built inside each call must report
    // one thread and still produce the single-threaded bytes.
    Tessal::Multiprocessing::ThreadPoolManager::runIndexed(
        [&](int index) {
            Jpeg::Implementation::ThreadPool pool;
            counts[std::size_t(index)] = pool.threadCount();
            results[std::size_t(index)] = encodeToBytes(image, 75, Jpeg::SimdConfig(), &pool);
        },
        4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(counts[std::size_t(i)], 1);
        EXPECT_EQ(results[std::size_t(i)], expected);
    }
}

TEST(EncoderThreads, MoreThreadsThanItemsStillCodesEveryMcu)
{
    // At 20x20 in colour, with 16x16 MCUs, there are 2 MCU rows of 2 MCUs, far fewer than the 8
    // threads.
    const Image image = makeImage(20, 20, Jpeg::Bgrx32);
    const auto single = encodeToBytes(image, 75, Jpeg::SimdConfig(), nullptr);
    ThreadsPool pool(8);
    EXPECT_EQ(encodeToBytes(image, 75, Jpeg::SimdConfig(), &pool), single);
}

namespace {

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// DQT lists entries in zigzag order; zigzagOrder[k] is the natural-order index of the k-th entry.
// Each value must fit a byte.
std::vector<std::uint8_t> zigzagSteps(const Jpeg::QuantTable &table)
{
    std::vector<std::uint8_t> out;
    for (int k = 0; k < 64; ++k)
        out.push_back(std::uint8_t(table[std::size_t(Jpeg::zigzagOrder[k])]));
    return out;
}

// The length counts its own 2 bytes, 1 class/id byte and 16 code-length counts, plus the symbols:
// count + 19. The standard DC luminance table has 12 symbols, giving a length of 31. The high
// nibble of tableByte is the class (0 DC, 1 AC) and the low nibble is the table id.
std::vector<std::uint8_t> dht(int tableByte, const Jpeg::HuffmanTable &table)
{
    const int count = table.symbolCount();
    std::vector<std::uint8_t> out = {0xFF, 0xC4, std::uint8_t((count + 19) >> 8), std::uint8_t(count + 19),
                                     std::uint8_t(tableByte)};
    // Skips bits[0], so the 16 counts for code lengths 1 to 16 follow.
    out.insert(out.end(), table.bits.begin() + 1, table.bits.end());
    out.insert(out.end(), table.values.begin(), table.values.begin() + count);
    return out;
}

} // namespace

TEST(EncoderHeaders, ColourHeadersAreByteExact)
{
    const Image image = makeImage(300, 200, Jpeg::Bgrx32);
    MemoryStream stream;
    Jpeg::Encoder encoder(&stream, nullptr);
    // 3780 dots per metre becomes 96 (0x60) dots per inch in APP0. The default quality of 75 gives
    // scale 50, which is the value passed to scaleQuantTable below.
    ASSERT_TRUE(encoder.encode(image.info(3780), image.pixels.data(), nullptr));
    const auto lum = Jpeg::scaleQuantTable(Jpeg::standardLuminanceQuant(), 50, 255);
    const auto chrom = Jpeg::scaleQuantTable(Jpeg::standardChrominanceQuant(), 50, 255);
    // The SOF lists height 200 and width 0x012C = 300, then three components. Component 1 has
    // sampling 0x22 and table 0; components 2 and 3 have 0x11 and table 1. The SOS takes DC/AC
    // tables 0x00 for component 1 and 0x11 for the other two, with spectral range 0 to 0x3F.
    const std::vector<std::uint8_t> expected = concat({
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x01, 0x00, 0x60, 0x00, 0x60,
         0x00, 0x00},
        {0xFF, 0xDB, 0x00, 0x43, 0x00},
        zigzagSteps(lum),
        {0xFF, 0xDB, 0x00, 0x43, 0x01},
        zigzagSteps(chrom),
        {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 200, 0x01, 0x2C, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
         0x01},
        dht(0x00, Jpeg::standardDcLuminance()),
        dht(0x10, Jpeg::standardAcLuminance()),
        dht(0x01, Jpeg::standardDcChrominance()),
        dht(0x11, Jpeg::standardAcChrominance()),
        {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00},
    });
    ASSERT_GT(stream.bytes.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(stream.bytes.begin(), stream.bytes.begin() + expected.size()), expected);
    const std::vector<std::uint8_t> firstSteps = {8, 6, 6, 7, 6, 5, 8, 7};
    // Offset 25 is 2 bytes of SOI, 18 of APP0 and 5 of DQT head. The standard luminance table's
    // first zigzag entries 16, 11, 12, 14, 12, 10, 16, 14, halved and rounded, give 8, 6, 6, 7, 6,
    // 5, 8, 7.
    EXPECT_EQ(std::vector<std::uint8_t>(stream.bytes.begin() + 25, stream.bytes.begin() + 33), firstSteps);
    // The DC table has 12 symbols and a length of 31; the AC table has 162 symbols and a length of
    // 181. The 2 is the marker.
    EXPECT_EQ(dht(0, Jpeg::standardDcLuminance()).size(), 2u + 31u);
    EXPECT_EQ(dht(0x10, Jpeg::standardAcLuminance()).size(), 2u + 181u);
    // The stream ends with EOI.
    EXPECT_EQ(stream.bytes[stream.bytes.size() - 2], 0xFF);
    EXPECT_EQ(stream.bytes.back(), 0xD9);
}

TEST(EncoderHeaders, GreyHeadersAreByteExact)
{
    const Image image = makeImage(9, 5, Jpeg::Gray8);
    MemoryStream stream;
    Jpeg::Encoder encoder(&stream, nullptr);
    ASSERT_TRUE(encoder.setQuality(50));
    // 2835 dots per metre becomes 72 dots per inch. Quality 50 writes the standard luminance table
    // unscaled, and the single component has sampling 0x11.
    ASSERT_TRUE(encoder.encode(image.info(2835), image.pixels.data(), nullptr));
    const std::vector<std::uint8_t> expected = concat({
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x01, 0x00, 72, 0x00, 72, 0x00,
         0x00},
        {0xFF, 0xDB, 0x00, 0x43, 0x00},
        zigzagSteps(Jpeg::standardLuminanceQuant()),
        {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x05, 0x00, 0x09, 0x01, 0x01, 0x11, 0x00},
        dht(0x00, Jpeg::standardDcLuminance()),
        dht(0x10, Jpeg::standardAcLuminance()),
        {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00},
    });
    ASSERT_GT(stream.bytes.size(), expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(stream.bytes.begin(), stream.bytes.begin() + expected.size()), expected);
}

TEST(EncoderHeaders, DensityPicksTheUnitWithTheSmallerError)
{
    struct Case
    {
        int dotsPerMeter;
        int units;
        int density;
    };
    // 2835 dots per metre is 72.009 per inch against 28.35 per cm, so inches win; 3780 is 96.012
    // against 37.8. 5000 is exactly 50 per cm and 127 per inch, and centimetres are expected. 0
    // gives units 2 with density 0.
    const Case cases[] = {{2835, 1, 72}, {3780, 1, 96}, {5000, 2, 50}, {0, 2, 0}};
    for (const Case &c : cases) {
        // The fields are width, height, format, stride, then horizontal and vertical dots per
        // metre.
        const Jpeg::JfifDensity d = Jpeg::jfifDensity({1, 1, 1, 1, c.dotsPerMeter, c.dotsPerMeter});
        EXPECT_EQ(d.units, c.units) << c.dotsPerMeter;
        EXPECT_EQ(d.x, c.density) << c.dotsPerMeter;
        EXPECT_EQ(d.y, c.density) << c.dotsPerMeter;
    }
}

TEST(EncoderQuality, RefusesOutOfRangeAndScalesTables)
{
    MemoryStream stream;
    Jpeg::Encoder encoder(&stream, nullptr);
    EXPECT_EQ(encoder.quality(), 75);
    // A refused quality leaves the previous one (75) in place, as the next check shows.
    for (int bad : {0, 101, -1})
        EXPECT_FALSE(encoder.setQuality(bad));
    EXPECT_EQ(encoder.quality(), 75);
    // Scale 50 halves the standard row 16, 11, 10, 16, 24, 40, 51, 61 and rounds it: 8, 6, 5, 8,
    // 12, 20, 26, 31.
    const std::vector<int> first75 = {8, 6, 5, 8, 12, 20, 26, 31};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(encoder.luminanceQuant()[std::size_t(i)], first75[std::size_t(i)]);

    // Quality 100 has scale 0, and every entry comes out as 1; quality 1 has scale 5000, and every
    // entry is held at 255.
    ASSERT_TRUE(encoder.setQuality(100));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(encoder.luminanceQuant()[std::size_t(i)], 1);
        EXPECT_EQ(encoder.chrominanceQuant()[std::size_t(i)], 1);
    }
    ASSERT_TRUE(encoder.setQuality(1));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(encoder.luminanceQuant()[std::size_t(i)], 255);
        EXPECT_EQ(encoder.chrominanceQuant()[std::size_t(i)], 255);
    }
    ASSERT_TRUE(encoder.setQuality(50));
    EXPECT_EQ(encoder.luminanceQuant(), Jpeg::standardLuminanceQuant());
    EXPECT_EQ(encoder.chrominanceQuant(), Jpeg::standardChrominanceQuant());

    // Below 50 the scale is 5000 / quality, truncated (49 gives 102); from 50 up it is 200 − 2 ×
    // quality (51 gives 98).
    const std::pair<int, int> scales[] = {{1, 5000}, {49, 102}, {50, 100}, {51, 98}, {100, 0}};
    for (const auto &[quality, scale] : scales)
        EXPECT_EQ(Jpeg::qualityScale(quality), scale);
}

TEST(EncoderFailures, RefusesBadInputWithoutWritingAnything)
{
    const Image grey = makeImage(16, 16, Jpeg::Gray8, 0);
    struct Case
    {
        const char *what;
        Jpeg::ImageInfo info;
        bool nullPixels;
    };
    // 280016 bytes, larger than any single row the cases below describe.
    std::vector<std::uint8_t> big(std::size_t(70000) * 4 + 16);
    const Case cases[] = {
        {"null pixels", {16, 16, 1, 16, 0, 0}, true},
        {"zero width", {0, 16, 1, 16, 0, 0}, false},
        {"width above 65535", {70000, 1, 1, 70000, 0, 0}, false},
        {"height above 65535", {1, 70000, 1, 1, 0, 0}, false},
        {"unknown format", {16, 16, 4, 64, 0, 0}, false},
        {"format zero", {16, 16, 0, 64, 0, 0}, false},
        {"short rows", {16, 16, 2, 63, 0, 0}, false},
    };
    for (const Case &c : cases) {
        MemoryStream stream;
        Jpeg::Encoder encoder(&stream, nullptr);
        EXPECT_FALSE(encoder.encode(c.info, c.nullPixels ? nullptr : big.data(), nullptr)) << c.what;
        // A refused encode must leave the stream untouched.
        EXPECT_TRUE(stream.bytes.empty()) << c.what;
    }
    Jpeg::Encoder noStream(nullptr, nullptr);
    EXPECT_FALSE(noStream.encode(grey.info(), grey.pixels.data(), nullptr));
}

TEST(EncoderFailures, ShortOrFailedWritesAreReported)
{
    const Image image = makeImage(64, 48, Jpeg::Bgrx32);
    MemoryStream full;
    Jpeg::Encoder reference(&full, nullptr);
    ASSERT_TRUE(reference.encode(image.info(), image.pixels.data(), nullptr));
    const std::int64_t total = std::int64_t(full.bytes.size());
    // Nothing accepted; 3 of APP0's 4 head bytes; the headers but not all of
    // the scan; everything but EOI.
    for (std::int64_t limit : {std::int64_t(0), std::int64_t(5), total - 200, total - 1}) {
        MemoryStream stream(limit);
        Jpeg::Encoder encoder(&stream, nullptr);
        EXPECT_FALSE(encoder.encode(image.info(), image.pixels.data(), nullptr)) << limit;
    }
    MemoryStream rejecting(0);
    Jpeg::Encoder encoder(&rejecting, nullptr);
    EXPECT_FALSE(encoder.encode(image.info(), image.pixels.data(), nullptr));
    // After the first refused write, the encoder makes no further writes.
    EXPECT_EQ(rejecting.writeCalls, 1);

    // A scan large enough to be written in pieces: a short write in the
    // middle of them fails the encode too.
    const Image noise = makeNoise(1100, 700, Jpeg::Gray8);
    ThreadsPool pool(4);
    // Measures the full size with the same pool and quality as the failing runs below.
    const std::int64_t noiseTotal = std::int64_t(encodeToBytes(noise, 100, Jpeg::SimdConfig(), &pool).size());
    ASSERT_GT(noiseTotal, 0);
    // Half the size falls among the scan's pieces; noiseTotal − 3 fails near the end.
    for (std::int64_t limit : {noiseTotal / 2, noiseTotal - 3}) {
        MemoryStream stream(limit);
        Jpeg::Encoder pieces(&stream, &pool);
        // Quality 100 matches the run that measured noiseTotal.
        pieces.setQuality(100);
        EXPECT_FALSE(pieces.encode(noise.info(), noise.pixels.data(), nullptr)) << limit;
    }
}

class SimdLanes : public ::testing::Test
{
protected:
    // −1 removes the process limit; the test further down shows it restoring 16 lanes under AVX2.
    void TearDown() override
    {
        Tessal::Platform::clearCpuFeaturesOverride();
        Jpeg::setMaxSimdBits(-1);
    }

    // Starts from a default CpuFeatures, which the "no SSSE3" case below shows giving scalar
    // lanes.
    static Tessal::Platform::CpuFeatures sseOnly()
    {
        Tessal::Platform::CpuFeatures cpu;
        cpu.sse2 = cpu.ssse3 = cpu.sse41 = cpu.popcnt = true;
        return cpu;
    }

    static Tessal::Platform::CpuFeatures withAvx2()
    {
        Tessal::Platform::CpuFeatures cpu = sseOnly();
        cpu.avx = cpu.avx2 = cpu.bmi1 = cpu.bmi2 = true;
        return cpu;
    }
};

TEST_F(SimdLanes, FollowProcessorAndCaps)
{
    struct Case
    {
        const char *what;
        Tessal::Platform::CpuFeatures cpu;
        Jpeg::SimdConfig config;
        int int16Lanes, int32Lanes, huffman, stuffing;
    };
    Jpeg::SimdConfig cap15;
    cap15.maxInt16Lanes = 15;
    Tessal::Platform::CpuFeatures avxWithoutOsSupport = sseOnly();
    avxWithoutOsSupport.avx2 = avxWithoutOsSupport.bmi1 = avxWithoutOsSupport.bmi2 = true;
    Tessal::Platform::CpuFeatures ssse3Only = sseOnly();
    ssse3Only.sse41 = false;
    // The columns are int16 lanes, int32 lanes, Huffman lanes and stuffing lanes. 128 bits give 8,
    // 4, 8, 16 and 256 give 16, 8, 16, 32. SSE4.1 is needed for 128 bits, and the avx flag for
    // 256. A cap of 15 int16 lanes drops the int16 buffer to 8 and leaves the rest at 256-bit
    // values.
    const Case cases[] = {
        {"SSE only", sseOnly(), {}, 8, 4, 8, 16},
        {"SSSE3 without SSE4.1", ssse3Only, {}, 1, 1, 1, 1},
        {"AVX2", withAvx2(), {}, 16, 8, 16, 32},
        {"128-bit limit", withAvx2(), Jpeg::SimdConfig::forMaxSimdBits(128), 8, 4, 8, 16},
        {"64-bit limit", withAvx2(), Jpeg::SimdConfig::forMaxSimdBits(64), 1, 1, 1, 1},
        {"0-bit limit", withAvx2(), Jpeg::SimdConfig::forMaxSimdBits(0), 1, 1, 1, 1},
        {"int16 cap 15", withAvx2(), cap15, 8, 8, 16, 32},
        {"no SSSE3", Tessal::Platform::CpuFeatures(), {}, 1, 1, 1, 1},
        {"AVX2 without saved YMM state", avxWithoutOsSupport, {}, 8, 4, 8, 16},
    };
    for (const Case &c : cases) {
        Tessal::Platform::overrideCpuFeatures(c.cpu);
        // A copy with bufferElement 1 reads the int32 lane count under the same processor and
        // config.
        Jpeg::SimdConfig int32 = c.config;
        int32.bufferElement = 1;
        EXPECT_EQ(c.config.bufferLanes(), c.int16Lanes) << c.what;
        EXPECT_EQ(int32.bufferLanes(), c.int32Lanes) << c.what;
        EXPECT_EQ(c.config.huffmanLanes(), c.huffman) << c.what;
        EXPECT_EQ(c.config.stuffingLanes(), c.stuffing) << c.what;
    }
}

// Both ways of narrowing, the processor features and the process-wide limit
// of --jpeg-encoder-max-simd-bits, pick the kernel tables of that width, and
// every width writes the same file.
TEST_F(SimdLanes, EveryForcedWidthPicksItsKernelsAndWritesTheSameBytes)
{
    using Tessal::Platform::SimdWidth;
    // SSE2 alone yields the scalar width.
    Tessal::Platform::CpuFeatures baseline;
    baseline.sse2 = true;
    const Tessal::Platform::CpuFeatures detected = Tessal::Platform::detectCpuFeatures();
    struct Case
    {
        const char *what;
        const Tessal::Platform::CpuFeatures *cpu; // null: the detected features
        int maxSimdBits;
        SimdWidth width;
    };
    std::vector<Case> cases = {
        {"baseline processor", &baseline, -1, SimdWidth::Scalar},
        {"SSE4.1 processor", nullptr, -1, SimdWidth::Bits128},
        {"limit 0", nullptr, 0, SimdWidth::Scalar},
        {"limit 64", nullptr, 64, SimdWidth::Scalar},
        {"limit 128", nullptr, 128, SimdWidth::Bits128},
    };
    const Tessal::Platform::CpuFeatures sse = sseOnly();
    // A case with a null cpu installs no override, so the features currently in effect are used.
    cases[1].cpu = &sse;
    if (hasAvx2()) {
        cases.push_back({"AVX2 processor", &detected, -1, SimdWidth::Bits256});
        cases.push_back({"limit 256", nullptr, 256, SimdWidth::Bits256});
    }
    // 16 colour MCUs per row: no lane group straddles the bottom edge.
    const Image images[] = {makeImage(253, 35, Jpeg::Bgrx32), makeImage(77, 19, Jpeg::Gray8)};
    for (const Image &image : images)
        for (int element : {0, 1}) {
            Jpeg::SimdConfig config;
            config.bufferElement = element;
            std::vector<std::uint8_t> reference;
            for (const Case &c : cases) {
                if (c.cpu)
                    Tessal::Platform::overrideCpuFeatures(*c.cpu);
                Jpeg::setMaxSimdBits(c.maxSimdBits);
                // McuGeometry is built with a single component whose three values are all 1; its
                // kernel table must be the one for the case's width.
                const Jpeg::SimdConfig used = config.limitedByProcess();
                const Jpeg::McuGeometry geometry({{1, 1, 1}}, used);
                EXPECT_EQ(geometry.kernels, &Jpeg::kernelTable(c.width)) << c.what;
                EXPECT_EQ(used.huffmanWidth(), c.width) << c.what;
                EXPECT_EQ(used.stuffingWidth(), c.width) << c.what;
                bool ok = false;
                // The encode gets the unnarrowed config while the case's override and limit are
                // still in effect.
                const auto bytes = encodeToBytes(image, 90, config, nullptr, &ok);
                ASSERT_TRUE(ok) << c.what;
                // The first case's bytes are the reference for the remaining cases of this image
                // and element.
                if (reference.empty())
                    reference = bytes;
                EXPECT_EQ(bytes, reference) << c.what << ", format " << image.format << ", element " << element;
                // Reset after each case so the next one starts from the detected features with no
                // limit.
                Tessal::Platform::clearCpuFeaturesOverride();
                Jpeg::setMaxSimdBits(-1);
            }
        }
}

TEST_F(SimdLanes, ProcessLimitNarrowsEveryEncode)
{
    Tessal::Platform::overrideCpuFeatures(withAvx2());
    Jpeg::setMaxSimdBits(128);
    const Jpeg::SimdConfig limited = Jpeg::SimdConfig().limitedByProcess();
    EXPECT_EQ(limited.bufferLanes(), 8);
    EXPECT_EQ(limited.huffmanLanes(), 8);
    EXPECT_EQ(limited.stuffingLanes(), 16);
    Jpeg::setMaxSimdBits(0);
    EXPECT_EQ(Jpeg::SimdConfig().limitedByProcess().bufferLanes(), 1);
    Jpeg::setMaxSimdBits(-1);
    EXPECT_EQ(Jpeg::SimdConfig().limitedByProcess().bufferLanes(), 16);

    // The narrowed encode still writes the same file.
    Tessal::Platform::clearCpuFeaturesOverride();
    const Image image = makeImage(250, 60, Jpeg::Bgrx32);
    const auto wide = encodeToBytes(image, 80, Jpeg::SimdConfig(), nullptr);
    Jpeg::setMaxSimdBits(0);
    EXPECT_EQ(encodeToBytes(image, 80, Jpeg::SimdConfig(), nullptr), wide);
}
