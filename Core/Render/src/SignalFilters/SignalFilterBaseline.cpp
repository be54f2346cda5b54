/*
 * Removes the zero-frequency term and damps the lowest frequencies of a channel. The samples are
 * copied into a zero-padded float buffer, transformed, weighted bin by bin, and transformed back
 * over the first n values, which replace the originals in place.
 */
#include "SignalFilters/SignalFilterBaseline.h"

#include "SignalFilters/FftPlan.h"

#include <cmath>

namespace Nimbra {

void SignalFilterBaseline::apply(std::vector<double> &samples)
{
    const qint64 n = qint64(samples.size());
    FftPlan plan(n);
    // With no samples, or no buffers for the plan, the channel stays unchanged.
    if (!plan.isValid() || n == 0)
        return;
    const qint64 m = plan.size();
    std::vector<float> in(static_cast<std::size_t>(m), 0.0f);
    for (qint64 i = 0; i < n; ++i)
        in[std::size_t(i)] = float(samples[std::size_t(i)]);
    std::vector<float> bins(static_cast<std::size_t>(2 * m));
    plan.forwardReal(in.data(), bins.data(), n);

    // A real signal's bin j mirrors bin M - j; bin 0 is the baseline itself.
    bins[0] = bins[1] = 0.0f;
    for (qint64 j = 1; j <= m / 2; ++j) {
        // Bin j lies at j * rate / M: at 1000 Hz with M = 1024, bin 1 is about 0.98 Hz and keeps a
        // weight of 0.908.
        const float f = (m_sampleRate / float(m)) * float(j);
        const float weight = 1.0f - std::exp(-(f * f) / 0.4f);
        const auto scale = [&](qint64 bin) {
            bins[std::size_t(2 * bin)] *= weight;
            bins[std::size_t(2 * bin + 1)] *= weight;
        };
        // Scaling the mirror bin M - j by the same weight keeps the spectrum conjugate-symmetric.
        scale(j);
        // The Nyquist bin is its own mirror.
        if (m - j != j)
            scale(m - j);
    }
    std::vector<float> out(static_cast<std::size_t>(m));
    plan.inverseReal(bins.data(), out.data(), n);
    for (qint64 i = 0; i < n; ++i)
        samples[std::size_t(i)] = double(out[std::size_t(i)]);
}

} // namespace Nimbra
