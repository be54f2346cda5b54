/*
 * Converts between doubles and DICOM decimal-string text. Parsing first scans the token by hand to
 * enforce the grammar and digit limits, then lets std::from_chars compute the value, turning
 * out-of-range results into a signed infinity or zero. Formatting tries the shortest fixed text,
 * then the shortest scientific text, and only when neither fits in 16 characters rounds to fewer
 * digits.
 */
#include "Dicom/Model/RtStructureSet/DecimalText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Tessal {
namespace Dicom {

bool textToDouble(const char *text, int length, double *value)
{
    int pos = 0;
    // Only a minus sign is accepted: a leading "+" stops the scan with no digits, so the token
    // fails.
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
            // Leading zeros do not count toward the 17-digit limit, but later zeros do: "0.00123"
            // counts 3 significant digits, "1.000" counts 4.
            if (c != '0' || !leading) {
                leading = false;
                ++significant;
            }
        } else {
            break;
        }
    }
    // Rejects a bare "." or "-", while ".5" and "5." pass.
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
            // The exponent follows the same rule: "e0004" counts 1 significant digit, while
            // "e10000" counts 5 and fails.
            if (text[pos] != '0' || exponentSignificant > 0)
                ++exponentSignificant;
        }
        if (exponentDigits == 0 || exponentSignificant > 4)
            return false;
    }
    // Anything left after the number, including spaces, fails the token.
    if (pos != length)
        return false;
    double result = 0;
    const std::from_chars_result parsed = std::from_chars(text, text + length, result);
    // The sign and direction are rebuilt from the text itself: "1e-400" becomes 0.0, and "-1e400"
    // becomes negative infinity.
    if (parsed.ec == std::errc::result_out_of_range) {
        // Beyond the double range: an infinity or zero, as the digits say.
        result = 0;
        const bool negative = text[0] == '-';
        bool negativeExponent = false;
        // The mantissa cannot contain an e, so the only e found is the exponent marker.
        for (int i = 0; i < length; ++i) {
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

QByteArray doubleToDecimalText(double value)
{
    constexpr int maximumLength = 16;
    // Fixed notation of the largest doubles runs to over 300 digits, so the buffer has to hold it
    // for the first attempt.
    char buffer[400];
    char *const end = buffer + sizeof(buffer);
    if (!std::isfinite(value))
        return std::isnan(value) ? QByteArray("nan") : QByteArray(value < 0 ? "-inf" : "inf");
    const auto fits = [&](const std::to_chars_result &result) {
        return result.ec == std::errc() && result.ptr - buffer <= maximumLength;
    };
    // Shortest round-trip fixed text first, e.g. 0.1 gives "0.1"; 1e20 gives 21 characters, fails
    // the fit and falls to scientific "1e+20".
    std::to_chars_result result = std::to_chars(buffer, end, value, std::chars_format::fixed);
    if (fits(result))
        return QByteArray(buffer, int(result.ptr - buffer));
    result = std::to_chars(buffer, end, value, std::chars_format::scientific);
    if (fits(result))
        return QByteArray(buffer, int(result.ptr - buffer));
    // Too many digits: keep as many as fit, in plain notation while the
    // magnitude leaves significant digits there.
    const double magnitude = std::abs(value);
    // Below 1e-4, fixed notation loses significant digits within 16 characters; from 1e15 up, the
    // integer part alone fills the width.
    if (magnitude >= 1e-4 && magnitude < 1e15) {
        // E.g. 1/3: precision 16 gives 18 characters and 15 gives 17, so precision 14 is taken,
        // giving "0.33333333333333".
        for (int precision = maximumLength; precision >= 0; --precision) {
            result = std::to_chars(buffer, end, value, std::chars_format::fixed, precision);
            if (result.ec != std::errc())
                break;
            char *last = result.ptr;
            if (precision > 0) {
                // Zeros left by rounding and a bare point are trimmed, e.g. "0.50000" becomes
                // "0.5"; the precision > 0 check ensures a point exists before trimming.
                while (last[-1] == '0')
                    --last;
                if (last[-1] == '.')
                    --last;
            }
            if (last - buffer <= maximumLength)
                return QByteArray(buffer, int(last - buffer));
        }
    }
    // Precision drops until the scientific text fits; the last attempt made is returned either
    // way.
    for (int precision = maximumLength; precision >= 0; --precision) {
        result = std::to_chars(buffer, end, value, std::chars_format::scientific, precision);
        if (fits(result))
            break;
    }
    return QByteArray(buffer, int(result.ptr - buffer));
}

} // namespace Dicom
} // namespace Tessal
