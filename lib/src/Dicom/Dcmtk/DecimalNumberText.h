#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Tessal {
namespace Dicom {

enum class DecimalKind : int {
    Zero = 0,
    Finite = 1,
    Infinity = 2,
    NotANumber = 3,
};

// The shortest decimal digits (value = digits x 10^exponent) that read back
// to the value. Integers from 1 to 2^53 come back whole with exponent 0.
DecimalKind decomposeDouble(double value, int *negative, uint64_t *digits, int *exponent);

// The value with at most maxDigits significant digits, shortest form first,
// plain unless an exponent is much shorter. Returns the characters written;
// a terminating zero follows. The buffer holds at least 32 bytes.
int formatDecimal(double value, char *buffer, int maxDigits);

// A DS value: the shortest text that reads back to the value when it fits
// DICOM's 16 characters, else rounded to fewer digits until it fits.
QByteArray formatDecimalString(double value);

// 16 DS values joined by backslashes (a 4x4 transformation matrix).
QString formatDecimalMatrix(const double values[16]);

// The strict grammar alone: like parseDecimal, but a text without a mantissa
// digit is refused.
bool textToDouble(const char *text, int length, double *value);

// Locale-free and strict: "-" (no "+"), digits with at most one ".", an
// optional exponent; at most 17 significant digits and 4 exponent digits.
// Texts without digits read as zero.
bool parseDecimal(const char *text, int length, double *result);

// Coding scheme designators of the code dictionaries.
QString dcmCodingScheme();
QString mdcCodingScheme();
QString scpecgCodingScheme();
QString srtCodingScheme();
QString ucumCodingScheme();

} // namespace Dicom
} // namespace Tessal
