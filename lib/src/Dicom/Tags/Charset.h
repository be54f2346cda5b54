/*
 * Character-set codes with lookups to and from DICOM terms and short names; Unknown (0) marks no
 * match.
 */
#pragma once

#include <QString>

#include <cstdint>

namespace Tessal {
namespace Dicom {

enum Charset : int32_t {
    Unknown = 0,
    Utf8 = 1,
    Latin1 = 2,
    Cyrillic = 3,
};

Charset charsetFromTerm(const QString &term);
Charset charsetFromName(const QString &name);
QString charsetTerm(int charset);
QString charsetName(int charset);

} // namespace Dicom
} // namespace Tessal
