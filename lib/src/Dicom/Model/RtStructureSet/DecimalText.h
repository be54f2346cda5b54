#pragma once

#include <QByteArray>

namespace Tessal {
namespace Dicom {

// Strict, locale-free decimal parsing of DS tokens: optional "-", digits with
// at most one ".", optional exponent; at most 17 significant mantissa digits
// and 4 significant exponent digits.
bool textToDouble(const char *text, int length, double *value);

// The shortest text that reads back to the value, in plain notation while
// that fits a DS value (16 characters), else with an exponent, rounded to
// fewer digits only when even that does not fit.
QByteArray doubleToDecimalText(double value);

} // namespace Dicom
} // namespace Tessal
