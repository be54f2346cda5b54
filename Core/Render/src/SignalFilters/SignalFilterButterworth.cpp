/*
 * Designs a second-order section by the bilinear transform with a prewarped corner k = tan(pi f /
 * fs) and runs it in place over a channel. setParameters must run before apply, which only reads
 * the stored, a0-normalised coefficients.
 */
#include "SignalFilters/SignalFilterButterworth.h"

#include <algorithm>
#include <cmath>

namespace Nimbra {

namespace {

constexpr double pi = 3.141592653589793;

}

void SignalFilterButterworth::setParameters(const Parameters &parameters)
{
    m_parameters = parameters;
    const double fs = parameters.sampleRate;
    // A rate that is zero, negative or NaN stores the parameters but keeps the previous
    // coefficients.
    if (!(fs > 0.0))
        return;
    const double highest = 0.49 * fs;
    // Frequencies are clamped to 0..0.49 fs first, so a band whose lower edge falls below zero
    // starts at 0 Hz.
    const auto warped = [&](double frequency) { return std::tan(pi * std::clamp(frequency, 0.0, highest) / fs); };
    Coefficients c;
    switch (parameters.type) {
    case LowPass:
    case HighPass: {
        const double k = warped(parameters.cutoff);
        // Example at fs 1000 Hz and cutoff 250 Hz: k = 1 and a0 = 2 + sqrt 2. After normalising,
        // the low pass has b = 0.293, 0.586, 0.293, a1 = 0 and a2 = 0.172, with unity gain at 0
        // Hz.
        const double r = std::sqrt(2.0) * k;
        c.a0 = 1 + r + k * k;
        c.a1 = 2 * k * k - 2;
        c.a2 = 1 - r + k * k;
        if (parameters.type == LowPass) {
            c.b0 = k * k;
            c.b1 = 2 * k * k;
            c.b2 = k * k;
        } else {
            c.b0 = 1;
            c.b1 = -2;
            c.b2 = 1;
        }
        break;
    }
    case BandPass:
    case BandStop: {
        const double kl = warped(parameters.cutoff - parameters.bandwidth);
        const double kh = warped(parameters.cutoff + parameters.bandwidth);
        // d and p are the difference and the product of the warped band edges.
        const double d = kh - kl;
        const double p = kh * kl;
        if (parameters.type == BandPass) {
            c.a0 = -1 - d - p;
            c.a1 = 2 - 2 * p;
            c.a2 = d - 1 - p;
            c.b0 = -d;
            c.b1 = 0;
            c.b2 = d;
        } else {
            c.a0 = 1 + d + p;
            c.a1 = 2 * p - 2;
            c.a2 = 1 - d + p;
            c.b0 = 1 + p;
            c.b1 = 2 * p - 2;
            c.b2 = 1 + p;
        }
        break;
    }
    // Other types return here and leave the coefficients as they were.
    default:
        return;
    }
    // Dividing by a0 lets apply treat a0 as 1.
    for (double *value : {&c.a1, &c.a2, &c.b0, &c.b1, &c.b2})
        *value /= c.a0;
    c.a0 = 1.0;
    m_coefficients = c;
}

void SignalFilterButterworth::apply(std::vector<double> &samples)
{
    if (samples.size() < 3)
        return;
    const Coefficients &c = m_coefficients;
    // The first two samples pass through unchanged and seed both the input and the output history.
    double x1 = samples[1];
    double x2 = samples[0];
    for (std::size_t i = 2; i < samples.size(); ++i) {
        const double x = samples[i];
        // samples[i - 1] and samples[i - 2] already hold outputs, so the raw inputs are kept in x1
        // and x2 before each sample is overwritten.
        samples[i] = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * samples[i - 1] - c.a2 * samples[i - 2];
        x2 = x1;
        x1 = x;
    }
}

} // namespace Nimbra
