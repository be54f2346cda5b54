#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/ResizeRows.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Tessal::Imaging;

namespace {

constexpr int sourceRows = 3;

// Rows of pixels of sampleSize-byte samples through one kernel, into a
// destination prefilled so that outputs a kernel must leave show.
std::vector<std::uint8_t> rows(ResizeRowsFunction f, const std::vector<std::uint8_t> &source, int width,
                               int pixelBytes, const ResizeWeights &w)
{
    const int outputs = int(w.spans.size());
    std::vector<std::uint8_t> dst(size_t(outputs) * pixelBytes * sourceRows, 0xA5);
    ResizeRowsPlan plan;
    f(dst.data(), qint64(outputs) * pixelBytes, source.data(), qint64(width) * pixelBytes, sourceRows, w, 0, outputs,
      plan);
    return dst;
}

// The same rows by the scalar vertical pass, each row seen as a column.
std::vector<std::uint8_t> rowsAsColumns(ResizePassFunction pass, const std::vector<std::uint8_t> &source, int width,
                                        int channels, int pixelBytes, const ResizeWeights &w)
{
    const int outputs = int(w.spans.size());
    std::vector<std::uint8_t> dst(size_t(outputs) * pixelBytes * sourceRows, 0xA5);
    for (int y = 0; y < sourceRows; ++y)
        pass(dst.data() + size_t(y) * outputs * pixelBytes, QRect(0, 0, 1, outputs), QRect(0, 0, 1, outputs),
             source.data() + size_t(y) * width * pixelBytes, QRect(0, 0, 1, width), QRect(0, 0, 1, width), w,
             channels);
    return dst;
}

} // namespace

// Rows of one- and two-tap spans may go by blends or pairs of two source
// samples; at the edges of those rules (a weight of one on either tap,
// weights that do not sum to one or fall below zero, empty spans, samples
// beyond one load, the row's end) they must still give the vertical pass's
// values.
TEST(ResizeRows, TwoTapRowsMatchTheScalarPass)
{
    const Tessal::Platform::CpuFeatures cpu = Tessal::Platform::detectCpuFeatures();
    const bool sse41 = cpu.sse41, avx2 = cpu.avx2 && cpu.avx && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
    const std::vector<std::vector<int>> patterns = {{16384},      {16384, 0},    {0, 16384},   {8192, 8192},
                                                    {1, 16383},   {16383, 1},    {9000, 7384}, {7384, 9000},
                                                    {10000},      {-100, 16484}, {6000, 6000}, {}};
    const struct {
        const char *name;
        int channels, pixelBytes;
        ResizePassFunction pass;
        ResizeRowsFunction scalar, sse, avx;
    } kinds[] = {
        {"rgba8", 4, 4, Scalar::resizeVertical8U, Scalar::resizeRowsRgba8, Sse::resizeRowsRgba8, Avx2::resizeRowsRgba8},
        {"u8", 1, 1, Scalar::resizeVertical8U, nullptr, nullptr, Avx2::resizeRows8U},
        {"rgb8", 3, 3, Scalar::resizeVertical8U, nullptr, nullptr, Avx2::resizeRowsRgb8},
        {"u16", 1, 2, Scalar::resizeVertical16U, Scalar::resizeRows16U, nullptr, Avx2::resizeRows16U},
        {"s16", 1, 2, Scalar::resizeVertical16S, Scalar::resizeRows16S, nullptr, Avx2::resizeRows16S}};
    const struct {
        const char *name;
        int outputs;
        // Of the patterns' first eight (the blendable ones) or all of them.
        int patternCount;
        double step;
    } cases[] = {{"blendable enlargement", 75, 8, 0.47}, {"every pattern", 75, int(patterns.size()), 0.47},
                 {"identity steps", 35, 8, 1.0}, {"pixels beyond one load", 45, 8, 1.4}};
    const int width = 37;
    std::mt19937 random(3);
    const std::uint8_t extremes[] = {0x00, 0xFF};
    for (const auto &k : kinds) {
        std::vector<std::uint8_t> source(size_t(width) * k.pixelBytes * sourceRows);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = i % 3 == 0 ? extremes[i / 3 % 2] : std::uint8_t(random());
        for (const auto &c : cases) {
            for (int seed = 0; seed < 4; ++seed) {
                ResizeWeights w;
                w.lastOutput = c.outputs - 1;
                for (int x = 0; x < c.outputs; ++x) {
                    const std::vector<int> &taps = patterns[size_t(random() % unsigned(c.patternCount))];
                    // The last outputs reach the row's last pixel.
                    const int first = std::min(int(x * c.step), width - std::max(1, int(taps.size())));
                    w.spans.append({first, int(w.weights.size()), int(taps.size())});
                    for (int v : taps)
                        w.weights.append(v);
                }
                const std::vector<std::uint8_t> expected =
                    rowsAsColumns(k.pass, source, width, k.channels, k.pixelBytes, w);
                const auto where = [&] { return std::string(k.name) + " " + c.name + " seed " + std::to_string(seed); };
                if (k.scalar) {
                    EXPECT_EQ(rows(k.scalar, source, width, k.pixelBytes, w), expected) << where();
                }
                if (k.sse && sse41) {
                    EXPECT_EQ(rows(k.sse, source, width, k.pixelBytes, w), expected) << where();
                }
                if (avx2) {
                    EXPECT_EQ(rows(k.avx, source, width, k.pixelBytes, w), expected) << where();
                }
            }
        }
    }
}
