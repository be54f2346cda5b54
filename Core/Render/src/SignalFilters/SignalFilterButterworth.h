#pragma once

#include "SignalFilters/SignalFilter.h"

namespace Nimbra {

// A second-order IIR design of the bilinear transform.
class SignalFilterButterworth final : public SignalFilter
{
public:
    enum Type : int { None = 0, LowPass = 1, HighPass = 2, BandPass = 3, BandStop = 4 };

    struct Parameters
    {
        double cutoff = 0.0;    // Hz
        double bandwidth = 0.0; // half width of a band, Hz
        double sampleRate = 1000.0;
        int type = None;
    };

    struct Coefficients
    {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    };

    Parameters parameters() const { return m_parameters; }
    // Designs the filter. Corners are kept below 0.49 of the sample rate,
    // where the design is still stable.
    void setParameters(const Parameters &parameters);
    const Coefficients &coefficients() const { return m_coefficients; }

    void apply(std::vector<double> &samples) override;
    void reset() override {}

private:
    Coefficients m_coefficients;
    Parameters m_parameters;
};

} // namespace Nimbra
