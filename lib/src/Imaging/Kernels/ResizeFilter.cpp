/*
 * Builds the shared Q15 phase-weight tables that the resize kernels read, and holds the float and
 * double kernel formulas. Constructing a ResizeFilter builds its kind's table at most once. The
 * build takes the mutex, rechecks the ready flag, fills a local vector and assigns it to the
 * kind's slot. Only then does it publish the table with a release store, which phaseTable pairs
 * with an acquire load.
 */
#include "Imaging/Kernels/ResizeFilter.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace Tessal::Imaging {

namespace {

// Phases per unit of source spacing; each table holds phaseCount rows of weights, one row per
// phase.
constexpr int phaseCount = 1024;

// Tables live at fixed places, so kernels read them without the lock while
// another kind is being built.
struct PhaseTables
{
    std::mutex mutex;
    QVector<std::int32_t> tables[8];
    // Set only after the table is assigned, with a release store, so a reader that acquire-loads
    // true sees the whole table.
    std::atomic<bool> ready[8] = {};
};

PhaseTables &phaseTables()
{
    static PhaseTables tables;
    return tables;
}

// Equal to p / 1024 and exact in float: p = 512 gives 16384 / 32768 = 0.5.
float phasePosition(int p)
{
    return float(p << 5) * (1.0f / 32768.0f);
}

} // namespace

ResizeFilter::ResizeFilter(int kind)
    : m_kind(kind)
{
    // Fast path without the lock. Kinds outside 1 .. 7 build nothing, so phaseTable keeps
    // returning null for them.
    if (kind < 1 || kind > 7 || phaseTables().ready[kind].load(std::memory_order_acquire))
        return;
    if (kind == 1)
        buildTriangleTable();
    else if (kind <= 4)
        buildCubicTable(kind);
    else
        buildLanczosTable(kind);
}

int ResizeFilter::family(int kind)
{
    if (kind == 1)
        return 1;
    if (kind >= 2 && kind <= 4)
        return 2;
    if (kind >= 5 && kind <= 7)
        return 3;
    return 0;
}

int ResizeFilter::radius(int kind)
{
    switch (family(kind)) {
    case 1: return 1;
    case 2: return 2;
    // The Lanczos radius is its order: kind 5 gives 2, kind 7 gives 4.
    case 3: return kind - 3;
    default: return 0;
    }
}

float ResizeFilter::kernelValue(int kind, float x)
{
    switch (kind) {
    case 1: return std::abs(x) < 1.0f ? 1.0f - std::abs(x) : 0.0f;
    case 2: return cubicKernel(x, 1.0f, 0.0f);
    case 3: return cubicKernel(x, 0.33f, 0.33f);
    case 4: return cubicKernel(x, 0.0f, 0.5f);
    case 5:
    case 6:
    case 7: return lanczosKernel(x, kind - 3);
    default: return 0.0f;
    }
}

const std::int32_t *ResizeFilter::phaseTable(int kind)
{
    if (kind < 1 || kind > 7 || !phaseTables().ready[kind].load(std::memory_order_acquire))
        return nullptr;
    return phaseTables().tables[kind].constData();
}

void ResizeFilter::buildTriangleTable()
{
    PhaseTables &t = phaseTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Checked again under the lock, because two threads can both pass the constructor's unlocked
    // check.
    if (t.ready[1])
        return;
    // Two weights per phase, for the source samples at offsets 0 and 1. Phase 512 gives 16384 and
    // 16384; phase 0 gives 32768 and 0.
    QVector<std::int32_t> table(2 * phaseCount, 0);
    for (int p = 0; p < phaseCount; ++p) {
        const float x = phasePosition(p);
        table[2 * p] = toFixed(1.0f - x, 15);
        table[2 * p + 1] = toFixed(x, 15);
    }
    t.tables[1] = table;
    t.ready[1].store(true, std::memory_order_release);
}

void ResizeFilter::buildCubicTable(int kind)
{
    PhaseTables &t = phaseTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.ready[kind])
        return;
    QVector<std::int32_t> table(4 * phaseCount, 0);
    for (int p = 0; p < phaseCount; ++p) {
        const float x = phasePosition(p);
        // Taps sit at source offsets -1, 0, 1 and 2, and the cubic values are stored unnormalised.
        table[4 * p] = toFixed(kernelValue(kind, x + 1.0f), 15);
        table[4 * p + 1] = toFixed(kernelValue(kind, x), 15);
        table[4 * p + 2] = toFixed(kernelValue(kind, 1.0f - x), 15);
        table[4 * p + 3] = toFixed(kernelValue(kind, 2.0f - x), 15);
    }
    t.tables[kind] = table;
    t.ready[kind].store(true, std::memory_order_release);
}

void ResizeFilter::buildLanczosTable(int kind)
{
    PhaseTables &t = phaseTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.ready[kind])
        return;
    const int a = kind - 3;
    QVector<std::int32_t> table(2 * a * phaseCount, 0);
    for (int p = 0; p < phaseCount; ++p) {
        const float x = phasePosition(p);
        float sum = 0.0f;
        for (int j = 1 - a; j <= a; ++j)
            sum += lanczosKernel(x - float(j), a);
        // Normalising makes the 2a weights sum to one before rounding; a zero sum gives all-zero
        // weights instead of dividing by zero.
        const float inverse = sum != 0.0f ? 1.0f / sum : 0.0f;
        for (int j = 1 - a; j <= a; ++j)
            table[2 * a * p + (j - (1 - a))] = toFixed(lanczosKernel(x - float(j), a) * inverse, 15);
    }
    t.tables[kind] = table;
    t.ready[kind].store(true, std::memory_order_release);
}

// One home for each formula; the float forms keep their single-precision
// steps, the double forms run the same steps in double.
template <typename T>
T triangleOf(T x)
{
    return std::abs(x) < T(1) ? T(1) - std::abs(x) : T(0);
}

template <typename T>
T cubicOf(T x, T b, T c)
{
    if (std::isnan(x))
        return T(0);
    const T ax = std::abs(x);
    if (ax < T(1)) {
        const T bracket = (T(12) - T(9) * b - T(6) * c) * ax * ax * ax + (T(-18) + T(12) * b + T(6) * c) * ax * ax
            + (T(6) - T(2) * b);
        // Divided by 6 in double for both forms. With b = 1, c = 0 the bracket is 4 at x = 0 and 1
        // at |x| = 1, so the taps weigh 2/3, 1/6 and 1/6.
        return T(double(bracket) / 6.0);
    }
    if (ax < T(2)) {
        const T bracket = (-b - T(6) * c) * ax * ax * ax + (T(6) * b + T(30) * c) * ax * ax
            + (T(-12) * b - T(48) * c) * ax + (T(8) * b + T(24) * c);
        return T(double(bracket) / 6.0);
    }
    return T(0);
}

template <typename T>
T lanczosOf(T x, int a)
{
    if (x == T(0))
        return T(1);
    if (std::abs(x) > T(a))
        return T(0);
    const T px = T(double(x) * M_PI);
    return std::sin(px / T(a)) * (std::sin(px) * T(a)) / (px * px);
}

float triangleKernel(float x)
{
    return triangleOf(x);
}

float cubicKernel(float x, float b, float c)
{
    return cubicOf(x, b, c);
}

float lanczosKernel(float x, int a)
{
    return lanczosOf(x, a);
}

double triangleKernel(double x)
{
    return triangleOf(x);
}

double cubicKernel(double x, double b, double c)
{
    return cubicOf(x, b, c);
}

double lanczosKernel(double x, int a)
{
    return lanczosOf(x, a);
}

std::int32_t toFixed(float v, int bits)
{
    // With bits 15, v = 0.5 gives 0.5 * 65536 + 1 = 32769, shifted down to 16384; v = 1 gives
    // 32768.
    const float scaled = v * float(1 << (bits + 1)) + 1.0f;
    return std::int32_t(scaled) >> 1;
}

int saturatingInt(double v)
{
    if (std::isnan(v))
        return 0;
    // -2147483648.0 is exact in double, so it and anything below saturate; values between the
    // bounds truncate, e.g. -1.7 becomes -1.
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    return int(v);
}

} // namespace Tessal::Imaging
