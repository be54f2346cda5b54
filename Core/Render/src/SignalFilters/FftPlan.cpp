/*
 * Computes a single-precision radix-2 transform. The constructor rounds the length up to a power
 * of two M, builds the bit-reversal table, splits one allocation into input, output and twiddle
 * regions, and fills the twiddles. forwardReal and inverseReal load data in bit-reversed order
 * into the lane-block output buffer, run the same positive-exponent butterflies, and copy the
 * result out. The lane width, 4 or 8, is fixed at construction and shapes both the storage layout
 * and the twiddle tables, so both depend on that one value.
 */
#include "SignalFilters/FftPlan.h"

#include <cpuid.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Nimbra {

namespace {

bool readAvxFlag()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID leaf 1 reports feature bits in ECX, and bit 28 is AVX; when the leaf is unavailable,
    // plans fall back to 4 lanes.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & (1u << 28)) != 0;
}

// Read once during static initialisation and shared by every plan.
const bool processorHasAvx = readAvxFlag();

constexpr double twoPi = 6.283185307179586;

} // namespace

int FftPlan::processorLanes() { return processorHasAvx ? 8 : 4; }

FftPlan::FftPlan(qint64 count)
    : FftPlan(count, processorLanes())
{
}

FftPlan::FftPlan(qint64 count, int lanes)
    : m_count(count)
    , m_lanes(lanes == 8 ? 8 : 4)
{
    // m_log2Size starts at 4, so M is at least 16 even for a count of 0; a count of 1000 stops at
    // 10, giving M = 1024.
    while (m_log2Size < 62 && (qint64(1) << m_log2Size) < count)
        ++m_log2Size;
    const qint64 m = size();
    try {
        // If this allocation fails, m_memory stays null, so isValid reports false and both
        // transforms return without touching their arguments.
        m_bitReverse.assign(std::size_t(m), 0);
    } catch (const std::bad_alloc &) {
        return;
    }
    // Each entry reuses the reversal of j without its top bit and adds that bit mirrored: for M =
    // 16, j = 3 takes rev(1) = 8 and adds 1 << 2, giving 12 (0011 becomes 1100).
    for (qint64 j = 1; j < m; ++j) {
        int highest = 63 - __builtin_clzll(quint64(j));
        m_bitReverse[std::size_t(j)] =
            m_bitReverse[std::size_t(j & ~(qint64(1) << highest))] | (quint64(1) << (m_log2Size - 1 - highest));
    }
    // Input and output hold M complex values each; the stage twiddles fewer.
    const qint64 bytes = 8 * m;
    // One vector of L floats in bytes: 16 for 4 lanes, 32 for 8. The extra alignment bytes in the
    // allocation absorb the rounding up of the start.
    const qint64 alignment = 4 * m_lanes;
    m_memory = std::malloc(std::size_t(3 * bytes + alignment));
    if (!m_memory) {
        std::vector<quint64>().swap(m_bitReverse);
        return;
    }
    // Rounds up to the alignment, a power of two, so every lane block starts on a vector boundary.
    const quintptr start = (quintptr(m_memory) + quintptr(alignment) - 1) & ~quintptr(alignment - 1);
    m_input = reinterpret_cast<float *>(start);
    m_output = reinterpret_cast<float *>(start + quintptr(bytes));
    m_twiddles = reinterpret_cast<float *>(start + quintptr(2 * bytes));
    fillTwiddles();
}

FftPlan::~FftPlan() { std::free(m_memory); }

void FftPlan::fillTwiddles()
{
    // Base table W(k), k < M/2, interleaved, in the upper half of the input
    // buffer, which the transforms leave alone; then for every stage of span
    // h >= L its factors W((M / 2h) t), t < h, in lane blocks.
    const qint64 m = size();
    float *base = m_input + m;
    for (qint64 k = 0; k < m / 2; ++k) {
        base[2 * k] = float(std::cos(twoPi * double(k) / double(m)));
        base[2 * k + 1] = float(std::sin(twoPi * double(k) / double(m)));
    }
    float *stage = m_twiddles;
    // Stage tables cover spans L, 2L, ... up to M/2 and take 2h floats each, 2(M - L) in all,
    // which fits in the 2M floats of the twiddle region; butterflies walks them in the same order.
    for (qint64 h = m_lanes; h < m; h *= 2) {
        const qint64 stride = m / (2 * h);
        for (qint64 t = 0; t < h; ++t) {
            // Same layout as blockStart: t = 5 with 4 lanes goes to 8 + 1 = 9, and its imaginary
            // part to 13.
            const qint64 at = (t / m_lanes) * 2 * m_lanes + t % m_lanes;
            stage[at] = base[2 * stride * t];
            stage[at + m_lanes] = base[2 * stride * t + 1];
        }
        stage += 2 * h;
    }
}

void FftPlan::butterflies()
{
    const qint64 m = size();
    const float *base = m_input + m;
    // Spans inside one lane block, element by element.
    for (qint64 h = 1; h < m_lanes && h < m; h *= 2) {
        // Spans below L mix values inside one block, so they read the base table with stride M/2h
        // instead of a stage table.
        const qint64 stride = m / (2 * h);
        for (qint64 group = 0; group < m; group += 2 * h) {
            for (qint64 t = 0; t < h; ++t) {
                const float wr = base[2 * stride * t];
                const float wi = base[2 * stride * t + 1];
                const qint64 a = group + t;
                const qint64 b = a + h;
                // u = W * b; then a gets a + u and b gets a - u, the in-place decimation-in-time
                // butterfly.
                const float ur = wr * re(b) - wi * im(b);
                const float ui = wr * im(b) + wi * re(b);
                const float ar = re(a);
                const float ai = im(a);
                re(a) = ar + ur;
                im(a) = ai + ui;
                re(b) = ar - ur;
                im(b) = ai - ui;
            }
        }
    }
    // Spans of whole lane blocks, a vector of L values at a time.
    const int lanes = m_lanes;
    const float *stage = m_twiddles;
    for (qint64 h = lanes; h < m; h *= 2) {
        for (qint64 group = 0; group < m; group += 2 * h) {
            for (qint64 t = 0; t < h; t += lanes) {
                // group + t is a multiple of L here, so the block starts at index * 2 and L
                // consecutive floats hold L consecutive values.
                float *a = m_output + (group + t) * 2;
                float *b = m_output + (group + t + h) * 2;
                const float *w = stage + t * 2;
                for (int l = 0; l < lanes; ++l) {
                    const float wr = w[l];
                    const float wi = w[l + lanes];
                    const float br = b[l];
                    const float bi = b[l + lanes];
                    const float ur = wr * br - wi * bi;
                    const float ui = wr * bi + wi * br;
                    const float ar = a[l];
                    const float ai = a[l + lanes];
                    a[l] = ar + ur;
                    a[l + lanes] = ai + ui;
                    b[l] = ar - ur;
                    b[l + lanes] = ai - ui;
                }
            }
        }
        // Must advance exactly as fillTwiddles did for this span, or later stages read the wrong
        // factors.
        stage += 2 * h;
    }
}

void FftPlan::forwardReal(const float *in, float *out, qint64 n)
{
    if (!isValid())
        return;
    const qint64 m = size();
    // n <= 0 means the constructor's count, and anything past M is cut off.
    n = std::min(n <= 0 ? m_count : n, m);
    for (qint64 j = 0; j < m; ++j) {
        const qint64 source = qint64(m_bitReverse[std::size_t(j)]);
        // Slot j takes the input at the reversed index, so after the butterflies the spectrum
        // comes out in natural order; slots whose source is at or past n are zero padding.
        re(j) = source < n ? in[source] : 0.0f;
        im(j) = 0.0f;
    }
    butterflies();
    for (qint64 k = 0; k < m; ++k) {
        out[2 * k] = re(k);
        out[2 * k + 1] = im(k);
    }
}

void FftPlan::inverseReal(const float *in, float *out, qint64 r)
{
    if (!isValid())
        return;
    const qint64 m = size();
    // Only the first r real outputs are written, so out needs room for r floats.
    r = std::min(r <= 0 ? m_count : r, m);
    for (qint64 j = 0; j < m; ++j) {
        const qint64 source = qint64(m_bitReverse[std::size_t(j)]);
        re(j) = in[2 * source];
        im(j) = in[2 * source + 1];
    }
    butterflies();
    // The loop below reads slot M - j: for M = 16, output 3 comes from slot 13, and output 0 from
    // slot 0.
    const float scale = 1.0f / float(m);
    // y(m) of the negative exponent is the positive-exponent sum at M - m.
    for (qint64 j = 0; j < r; ++j)
        out[j] = re(j == 0 ? 0 : m - j) * scale;
}

} // namespace Nimbra
