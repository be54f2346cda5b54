/*
 * Builds and combines value mappings of the form stored * slope + intercept. Each result passes
 * through the constructor, so a slope of 0 becomes 1.
 */
#include "Imaging/2D/LinearTransform.h"

#include <cmath>

namespace Tessal {

LinearTransform::LinearTransform(double slope, double intercept)
    : m_slope(slope == 0.0 ? 1.0 : slope)
    , m_intercept(intercept)
{
}

bool LinearTransform::isIdentity() const
{
    return std::abs(m_slope - 1.0) < 1e-6 && std::abs(m_intercept) < 1e-6;
}

LinearTransform LinearTransform::inverted() const
{
    return LinearTransform(1.0 / m_slope, -m_intercept / m_slope);
}

LinearTransform LinearTransform::relativeTo(const LinearTransform &other) const
{
    // With this = (2, 0) and other = (1, 10): a stored 4 under other means 14, which is 7 here,
    // and 4 * 0.5 + 5 = 7.
    return LinearTransform(other.m_slope / m_slope, (other.m_intercept - m_intercept) / m_slope);
}

LinearTransform LinearTransform::after(const LinearTransform &other) const
{
    return LinearTransform(m_slope * other.m_slope, m_slope * other.m_intercept + m_intercept);
}

} // namespace Tessal
