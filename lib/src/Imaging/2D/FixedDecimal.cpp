/*
 * Implements a fixed-point decimal whose value is an integer scaled by 10^digits. Finite values
 * stay below 10^18 in magnitude, so they never meet the reserved codes at the ends of qint64. Each
 * conversion in, from an int, a double or text, and each sum or difference ends in saturated or an
 * equal range check, which turns out-of-range values into an infinity. Comparisons first widen
 * both operands to the larger digit count, while addition and subtraction need equal digits. An
 * object built with digits outside 1..18 is NaN with scale 1, and the assignments leave it so.
 */
#include "Imaging/2D/FixedDecimal.h"

#include <cmath>
#include <limits>

namespace Tessal {

namespace {

// Magnitudes from this value up are treated as infinite.
constexpr qint64 finiteLimit = 1000000000000000000LL; // 10^18

qint64 powerOfTen(int digits)
{
    qint64 p = 1;
    for (int i = 0; i < digits; ++i)
        p *= 10;
    return p;
}

// 18 is the largest count whose power of ten fits in a qint64.
bool validDigits(int digits)
{
    return digits >= 1 && digits <= 18;
}

} // namespace

// Takes a 128-bit value so that products such as value * 10^18 can be checked before narrowing.
qint64 FixedDecimal::saturated(__int128 value)
{
    if (value >= finiteLimit)
        return plusInfinity;
    if (value <= -finiteLimit)
        return minusInfinity;
    return qint64(value);
}

// Invalid digits give NaN with scale 1.
FixedDecimal::FixedDecimal(int digits)
    : m_digits(digits)
    , m_value(validDigits(digits) ? 0 : notANumber)
    , m_scale(validDigits(digits) ? powerOfTen(digits) : 1)
{
}

FixedDecimal::FixedDecimal(int value, int digits)
    : FixedDecimal(digits)
{
    // Example: value 7 with 3 digits stores 7000.
    if (validDigits(digits))
        m_value = saturated(__int128(value) * m_scale);
}

FixedDecimal::FixedDecimal(double value, int digits)
    : FixedDecimal(digits)
{
    if (validDigits(digits))
        *this = value;
}

FixedDecimal &FixedDecimal::operator=(qint64 value)
{
    if (validDigits(m_digits))
        m_value = saturated(__int128(value) * m_scale);
    return *this;
}

FixedDecimal &FixedDecimal::operator=(double x)
{
    if (!validDigits(m_digits))
        return *this;
    if (std::isnan(x)) {
        m_value = notANumber;
    } else if (std::isinf(x)) {
        m_value = x > 0 ? plusInfinity : minusInfinity;
    } else {
        // Rounds half up after scaling: 0.25 with 1 digit gives floor(3.0) = 3, and -0.25 gives
        // floor(-2.0) = -2. The comparisons keep the cast to qint64 within its range, and
        // saturated then applies the 10^18 limit.
        const double p = std::floor(x * double(m_scale) + 0.5);
        if (p < -9.2233720368547758e18)
            m_value = minusInfinity;
        else if (p >= 9.2233720368547758e18)
            m_value = plusInfinity;
        else
            m_value = saturated(__int128(qint64(p)));
    }
    return *this;
}

FixedDecimal FixedDecimal::fromString(const QString &text, int digits)
{
    FixedDecimal d(digits);
    d.assign(text);
    return d;
}

FixedDecimal &FixedDecimal::assign(const QString &text)
{
    if (!validDigits(m_digits))
        return *this;
    // Text is matched as local 8-bit bytes; an empty string gives NaN, like the text NaN itself.
    const QByteArray bytes = text.toLocal8Bit();
    if (bytes == "NaN" || bytes.isEmpty()) {
        m_value = notANumber;
        return *this;
    }
    if (bytes == "undef") {
        m_value = undefined;
        return *this;
    }
    if (bytes == "+inf") {
        m_value = plusInfinity;
        return *this;
    }
    if (bytes == "-inf") {
        m_value = minusInfinity;
        return *this;
    }
    int i = 0;
    // Only a leading minus is taken as a sign. A plus sign, any other non-digit or a second point
    // makes the value NaN, while a lone "-" or "." parses as 0.
    const bool negative = bytes.at(0) == '-';
    if (negative)
        ++i;
    __int128 value = 0;
    int fraction = 0;
    bool point = false;
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c == '.') {
            if (point) {
                m_value = notANumber;
                return *this;
            }
            point = true;
            continue;
        }
        if (c < '0' || c > '9') {
            m_value = notANumber;
            return *this;
        }
        value = value * 10 + (c - '0');
        if (point)
            ++fraction;
        const __int128 signedValue = negative ? -value : value;
        // The signed value is checked after every digit, so a long run of digits becomes an
        // infinity before the 128-bit accumulator could overflow.
        if (signedValue > finiteLimit - 1) {
            m_value = plusInfinity;
            return *this;
        }
        if (signedValue < -(finiteLimit - 1)) {
            m_value = minusInfinity;
            return *this;
        }
        // Once the fraction reaches m_digits the remaining characters are not read, so extra
        // digits are cut off rather than rounded: "1.23456" with 3 digits gives 1234.
        if (fraction == m_digits)
            break;
    }
    __int128 result = negative ? -value : value;
    // Missing fraction digits are supplied by multiplying by ten and checking the range each time:
    // "5" with 3 digits becomes 5000, and "1.2" becomes 1200.
    for (; fraction < m_digits; ++fraction) {
        result *= 10;
        const qint64 s = saturated(result);
        if (s == plusInfinity || s == minusInfinity) {
            m_value = s;
            return *this;
        }
    }
    m_value = qint64(result);
    return *this;
}

QString FixedDecimal::toString() const
{
    switch (m_value) {
    case notANumber: return QStringLiteral("NaN");
    case minusInfinity: return QStringLiteral("-inf");
    case undefined: return QStringLiteral("undef");
    case plusInfinity: return QStringLiteral("+inf");
    default: break;
    }
    if (m_value == 0)
        return QStringLiteral("0");
    // Finite values stay above -10^18, so negating m_value cannot overflow.
    const quint64 magnitude = m_value < 0 ? quint64(-m_value) : quint64(m_value);
    const quint64 integer = magnitude / quint64(m_scale);
    // The fraction is zero-padded to m_digits and then loses its trailing zeros. Example: -1050
    // with 3 digits gives integer 1 and "050", which becomes "05", so the text is "-1.05"; the
    // value 5 gives "0.005".
    QString fractionText = QString::number(magnitude % quint64(m_scale)).rightJustified(m_digits, QLatin1Char('0'));
    while (fractionText.endsWith(QLatin1Char('0')))
        fractionText.chop(1);
    QString text = QString::number(integer);
    if (!fractionText.isEmpty())
        text += QLatin1Char('.') + fractionText;
    if (m_value < 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

double FixedDecimal::toDouble() const
{
    switch (m_value) {
    case notANumber:
    // Both NaN and undefined read back as a quiet NaN.
    case undefined: return std::numeric_limits<double>::quiet_NaN();
    case minusInfinity: return -std::numeric_limits<double>::infinity();
    case plusInfinity: return std::numeric_limits<double>::infinity();
    default: return double(m_value) / double(m_scale);
    }
}

bool FixedDecimal::isFinite() const
{
    return m_value != notANumber && m_value != minusInfinity && m_value != undefined && m_value != plusInfinity;
}

// Compares the raw fields, so 1.5 with 1 digit and 1.50 with 2 digits are equal under == but not
// identical.
bool FixedDecimal::isIdentical(const FixedDecimal &other) const
{
    return m_value == other.m_value && m_scale == other.m_scale && m_digits == other.m_digits;
}

// The operand with fewer digits is multiplied by ten per missing digit, so 15 at 1 digit against
// 150 at 2 becomes 150 against 150. 128 bits are enough, since finite values stay below 10^18 and
// the gap is at most 17 digits.
bool FixedDecimal::comparable(const FixedDecimal &other, __int128 &mine, __int128 &theirs) const
{
    if (!isFinite() || !other.isFinite())
        return false;
    mine = m_value;
    theirs = other.m_value;
    for (int d = m_digits; d < other.m_digits; ++d)
        mine *= 10;
    for (int d = other.m_digits; d < m_digits; ++d)
        theirs *= 10;
    return true;
}

bool FixedDecimal::operator==(const FixedDecimal &other) const
{
    __int128 a, b;
    // Every comparison, != included, is false when either side is not finite.
    return comparable(other, a, b) && a == b;
}

bool FixedDecimal::operator!=(const FixedDecimal &other) const
{
    __int128 a, b;
    return comparable(other, a, b) && a != b;
}

bool FixedDecimal::operator<(const FixedDecimal &other) const
{
    __int128 a, b;
    return comparable(other, a, b) && a < b;
}

bool FixedDecimal::operator<=(const FixedDecimal &other) const
{
    __int128 a, b;
    return comparable(other, a, b) && a <= b;
}

bool FixedDecimal::operator>(const FixedDecimal &other) const
{
    __int128 a, b;
    return comparable(other, a, b) && a > b;
}

bool FixedDecimal::operator>=(const FixedDecimal &other) const
{
    __int128 a, b;
    return comparable(other, a, b) && a >= b;
}

FixedDecimal FixedDecimal::operator+(const FixedDecimal &other) const
{
    // Operands with different digit counts give NaN, carrying the invalid digit count 0.
    if (m_digits != other.m_digits) {
        FixedDecimal nan(0);
        nan.m_value = notANumber;
        return nan;
    }
    FixedDecimal result(*this);
    const qint64 a = m_value;
    const qint64 b = other.m_value;
    // Non-finite cases are decided in this order: an infinity comes first, and opposite infinities
    // give undefined; then NaN; anything else gives undefined.
    if (isFinite() && other.isFinite())
        result.m_value = saturated(__int128(a) + b);
    else if (a == plusInfinity)
        result.m_value = b == minusInfinity ? undefined : plusInfinity;
    else if (b == plusInfinity)
        result.m_value = a == minusInfinity ? undefined : plusInfinity;
    else if (a == minusInfinity || b == minusInfinity)
        result.m_value = minusInfinity;
    else
        result.m_value = a == notANumber || b == notANumber ? notANumber : undefined;
    return result;
}

FixedDecimal FixedDecimal::operator-(const FixedDecimal &other) const
{
    if (m_digits != other.m_digits) {
        FixedDecimal nan(0);
        nan.m_value = notANumber;
        return nan;
    }
    FixedDecimal result(*this);
    const qint64 a = m_value;
    const qint64 b = other.m_value;
    // Subtraction mirrors addition with b's infinity reversed: +inf minus +inf and -inf minus -inf
    // are undefined, and a finite value minus +inf is -inf.
    if (isFinite() && other.isFinite())
        result.m_value = saturated(__int128(a) - b);
    else if (a == plusInfinity)
        result.m_value = b == plusInfinity ? undefined : plusInfinity;
    else if (b == plusInfinity)
        result.m_value = minusInfinity;
    else if (a == minusInfinity)
        result.m_value = b == minusInfinity ? undefined : minusInfinity;
    else if (b == minusInfinity)
        result.m_value = plusInfinity;
    else
        result.m_value = a == notANumber || b == notANumber ? notANumber : undefined;
    return result;
}

} // namespace Tessal
