#pragma once

#include <QString>

#include <cstdint>
#include <limits>

namespace Tessal {

// A decimal with a fixed count of fractional digits held as a scaled 64-bit
// integer, so values written as text come back exactly; four reserved codes
// stand for not-a-number, undefined and the two infinities.
class FixedDecimal
{
public:
    // The reserved codes sit at the ends of qint64, beyond the plus or minus (10^18 - 1) that
    // finite values are saturated to, so no arithmetic can reach them.
    static constexpr qint64 notANumber = std::numeric_limits<qint64>::min();
    static constexpr qint64 minusInfinity = std::numeric_limits<qint64>::min() + 1;
    static constexpr qint64 undefined = std::numeric_limits<qint64>::min() + 2;
    static constexpr qint64 plusInfinity = std::numeric_limits<qint64>::max();

    // Digits outside 1..18 make the object NaN; the default keeps three fractional digits.
    explicit FixedDecimal(int digits = 3);
    FixedDecimal(int value, int digits);
    FixedDecimal(double value, int digits);
    // Behaves like the double constructor: rounds half up and saturates.
    static FixedDecimal fromDouble(double value, int digits) { return FixedDecimal(value, digits); }
    static FixedDecimal fromString(const QString &text, int digits);

    FixedDecimal &operator=(qint64 value);
    FixedDecimal &operator=(double value);
    // Parses with the digits kept.
    FixedDecimal &assign(const QString &text);

    int digits() const { return m_digits; }
    qint64 value() const { return m_value; }
    qint64 scale() const { return m_scale; }

    QString toString() const;
    double toDouble() const;
    float toFloat() const { return float(toDouble()); }
    bool isFinite() const;
    bool isIdentical(const FixedDecimal &other) const;

    bool operator==(const FixedDecimal &other) const;
    bool operator!=(const FixedDecimal &other) const;
    bool operator<(const FixedDecimal &other) const;
    bool operator<=(const FixedDecimal &other) const;
    bool operator>(const FixedDecimal &other) const;
    bool operator>=(const FixedDecimal &other) const;

    FixedDecimal operator+(const FixedDecimal &other) const;
    FixedDecimal operator-(const FixedDecimal &other) const;

    // Mixed arithmetic converts to double first, so NaN and undefined both give NaN, and the
    // exactness of the scaled integer is lost.
    double operator+(double x) const { return toDouble() + x; }
    double operator-(double x) const { return toDouble() - x; }
    double operator*(double x) const { return toDouble() * x; }
    double operator/(double x) const { return toDouble() / x; }
    float operator+(float x) const { return float(toDouble() + double(x)); }
    float operator-(float x) const { return float(toDouble() - double(x)); }
    float operator*(float x) const { return float(toDouble() * double(x)); }
    float operator/(float x) const { return float(toDouble() / double(x)); }

private:
    // Both finite: the scaled values brought to the same digits.
    bool comparable(const FixedDecimal &other, __int128 &mine, __int128 &theirs) const;
    static qint64 saturated(__int128 value);

    int m_digits;
    qint64 m_value;
    // Holds 10^m_digits for valid digits and 1 otherwise.
    qint64 m_scale;
};

inline double operator+(double x, const FixedDecimal &d) { return x + d.toDouble(); }
inline double operator-(double x, const FixedDecimal &d) { return x - d.toDouble(); }
inline double operator*(double x, const FixedDecimal &d) { return x * d.toDouble(); }
inline float operator+(float x, const FixedDecimal &d) { return float(double(x) + d.toDouble()); }
inline float operator-(float x, const FixedDecimal &d) { return float(double(x) - d.toDouble()); }
inline float operator*(float x, const FixedDecimal &d) { return float(double(x) * d.toDouble()); }

} // namespace Tessal
