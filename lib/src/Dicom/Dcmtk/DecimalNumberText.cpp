/*
 * Converts doubles to and from DICOM decimal-string text without using the locale. decomposeDouble
 * splits a value into its shortest round-trip digits and a power of ten. formatDecimal rounds
 * those digits half-to-even to a digit budget and picks a plain or exponent layout.
 * formatDecimalString lowers the budget until the text fits the DS limit, and formatDecimalMatrix
 * joins 16 such values. textToDouble and parseDecimal check a strict grammar by hand before using
 * std::from_chars.
 */
#include "Dicom/Dcmtk/DecimalNumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tessal {
namespace Dicom {

namespace {

// Above 2^53 not every integer is a double, so the integer shortcut stops there.
constexpr double largestExactInteger = 9007199254740992.0; // 2^53
constexpr int dsMaximumLength = 16;

// Digits of an unsigned number, most significant first.
int writeDigits(uint64_t value, char *out)
{
    // A uint64_t has at most 20 digits, so 24 bytes always suffice.
    const std::to_chars_result result = std::to_chars(out, out + 24, value);
    return int(result.ptr - out);
}

bool isOnlyZeros(const char *digits, int count)
{
    for (int i = 0; i < count; ++i)
        if (digits[i] != '0')
            return false;
    return true;
}

} // namespace

DecimalKind decomposeDouble(double value, int *negative, uint64_t *digits, int *exponent)
{
    *negative = std::signbit(value) ? 1 : 0;
    *digits = 0;
    *exponent = 0;
    if (std::isnan(value))
        return DecimalKind::NotANumber;
    if (std::isinf(value))
        return DecimalKind::Infinity;
    if (value == 0)
        return DecimalKind::Zero;
    const double magnitude = std::fabs(value);
    // Whole numbers take the shortcut: 1200.0 gives digits 1200 with exponent 0, not 12 with
    // exponent 2.
    if (magnitude >= 1 && magnitude <= largestExactInteger && std::floor(magnitude) == magnitude) {
        *digits = uint64_t(magnitude);
        return DecimalKind::Finite;
    }
    // The shortest round-trip form, "d.ddde[+-]x".
    char text[64];
    // Without a precision, to_chars gives the shortest text that reads back exactly.
    const std::to_chars_result result = std::to_chars(text, text + sizeof(text), magnitude, std::chars_format::scientific);
    const char *end = result.ptr;
    uint64_t mantissa = 0;
    int fractionDigits = 0;
    const char *p = text;
    bool fraction = false;
    // Example: 0.0125 prints as 1.25e-02; the loop collects mantissa 125 with 2 fraction digits,
    // so the exponent is -2 - 2 = -4.
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            fraction = true;
            continue;
        }
        mantissa = mantissa * 10 + uint64_t(*p - '0');
        if (fraction)
            ++fractionDigits;
    }
    int power = 0;
    // from_chars rejects a leading plus, so the plus is stepped over.
    if (p < end)
        std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, power);
    *digits = mantissa;
    *exponent = power - fractionDigits;
    return DecimalKind::Finite;
}

int formatDecimal(double value, char *buffer, int maxDigits)
{
    int negative = 0;
    uint64_t number = 0;
    int exponent = 0;
    const DecimalKind kind = decomposeDouble(value, &negative, &number, &exponent);
    char *out = buffer;
    switch (kind) {
    case DecimalKind::Zero:
        // The sign of zero and NaN is dropped; only infinity keeps its minus.
        std::memcpy(buffer, "0", 2);
        return 1;
    case DecimalKind::NotANumber:
        std::memcpy(buffer, "nan", 4);
        return 3;
    case DecimalKind::Infinity:
        if (negative)
            *out++ = '-';
        std::memcpy(out, "inf", 4);
        return int(out - buffer) + 3;
    case DecimalKind::Finite:
        break;
    }
    if (maxDigits < 1)
        maxDigits = 1;
    // One spare position in front for a carry out of the leading digit.
    char digits[32];
    digits[0] = '0';
    int count = writeDigits(number, digits + 1);
    char *first = digits + 1;
    if (count > maxDigits) {
        const char *dropped = first + maxDigits;
        const int droppedCount = count - maxDigits;
        bool roundUp = false;
        // Round half to even: 12350 with budget 3 drops "50", which is exactly half, and the kept
        // 3 is odd, so 123 becomes 124, exponent 2.
        if (dropped[0] > '5')
            roundUp = true;
        else if (dropped[0] == '5')
            roundUp = !isOnlyZeros(dropped + 1, droppedCount - 1) || ((first[maxDigits - 1] - '0') & 1);
        exponent += droppedCount;
        count = maxDigits;
        if (roundUp) {
            int i = count - 1;
            // Carry: 999 turns to 000, then the spare front slot becomes '1', giving "1000"; the
            // zero trimming below leaves digit 1 and exponent +3.
            while (i >= 0 && first[i] == '9')
                first[i--] = '0';
            if (i >= 0) {
                ++first[i];
            } else {
                --first;
                first[0] = '1';
                ++count;
            }
        }
        // Trailing zeros move into the exponent, so the layout below sees only significant digits.
        while (count > 1 && first[count - 1] == '0') {
            --count;
            ++exponent;
        }
    }
    if (negative)
        *out++ = '-';
    const int d = count;
    const int e = exponent;
    bool exponentForm = false;
    // The value is below one, with z zeros between the point and the digits. Example: digits 12,
    // exponent -7, budget 17 give z = 5 and z + d = 7 < 17, so the text is plain 0.0000012.
    if (-e >= d) {
        const int z = -e - d;
        exponentForm = z >= 3 && z + d >= maxDigits;
        if (!exponentForm) {
            *out++ = '0';
            *out++ = '.';
            for (int i = 0; i < z; ++i)
                *out++ = '0';
            std::memcpy(out, first, size_t(d));
            out += d;
        }
    } else if (e < 0) {
        // The point falls inside the digits: 125 with exponent -1 gives 12.5.
        const int whole = d + e;
        std::memcpy(out, first, size_t(whole));
        out += whole;
        *out++ = '.';
        std::memcpy(out, first + whole, size_t(-e));
        out += -e;
    } else {
        // Large whole values switch to exponent form only with at least 3 trailing zeros and more
        // digits than the budget.
        exponentForm = d + e > maxDigits && e >= 3;
        if (!exponentForm) {
            std::memcpy(out, first, size_t(d));
            out += d;
            for (int i = 0; i < e; ++i)
                *out++ = '0';
        }
    }
    if (exponentForm) {
        *out++ = first[0];
        if (d > 1) {
            *out++ = '.';
            std::memcpy(out, first + 1, size_t(d - 1));
            out += d - 1;
        }
        *out++ = 'e';
        // This is the exponent of the leading digit: digits 125 with e = 5 give 1.25e+7.
        const int scientific = e + d - 1;
        *out++ = scientific < 0 ? '-' : '+';
        out += writeDigits(uint64_t(std::abs(scientific)), out);
    }
    *out = 0;
    return int(out - buffer);
}

QByteArray formatDecimalString(double value)
{
    char buffer[400];
    int length = 0;
    // The search starts at 17 digits, enough for any double, and steps down to 1 until the text
    // fits 16 characters.
    for (int digits = 17; digits >= 1; --digits) {
        length = formatDecimal(value, buffer, digits);
        if (length <= dsMaximumLength)
            break;
    }
    return QByteArray(buffer, length);
}

QString formatDecimalMatrix(const double values[16])
{
    QByteArray text;
    text.reserve(368);
    for (int i = 0; i < 16; ++i) {
        if (i > 0)
            text.append('\\');
        text.append(formatDecimalString(values[i]));
    }
    return QString::fromLatin1(text);
}

bool textToDouble(const char *text, int length, double *value)
{
    int pos = 0;
    // Only a minus sign is accepted; a leading plus ends the mantissa scan and is refused at the
    // end.
    if (pos < length && text[pos] == '-')
        ++pos;
    int digits = 0;
    int significant = 0;
    bool point = false;
    bool leading = true;
    for (; pos < length; ++pos) {
        const char c = text[pos];
        if (c == '.') {
            if (point)
                return false;
            point = true;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            // Leading zeros, including those after the point as in 0.005, do not count toward the
            // 17 significant digits.
            if (c != '0' || !leading) {
                leading = false;
                ++significant;
            }
        } else {
            break;
        }
    }
    if (digits == 0 || significant > 17)
        return false;
    if (pos < length && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < length && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        int exponentDigits = 0;
        int exponentSignificant = 0;
        for (; pos < length && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            ++exponentDigits;
            // Leading zeros of the exponent are free: e0005 counts one digit, while e12345 is
            // refused.
            if (text[pos] != '0' || exponentSignificant > 0)
                ++exponentSignificant;
        }
        if (exponentDigits == 0 || exponentSignificant > 4)
            return false;
    }
    if (pos != length)
        return false;
    double result = 0;
    const std::from_chars_result parsed = std::from_chars(text, text + length, result);
    // A value such as 1e9999 passes the grammar but overflows. The out-of-range result becomes
    // infinity, or zero for a negative exponent, with the text's sign.
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond the double range: an infinity or zero, as the digits say.
        result = 0;
        const bool negative = text[0] == '-';
        bool negativeExponent = false;
        for (int i = 0; i < length; ++i) {
            // The sign after the last e or E decides the direction.
            if ((text[i] == 'e' || text[i] == 'E') && i + 1 < length)
                negativeExponent = text[i + 1] == '-';
        }
        result = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative)
            result = -result;
    } else if (parsed.ec != std::errc() || parsed.ptr != text + length) {
        return false;
    }
    *value = result;
    return true;
}

bool parseDecimal(const char *text, int length, double *result)
{
    if (!text || length <= 0)
        return false;
    bool anyDigit = false;
    // Only the mantissa, before any exponent, is scanned for a digit.
    for (int i = 0; i < length && text[i] != 'e' && text[i] != 'E'; ++i)
        anyDigit = anyDigit || (text[i] >= '0' && text[i] <= '9');
    if (anyDigit)
        return textToDouble(text, length, result);
    // No mantissa digit ("e5", "."): still the grammar, and zero.
    int i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    bool marked = false;
    if (i < length && text[i] == '.') {
        ++i;
        marked = true;
    }
    if (i < length && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        marked = true;
        if (i < length && (text[i] == '+' || text[i] == '-'))
            ++i;
        int count = 0;
        int significant = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++count)
            if (text[i] != '0' || significant > 0)
                ++significant;
        if (count == 0 || significant > 4)
            return false;
    }
    // A bare "-" or empty text lacks a point or exponent and is refused; "-." gives -0.0 and "e5"
    // gives 0.0.
    if (i != length || !marked)
        return false;
    *result = negative ? -0.0 : 0.0;
    return true;
}

// The coding scheme designators are fixed strings.
QString dcmCodingScheme()
{
    return QStringLiteral("DCM");
}

QString mdcCodingScheme()
{
    return QStringLiteral("MDC");
}

QString scpecgCodingScheme()
{
    return QStringLiteral("SCPECG");
}

QString srtCodingScheme()
{
    return QStringLiteral("SRT");
}

QString ucumCodingScheme()
{
    return QStringLiteral("UCUM");
}

} // namespace Dicom
} // namespace Tessal
