#pragma once

#include "SignalFilters/SignalFilter.h"

#include <array>
#include <vector>

namespace Nimbra {

// Cancels one sinusoidal interference (mains hum) with an adaptive filter
// whose reference has a period of 1000 / frequency samples.
class SignalFilterLMS final : public SignalFilter
{
public:
    struct Parameters
    {
        int order = 0;
        int frequency = 0; // cycles per 1000 samples, 1..1000
        double step = 0.0;
    };

    Parameters parameters() const { return m_parameters; }
    // New zeroed delay lines and weights, and the reference tables. The
    // frequency is kept within 1..1000, where the period is defined.
    void setParameters(const Parameters &parameters);

    // Starts from zero weights and phase 0 every time.
    void apply(std::vector<double> &samples) override;
    void reset() override;

private:
    static constexpr int tableSize = 1000;

    std::vector<double> m_refSin;
    std::vector<double> m_refCos;
    std::vector<double> m_weightSin;
    std::vector<double> m_weightCos;
    int m_phase = 0;
    std::array<double, tableSize> m_sinTable{};
    std::array<double, tableSize> m_cosTable{};
    Parameters m_parameters;
};

} // namespace Nimbra
