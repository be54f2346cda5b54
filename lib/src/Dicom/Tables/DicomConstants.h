#pragma once

#include <QString>

namespace Tessal {
namespace Dicom {

// Handed to a container's tag reader in place of a character set name: the
// data set's own Specific Character Set decides.
inline QString defaultCharsetChoice()
{
    return QStringLiteral("default");
}

inline QString defaultLogFileName()
{
    return QStringLiteral("vistrel.log");
}

// Concept of the editable report and of its older form.
inline QString editableReportCodingScheme() { return QStringLiteral("99ORVANTIS"); }
inline QString editableReportCodeValue() { return QStringLiteral("ERT-02"); }
inline QString editableReportCodeMeaning() { return QStringLiteral("Orvantis Editable Report"); }
inline QString oldEditableReportCodingScheme() { return QStringLiteral("99_Orvantis"); }
inline QString oldEditableReportCodeValue() { return QStringLiteral("1"); }

} // namespace Dicom
} // namespace Tessal
