/*
 * Turns a polyline of nine-float samples into a table for taking frames at arc-length fractions.
 * zqBuildCurveTable allocates a single block holding the header, one record per point, and a
 * lookup of starting segments per step; each record stores the point's cumulative fraction and the
 * indices of the points whose tangents frame it. zqCurveTableFrameAt starts from the lookup hint
 * and walks forward to the segment that holds f. zqResampleCurve builds a temporary table, samples
 * m evenly spaced fractions into a zeroed array, and then frees the table.
 */
#include "VolumeEngine/Curve/CurveTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The lookup is only a starting hint for the segment search, so a huge zoom
// widens its step instead of allocating gigabytes.
constexpr double MaxLookupCount = 1 << 20;

struct Vec3f
{
    float x, y, z;
};

Vec3f load(const float *v) { return {v[0], v[1], v[2]}; }

float norm(const Vec3f &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vec3f scaled(const Vec3f &v, float s) { return {v.x * s, v.y * s, v.z * s}; }

Vec3f unit(const Vec3f &v)
{
    const float l = norm(v);
    return l == 0.0f ? Vec3f {0.0f, 0.0f, 0.0f} : scaled(v, 1.0f / l);
}

Vec3f lerp(const Vec3f &a, const Vec3f &b, float t)
{
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

void store(float *out, const Vec3f &v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

float distance(const float *a, const float *b)
{
    // Differences and squares are taken in double so that large coordinates lose less precision.
    const double dx = double(b[0]) - a[0];
    const double dy = double(b[1]) - a[1];
    const double dz = double(b[2]) - a[2];
    return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

} // namespace

float zqCurveLength(const float *points, int32_t count)
{
    if (!points || count < 2)
        return 0.0f;
    double sum = 0.0;
    for (int32_t i = 1; i < count; ++i)
        sum += distance(points + 9 * (i - 1), points + 9 * i);
    return float(sum);
}

ZqCurveTable *zqBuildCurveTable(const float *points, int32_t count, float step, float length,
                                ZqResult *result)
{
    auto fail = [result](ZqResult code) {
        if (result)
            *result = code;
        return nullptr;
    };
    // NaN fails the step test as well as a negative step; a zero length gets its own code, since
    // fractions divide by it.
    if (!points || count < 2 || !(step > 0.0f) || !std::isfinite(length))
        return fail(ZQ_BAD_VALUE);
    if (length == 0.0f)
        return fail(ZQ_INVALID_STATE);

    // A step of 0.25 gives 4 entries for 0, 0.25, 0.5 and 0.75; f = 1 falls past the end and uses
    // the last entry through the clamp in zqCurveTableFrameAt.
    double lookupCount = std::ceil(1.0 / double(step));
    if (lookupCount > MaxLookupCount) {
        lookupCount = MaxLookupCount;
        step = float(1.0 / MaxLookupCount);
    }
    lookupCount = std::max(lookupCount, 1.0);

    // Header, point records and lookup share one calloc block, so all fields start at zero and a
    // single free releases it.
    const size_t bytes = sizeof(ZqCurveTable) + size_t(count) * sizeof(ZqCurvePoint)
        + size_t(lookupCount) * sizeof(int32_t);
    auto *table = static_cast<ZqCurveTable *>(std::calloc(1, bytes));
    if (!table)
        return fail(ZQ_OUT_OF_MEMORY);
    table->lookupCount = int32_t(lookupCount);
    table->step = step;
    table->pointCount = count;
    table->length = length;

    ZqCurvePoint *p = zqCurveTablePoints(table);
    for (int32_t i = 0; i < count; ++i) {
        std::memcpy(p[i].position, points + 9 * i, 9 * sizeof(float));
        // Fraction is the running distance divided by length; the last point is then forced to
        // 1.0, so the end stays reachable when length differs from the summed distance.
        p[i].fraction = i == 0 ? 0.0f : p[i - 1].fraction + distance(points + 9 * (i - 1), points + 9 * i) / length;
    }
    p[count - 1].fraction = 1.0f;

    // A point without a tangent borrows the frame of the nearest point with
    // one: the one before it, or at the curve's ends the one inside.
    auto hasTangent = [&](int32_t i) { return norm(load(p[i].tangent)) != 0.0f; };
    int32_t firstTangent = 0, lastTangent = count - 1;
    while (firstTangent < count - 1 && !hasTangent(firstTangent))
        ++firstTangent;
    while (lastTangent > 0 && !hasTangent(lastTangent))
        --lastTangent;
    if (!hasTangent(firstTangent)) {
        firstTangent = 0;
        lastTangent = count - 1;
    }
    // With four points where only 1 and 2 have tangents, startFrame is 1, 1, 2, 2 and endFrame is
    // 1, 2, 2, 2. With no tangents at all, both ends reset to 0 and count - 1 and the zero
    // tangents interpolate to a zero direction.
    for (int32_t i = 0; i < count; ++i)
        p[i].startFrame = hasTangent(i) || i <= firstTangent ? std::max(i, firstTangent) : p[i - 1].startFrame;
    p[count - 1].endFrame = hasTangent(count - 1) ? count - 1 : lastTangent;
    for (int32_t i = count - 2; i >= 0; --i)
        p[i].endFrame = hasTangent(i + 1) ? i + 1 : p[i + 1].endFrame;

    // Entry k: the first segment whose end reaches k * step.
    int32_t *lookup = zqCurveTableLookup(table);
    int32_t j = 0;
    // j only moves forward as k grows and stops at count - 2, so each entry is a valid segment
    // start and the fill costs count plus lookupCount steps.
    for (int32_t k = 0; k < table->lookupCount; ++k) {
        const float f = float(k) * step;
        if (f > 1.0f) {
            // Steps past the curve hold -1, which zqCurveTableFrameAt lifts to 0.
            lookup[k] = -1;
            continue;
        }
        while (j + 1 < count - 1 && p[j + 1].fraction < f)
            ++j;
        lookup[k] = j;
    }
    if (result)
        *result = ZQ_OK;
    return table;
}

void zqFreeCurveTable(ZqCurveTable *table)
{
    std::free(table);
}

bool zqCurveTableFrameAt(const ZqCurveTable *table, float f, float *frame)
{
    const ZqCurvePoint *p = zqCurveTablePoints(table);
    const int32_t *lookup = zqCurveTableLookup(table);
    // An index past the table uses the last entry, and a negative index uses entry 0.
    const double index = std::floor(double(f) / table->step);
    int32_t j = index >= table->lookupCount ? lookup[table->lookupCount - 1]
                                             : lookup[std::max(0, int32_t(index))];
    j = std::max(j, 0);
    while (j + 1 < table->pointCount && f > p[j + 1].fraction)
        ++j;
    // Returns false when f lies beyond the last point's fraction, and frame is left untouched.
    if (j + 1 >= table->pointCount)
        return false;

    const ZqCurvePoint &a = p[j];
    const ZqCurvePoint &b = p[j + 1];
    // A zero-length segment has no interpolation parameter, so it copies a's nine floats as they
    // are.
    if (!(b.fraction > a.fraction)) {
        std::memcpy(frame, a.position, 9 * sizeof(float));
        return true;
    }
    // The clamp keeps an f below a.fraction, such as a negative f, pinned at a.
    const float t = std::clamp((f - a.fraction) / (b.fraction - a.fraction), 0.0f, 1.0f);
    store(frame, lerp(load(a.position), load(b.position), t));

    const ZqCurvePoint &from = p[a.startFrame];
    const ZqCurvePoint &to = p[a.endFrame];
    const Vec3f tangentFrom = load(from.tangent);
    const Vec3f tangentTo = load(to.tangent);
    const float lengthFrom = norm(tangentFrom);
    const float lengthTo = norm(tangentTo);
    // Direction blends the unit tangents and renormalises them, while the magnitude blends the two
    // tangent lengths linearly.
    const Vec3f direction = unit(lerp(unit(tangentFrom), unit(tangentTo), t));
    store(frame + 3, scaled(direction, (1.0f - t) * lengthFrom + t * lengthTo));
    store(frame + 6, unit(lerp(load(from.normal), load(to.normal), t)));
    return true;
}

float *zqResampleCurve(const float *points, int32_t count, float length, float f0, float f1,
                       int32_t m, ZqResult *result)
{
    if (m < 0 || !std::isfinite(f0) || !std::isfinite(f1)) {
        if (result)
            *result = ZQ_BAD_VALUE;
        return nullptr;
    }
    // A decreasing range gives a negative step, which zqBuildCurveTable rejects with ZQ_BAD_VALUE.
    const float d = (f1 - f0) / float(m);
    ZqResult code = ZQ_OK;
    ZqCurveTable *table = zqBuildCurveTable(points, count, d, length, &code);
    if (!table) {
        if (result)
            *result = code;
        return nullptr;
    }
    // Zero-filled with room for at least one frame; samples outside 0 to 1 are never computed and
    // stay zero.
    auto *frames = static_cast<float *>(std::calloc(size_t(std::max(m, 1)) * 9, sizeof(float)));
    if (!frames) {
        zqFreeCurveTable(table);
        if (result)
            *result = ZQ_OUT_OF_MEMORY;
        return nullptr;
    }
    // When f0 is 1 or more, no sample is computed and every frame stays zero.
    if (f0 < 1.0f) {
        // Skips ahead past negative fractions: f0 -0.3 and d 0.1 start near i = 3, and the
        // continue below catches rounding that leaves f just under zero.
        const int64_t first = f0 < 0.0f ? int64_t(std::floor(-f0 / d)) : 0;
        for (int64_t i = std::max<int64_t>(first, 0); i < m; ++i) {
            const float f = f0 + float(i) * d;
            if (f < 0.0f)
                continue;
            if (f > 1.0f)
                break;
            zqCurveTableFrameAt(table, f, frames + 9 * i);
        }
    }
    zqFreeCurveTable(table);
    if (result)
        *result = ZQ_OK;
    return frames;
}
