#pragma once

#include <vector>

namespace Nimbra {

// A filter over one whole waveform channel, in place.
class SignalFilter
{
public:
    virtual ~SignalFilter() = default;
    virtual void apply(std::vector<double> &samples) = 0;
    // Clears what apply builds up.
    virtual void reset() = 0;
};

} // namespace Nimbra
