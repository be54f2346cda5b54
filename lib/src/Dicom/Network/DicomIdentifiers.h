#pragma once

#include <QString>

namespace Tessal {
namespace Dicom {

// The DICOM AE repertoire: printable ASCII without backslash, at most 16
// characters, not only spaces. A longer title is refused rather than cut,
// since a cut title may name another application.
bool isValidAeTitle(const QString &title);

// A UID as DICOM spells it: 1 to 64 characters, digits in dot-separated
// components, none empty (leading zeros are tolerated). Such a UID is also
// safe as a file or folder name: "." and ".." never pass.
bool isDicomUid(const QString &uid);

} // namespace Dicom
} // namespace Tessal
