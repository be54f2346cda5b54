#pragma once

#include "SignalFilters/SignalFilter.h"

namespace Nimbra {

// Removes baseline wander by weighting the spectrum with 1 - exp(-f^2 / 0.4):
// 0.465 at 0.5 Hz, 0.918 at 1 Hz, above 0.999 from 1.7 Hz.
class SignalFilterBaseline final : public SignalFilter
{
public:
    float sampleRate() const { return m_sampleRate; }
    void setSampleRate(float sampleRate) { m_sampleRate = sampleRate; }

    // Leaves the samples as they are when no transform can be set up.
    void apply(std::vector<double> &samples) override;
    void reset() override {}

private:
    float m_sampleRate = 1000.0f;
};

} // namespace Nimbra
