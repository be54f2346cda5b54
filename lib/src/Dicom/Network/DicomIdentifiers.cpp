#include "Dicom/Network/DicomIdentifiers.h"

namespace Tessal {
namespace Dicom {

// Checks AE titles and UIDs character by character against the DICOM rules.
bool isValidAeTitle(const QString &title)
{
    // Trimming only tests for a blank title; a title with spaces around text still passes and is
    // checked as it stands.
    if (title.isEmpty() || title.size() > 16 || title.trimmed().isEmpty())
        return false;
    for (const QChar c : title) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

bool isDicomUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    // True until a digit arrives, so a dot at the start, two dots in a row or a final dot all
    // fail: ".1" and "1..2" stop at a dot, "1." ends with it still true.
    bool componentEmpty = true;
    for (const QChar c : uid) {
        if (c == QLatin1Char('.')) {
            if (componentEmpty)
                return false;
            componentEmpty = true;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            componentEmpty = false;
        } else {
            return false;
        }
    }
    return !componentEmpty;
}

} // namespace Dicom
} // namespace Tessal
