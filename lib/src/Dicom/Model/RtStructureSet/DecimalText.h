#pragma once

#include <QByteArray>

namespace Tessal {
namespace Dicom {

// Strict, locale-free decimal parsing of DS tokens: optional "-", digits with
// at most one ".", optional exponent; at most 17 significant mantissa digits
// and 4 significant exponent digits.
bool textToDouble(const char *text, int length, double *value);

} // namespace Dicom
} // namespace Tessal
