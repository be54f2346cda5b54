#pragma once

namespace Tessal {

// Stored sample values to output values: output = stored * slope + intercept.
// A slope of exactly 0 is never kept (it would make the transform lossy).
class LinearTransform
{
public:
    LinearTransform() = default;
    LinearTransform(double slope, double intercept);

    double slope() const { return m_slope; }
    double intercept() const { return m_intercept; }

    double map(double x) const { return x * m_slope + m_intercept; }
    double inverseMap(double y) const { return (y - m_intercept) / m_slope; }
    double scale(double d) const { return d * m_slope; }
    double unscale(double d) const { return d / m_slope; }

    bool isIdentity() const;
    bool isExactIdentity() const { return m_slope == 1.0 && m_intercept == 0.0; }

    LinearTransform inverted() const;
    // Maps a value stored under other into the value with the same output
    // under this transform.
    LinearTransform relativeTo(const LinearTransform &other) const;
    // Applies other first, then this.
    LinearTransform after(const LinearTransform &other) const;

private:
    double m_slope = 1.0;
    double m_intercept = 0.0;
};

} // namespace Tessal
