#pragma once

#include <QtGlobal>

#include <vector>

namespace Nimbra {

// A single-precision radix-2 transform of a power-of-two length M >= 16 that
// holds its own buffers: one plan, one thread. Complex values are kept in
// blocks of L lanes, L real parts then their L imaginary parts; the arrays
// callers pass are interleaved (re, im, re, im, ...).
class FftPlan
{
public:
    // Lanes 8 where the processor has AVX, else 4.
    explicit FftPlan(qint64 count);
    FftPlan(qint64 count, int lanes);
    ~FftPlan();

    FftPlan(const FftPlan &) = delete;
    FftPlan &operator=(const FftPlan &) = delete;

    bool isValid() const { return m_memory != nullptr; }
    qint64 size() const { return qint64(1) << m_log2Size; }
    int lanes() const { return m_lanes; }

    // X(k) = sum of x(m) e^(+2 pi i k m / M) over the n inputs (count for
    // n <= 0), zero-padded to M; out holds M interleaved complex values.
    void forwardReal(const float *in, float *out, qint64 n = 0);
    // The real parts of y(m) = (1/M) sum of X(k) e^(-2 pi i k m / M) for the
    // first r values (count for r <= 0); inverts forwardReal.
    void inverseReal(const float *in, float *out, qint64 r = 0);

    static int processorLanes();

private:
    float &re(qint64 index) { return m_output[blockStart(index)]; }
    float &im(qint64 index) { return m_output[blockStart(index) + m_lanes]; }
    qint64 blockStart(qint64 index) const { return (index / m_lanes) * 2 * m_lanes + index % m_lanes; }
    void fillTwiddles();
    void butterflies();

    qint64 m_count = 0;
    int m_log2Size = 4;
    std::vector<quint64> m_bitReverse;
    void *m_memory = nullptr;
    float *m_input = nullptr;
    float *m_output = nullptr;
    float *m_twiddles = nullptr;
    int m_lanes = 4;
};

} // namespace Nimbra
