#include "SimdLanes.h"

namespace Simd {

namespace {

// A cap of lanes as a limit in bits, saturating.
int capBits(int cap, int elementBits)
{
    if (cap <= 0)
        return 0;
    return cap > INT_MAX / elementBits ? INT_MAX : cap * elementBits;
}

int laneCount(unsigned sseNeeds, int cap, int elementBits)
{
    const Tessal::Platform::SimdWidth width = Tessal::Platform::simdWidth(sseNeeds, capBits(cap, elementBits));
    return width == Tessal::Platform::SimdWidth::Scalar ? 1 : int(width) / elementBits;
}

} // namespace

int laneCount8(unsigned sseNeeds, int cap) { return laneCount(sseNeeds, cap, 8); }
int laneCount16(unsigned sseNeeds, int cap) { return laneCount(sseNeeds, cap, 16); }
int laneCount32(unsigned sseNeeds, int cap) { return laneCount(sseNeeds, cap, 32); }

} // namespace Simd

namespace Tessal::Imaging {

namespace {

using namespace Platform;

struct LaneCounts
{
    int lanes8, lanes16, lanes32, resizeLanes8, resizeLanes16, resizeLanes32;
};

// What each family's 128-bit files are built with: the fills and 1- and
// 2-byte transpositions need the baseline only, the 3- and 4-byte
// transpositions a byte shuffle, the 8- and 32-bit resizes SSE4.1.
LaneCounts currentLaneCounts()
{
    return {Simd::laneCount8(NeedsBaseline, INT_MAX),          Simd::laneCount16(NeedsBaseline, INT_MAX),
            Simd::laneCount32(NeedsSsse3, INT_MAX),            Simd::laneCount16(NeedsSsse3 | NeedsSse41, INT_MAX),
            Simd::laneCount16(NeedsBaseline, INT_MAX),         Simd::laneCount32(NeedsSsse3 | NeedsSse41, INT_MAX)};
}

LaneCounts counts = currentLaneCounts();

} // namespace

const int &lanes8 = counts.lanes8;
const int &lanes16 = counts.lanes16;
const int &lanes32 = counts.lanes32;
const int &resizeLanes8 = counts.resizeLanes8;
const int &resizeLanes16 = counts.resizeLanes16;
const int &resizeLanes32 = counts.resizeLanes32;

void refreshSimdLanes() { counts = currentLaneCounts(); }

} // namespace Tessal::Imaging
