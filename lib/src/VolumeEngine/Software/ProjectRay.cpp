/*
 * Reduces a ray through a volume to one value (a maximum, minimum or average) with positions in
 * 15-bit fixed point, where 32768 is one slice. zqProjectRay splits the ray along its major axis
 * into three parts. A fractional piece at each end is sampled trilinearly and weighted by the part
 * of a slice it covers. The whole slices between them go to the sum or extremum loops. Those loops
 * run through walkSlices, which tests each slice's mask bit when there is a mask and otherwise
 * uses walkUnmasked to hoist table lookups for minor axes that do not move.
 */
#include "VolumeEngine/Software/ProjectRay.h"

#include <algorithm>
#include <climits>

namespace {

// True only when there are mask words and the bit at the nearest voxel of both minor positions on
// this slice is set; without mask words nothing is cut.
bool cutAt(const ZqAxisTables &t, const uint32_t *maskWords, int32_t m1, int32_t m2, int32_t slice)
{
    return maskWords && zqBitSet(maskWords, zqMaskBitIndexOf(t, zqFixedNearest(m1), zqFixedNearest(m2), slice));
}

// The uncut whole-slice samples of a ray without a mask. A minor axis the
// ray does not move along keeps its table entries for the whole ray, which
// takes most of the per-sample work out of axis-aligned and single-turn
// views.
template<typename Visit>
void walkUnmasked(const uint8_t *data, int32_t first, int32_t end, int32_t direction, int32_t m1, int32_t m2,
                  int32_t k1, int32_t k2, const ZqAxisTables &t, Visit visit)
{
    // Both minor axes move, so every sample goes through the general slice sampler.
    if (k2 != 0) {
        for (int32_t slice = first; slice != end; slice += direction, m1 += k1, m2 += k2)
            visit(slice, zqSliceSample(data, t, m1, m2, slice));
        return;
    }
    // k2 is 0, so the second minor position stays at m2 for the whole ray and one row sampler
    // fixed on it serves every slice.
    const ZqFixedRowSampler row(data, t, m2);
    // Neither minor axis moves: the index, the fraction and both first-axis offsets are looked up
    // once, leaving only the major offset per slice.
    if (k1 == 0) {
        const int32_t i1 = zqFixedIndex(m1), f1 = zqFixedFraction(m1);
        const int64_t a0 = t.offset[0][i1], a1 = t.offset[0][i1 + 1];
        for (int32_t slice = first; slice != end; slice += direction)
            visit(slice, row.at(a0, a1, f1, t.offset[2][slice]));
        return;
    }
    for (int32_t slice = first; slice != end; slice += direction, m1 += k1)
        visit(slice, row.at(t, m1, slice));
}

// Visits the uncut whole-slice samples of a ray. Without a mask the loop
// has no test to make per slice.
template<typename Visit>
void walkSlices(const uint8_t *data, int32_t first, int32_t end, int32_t direction, int32_t m1, int32_t m2, int32_t k1,
                int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords, Visit visit)
{
    if (!maskWords) {
        walkUnmasked(data, first, end, direction, m1, m2, k1, k2, t, visit);
        return;
    }
    for (int32_t slice = first; slice != end; slice += direction, m1 += k1, m2 += k2)
        if (!cutAt(t, maskWords, m1, m2, slice))
            visit(slice, zqSliceSample(data, t, m1, m2, slice));
}

// The first slice of the strictly largest (or smallest) sample; kept in
// locals and chosen without branches, since along a slab a new extremum
// comes at random.
template<bool Maximum>
int32_t extremumAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                         int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t,
                         const uint32_t *maskWords, int32_t *slice)
{
    int32_t m = startValue;
    if (!slice) {
        // Frames want the value only: no position to carry per sample.
        walkSlices(data, first, end, direction, m1, m2, k1, k2, t, maskWords, [&](int32_t, int32_t value) {
            m = Maximum ? std::max(m, value) : std::min(m, value);
        });
        return m;
    }
    // INT32_MIN means no sample beat startValue; *slice is then left as the caller set it.
    int32_t at = INT32_MIN;
    walkSlices(data, first, end, direction, m1, m2, k1, k2, t, maskWords, [&](int32_t here, int32_t value) {
        // Only a strictly better value wins, so on ties the earliest slice in walk order is kept.
        const bool better = Maximum ? value > m : value < m;
        m = better ? value : m;
        at = better ? here : at;
    });
    if (at != INT32_MIN)
        *slice = at;
    return m;
}

} // namespace

int64_t zqSumAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                      int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords,
                      int64_t *count)
{
    // Cut slices add to neither the sum nor the count, so an average divides only by the samples
    // actually taken.
    int64_t sum = 0;
    int64_t n = 0;
    walkSlices(data, first, end, direction, m1, m2, k1, k2, t, maskWords, [&](int32_t, int32_t value) {
        sum += value;
        ++n;
    });
    if (count)
        *count = n;
    return sum;
}

int32_t zqMaxAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                      int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords,
                      int32_t *slice)
{
    const int32_t m = extremumAlongRay<true>(data, startValue, first, end, direction, m1, m2, k1, k2, t, maskWords,
                                             slice);
    return m < 0 ? 0 : m;
}

int32_t zqMinAlongRay(const uint8_t *data, int32_t startValue, int32_t first, int32_t end, int32_t direction,
                      int32_t m1, int32_t m2, int32_t k1, int32_t k2, const ZqAxisTables &t, const uint32_t *maskWords,
                      int32_t *slice)
{
    const int32_t m = extremumAlongRay<false>(data, startValue, first, end, direction, m1, m2, k1, k2, t, maskWords,
                                              slice);
    // A start value of 65536 that no sample undercuts comes back as 0.
    return m < 65536 ? m : 0;
}

int32_t zqProjectRay(const uint8_t *data, int32_t mode, const ZqMaskBitView *mask, const int64_t *const offsets[3],
                     const int32_t start[3], const int32_t end[3], int32_t minor1, int32_t minor2, int32_t major,
                     int32_t k1, int32_t k2, int32_t direction, int32_t startValue, int32_t *extremumPosition)
{
    // Any other mode samples nothing: it returns the start value with position 0.
    if (mode != ZQ_RENDER_MAXIMUM && mode != ZQ_RENDER_MINIMUM && mode != ZQ_RENDER_AVERAGE) {
        if (extremumPosition)
            *extremumPosition = 0;
        return startValue;
    }
    const ZqAxisTables t = zqAxisTables(offsets, mask, minor1, minor2, major);
    // A null pointer here sends the loops down the unmasked path.
    const uint32_t *words = mask && mask->words ? mask->words : nullptr;

    const int32_t a = start[major];
    const int32_t e = end[major];
    const int32_t fa = zqFixedFraction(a);
    const int32_t fe = zqFixedFraction(e);
    const bool forward = direction > 0;
    // Forward, a start between slices begins the run at the next slice up; backward, the floor
    // index already is the next slice down. Example: forward from 2.25 slices (73728) to 5.5
    // (180224) gives first 3 and bound 6, so slices 3, 4 and 5.
    const int32_t first = zqFixedIndex(a) + (fa != 0 && forward ? 1 : 0);
    int32_t bound = zqFixedIndex(e) + (fe != 0 && forward ? 1 : 0);
    int32_t m1 = start[minor1];
    int32_t m2 = start[minor2];

    // An end point between slices counts with the part of a slice it covers.
    auto endSample = [&](const int32_t point[3]) {
        if (cutAt(t, words, point[minor1], point[minor2], zqFixedNearest(point[major])))
            return startValue;
        return zqTrilinearSample(data, t, point[minor1], point[minor2], point[major]);
    };
    int32_t w0 = 0, u0 = startValue;
    if (fa != 0) {
        // The part of a slice between the start and slice first. Forward from 2.25 it is 32768 -
        // 8192 = 24576 (0.75); backward it is fa itself. The minor positions then advance by that
        // fraction of their per-slice steps, so they line up with slice first.
        w0 = (forward ? 32768 : 0) - fa * direction;
        m1 += int32_t((int64_t(w0) * k1) >> 15);
        m2 += int32_t((int64_t(w0) * k2) >> 15);
        u0 = endSample(start);
    }
    int32_t w1 = 0, u1 = startValue;
    if (fe != 0) {
        // The part of a slice from the last whole slice to the end: fe going forward (5.5 gives
        // 16384 past slice 5), 32768 - fe going backward.
        w1 = forward ? fe : 32768 - fe;
        u1 = endSample(end);
    }
    // A slab that ends on a slice, or has no length, samples that slice.
    if (first == bound && !(fa != 0 && fe != 0))
        bound += direction;

    int32_t result = 0;
    int32_t position = 0;
    if (mode == ZQ_RENDER_AVERAGE) {
        int64_t count = 0;
        const int64_t sum = zqSumAlongRay(data, startValue, first, bound, direction, m1, m2, k1, k2, t, words, &count);
        // Each whole slice weighs 32768 and each end piece its fraction. Example: slices summing
        // 300, u0 80 at 24576 and u1 120 at 16384 give (9830400 + 1966080 + 1966080) / 139264 = 98
        // after integer division. A weight of 0 gives 0.
        const int64_t weight = count * 32768 + w0 + w1;
        result = weight != 0 ? int32_t((sum * 32768 + int64_t(w0) * u0 + int64_t(w1) * u1) / weight) : 0;
        // The average reports the ray's midpoint, as an offset from the start.
        position = (a + e) / 2 - a;
    } else {
        const bool maximum = mode == ZQ_RENDER_MAXIMUM;
        // The end samples seed the extremum. The start piece comes first; the end piece replaces
        // it only if strictly better, and its position is then the full length e - a.
        int32_t m = u0;
        if (maximum ? u1 > u0 : u1 < u0) {
            m = u1;
            position = e - a;
        }
        // slice stays INT32_MIN when no position was asked for or no whole slice beats the seed,
        // so the end-piece position stands.
        int32_t slice = INT32_MIN;
        int32_t *const track = extremumPosition ? &slice : nullptr;
        result = maximum ? zqMaxAlongRay(data, m, first, bound, direction, m1, m2, k1, k2, t, words, track)
                         : zqMinAlongRay(data, m, first, bound, direction, m1, m2, k1, k2, t, words, track);
        // Whole-slice positions go back to fixed point relative to the start.
        if (slice != INT32_MIN)
            position = slice * 32768 - a;
    }
    if (extremumPosition)
        *extremumPosition = position;
    return result;
}
