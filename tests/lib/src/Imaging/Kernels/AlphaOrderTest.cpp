#include "Imaging/Kernels/AlphaOrder.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Tessal::Imaging;

// One colour byte a step above its alpha, in any channel and at any place
// (within a step of any width or in the tail), is found by every width;
// colours equal to alpha are within it.
TEST(AlphaOrder, EveryWidthFindsOneColourAboveAlpha)
{
    const Tessal::Platform::CpuFeatures cpu = Tessal::Platform::detectCpuFeatures();
    const struct {
        const char *name;
        bool available;
        bool (*check)(const void *, qint64);
    } widths[] = {{"scalar", true, Scalar::colourWithinAlpha},
                  {"128", cpu.ssse3, Sse::colourWithinAlpha},
                  {"256", cpu.avx2 && cpu.avx && cpu.bmi1 && cpu.bmi2 && cpu.popcnt, Avx2::colourWithinAlpha}};
    const struct {
        std::uint8_t colour, alpha;
    } overs[] = {{1, 0}, {255, 254}, {128, 127}};
    const int count = 37;
    std::vector<std::uint8_t> pixels(size_t(count) * 4);
    for (int i = 0; i < count; ++i) {
        // Colours up to their alpha, alpha across its range.
        const std::uint8_t alpha = std::uint8_t(i * 7);
        const std::uint8_t colour[] = {alpha, std::uint8_t(alpha / 2), 0, alpha};
        std::copy(colour, colour + 4, pixels.begin() + i * 4);
    }
    for (const auto &w : widths) {
        if (!w.available)
            continue;
        for (int n = 0; n <= count; ++n)
            EXPECT_TRUE(w.check(pixels.data(), n)) << w.name << " " << n;
        for (int at = 0; at < count; ++at) {
            for (int channel = 0; channel < 3; ++channel) {
                for (const auto &o : overs) {
                    std::vector<std::uint8_t> bad = pixels;
                    bad[size_t(at) * 4 + size_t(channel)] = o.colour;
                    bad[size_t(at) * 4 + 3] = o.alpha;
                    EXPECT_FALSE(w.check(bad.data(), count)) << w.name << " pixel " << at << " channel " << channel;
                    EXPECT_TRUE(w.check(bad.data(), at)) << w.name << " pixel " << at << " left out";
                }
            }
        }
    }
}
