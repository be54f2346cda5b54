/*
 * Cancels one reference frequency adaptively. setParameters sizes the delay lines and fills the
 * sine and cosine tables, and apply walks the samples once: it estimates the interference from the
 * delayed references, nudges the weights by the error, and stores the error as the output.
 */
#include "SignalFilters/SignalFilterLMS.h"

#include <algorithm>
#include <cmath>

namespace Nimbra {

namespace {

constexpr double twoPi = 6.283185307179586;

}

void SignalFilterLMS::setParameters(const Parameters &parameters)
{
    m_parameters = parameters;
    m_parameters.frequency = std::clamp(parameters.frequency, 1, tableSize);
    m_parameters.order = std::max(parameters.order, 0);
    const std::size_t order = std::size_t(m_parameters.order);
    m_refSin.assign(order, 0.0);
    m_refCos.assign(order, 0.0);
    m_weightSin.assign(order, 0.0);
    m_weightCos.assign(order, 0.0);
    // Integer division: a frequency of 50 gives a period of 20 samples, and 60 gives 16.
    const int period = tableSize / m_parameters.frequency;
    for (int i = 0; i < tableSize; ++i) {
        m_sinTable[std::size_t(i)] = std::sin(twoPi / period * i);
        m_cosTable[std::size_t(i)] = std::cos(twoPi / period * i);
    }
}

void SignalFilterLMS::reset()
{
    for (std::vector<double> *line : {&m_refSin, &m_refCos, &m_weightSin, &m_weightCos})
        std::fill(line->begin(), line->end(), 0.0);
}

void SignalFilterLMS::apply(std::vector<double> &samples)
{
    reset();
    m_phase = 0;
    const std::size_t order = m_refSin.size();
    const double step = m_parameters.step;
    for (double &sample : samples) {
        // The phase advances before the reference is read and wraps at the table size.
        if (++m_phase == tableSize)
            m_phase = 0;
        double estimate = 0.0;
        if (order >= 1) {
            for (std::size_t k = 0; k < order; ++k)
                estimate += m_refSin[k] * m_weightSin[k] + m_refCos[k] * m_weightCos[k];
            // The weights move by step * error * reference, the least-mean-squares rule; the
            // estimate and the update use the same delay line, which shifts only afterwards.
            const double error = sample - estimate;
            for (std::size_t k = 0; k < order; ++k) {
                m_weightSin[k] += error * step * m_refSin[k];
                m_weightCos[k] += error * step * m_refCos[k];
            }
            // A plain delay line: the newest reference value at the end.
            std::rotate(m_refSin.begin(), m_refSin.begin() + 1, m_refSin.end());
            std::rotate(m_refCos.begin(), m_refCos.begin() + 1, m_refCos.end());
            m_refSin[order - 1] = m_sinTable[std::size_t(m_phase)];
            m_refCos[order - 1] = m_cosTable[std::size_t(m_phase)];
        }
        // With order 0 the estimate stays 0 and the samples are unchanged; the first sample is
        // always unchanged, since its references are still zero.
        sample -= estimate;
    }
}

} // namespace Nimbra
