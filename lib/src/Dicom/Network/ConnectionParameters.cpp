/*
 * Compares and hashes peers over a chosen subset of fields, and maps the charset code to its term
 * and back; trace never takes part in comparing or hashing.
 */
#include "Dicom/Network/ConnectionParameters.h"

#include <QHash>

namespace Tessal {
namespace Dicom {

namespace {
// Indexed by charset code; entry 0 is never returned or matched, since both methods only look at
// codes 1 to 3.
const char *const characterSetTerms[] = {"", "ISO_IR 192", "ISO_IR 100", "ISO_IR 144"};
}

bool ConnectionParameters::equals(const ConnectionParameters &other, int mask) const
{
    // A field whose bit is clear in the mask counts as equal; mask 0 makes any two peers equal.
    return (!(mask & ModeField) || mode == other.mode)
        && (!(mask & CallingAeTitleField) || callingAeTitle == other.callingAeTitle)
        && (!(mask & CalledAeTitleField) || calledAeTitle == other.calledAeTitle)
        && (!(mask & HostField) || host == other.host)
        && (!(mask & PortField) || port == other.port)
        && (!(mask & CharsetField) || charset == other.charset);
}

uint ConnectionParameters::hash(int mask) const
{
    // A plain sum over the same masked fields as equals, so objects equal under a mask get the
    // same hash; for example ModeField|PortField with mode 1 and port 104 gives 105.
    uint sum = 0;
    if (mask & ModeField)
        sum += static_cast<uint>(mode);
    if (mask & CallingAeTitleField)
        sum += qHash(callingAeTitle, 0);
    if (mask & CalledAeTitleField)
        sum += qHash(calledAeTitle, 0);
    if (mask & HostField)
        sum += qHash(host, 0);
    if (mask & PortField)
        sum += static_cast<uint>(port);
    if (mask & CharsetField)
        sum += static_cast<uint>(charset);
    return sum;
}

QString ConnectionParameters::characterSet() const
{
    // Any code outside 1 to 3, including the default 0, gives an empty string.
    if (charset >= 1 && charset <= 3)
        return QString::fromLatin1(characterSetTerms[charset]);
    return QString();
}

bool ConnectionParameters::setCharacterSet(const QString &term)
{
    // The match is exact and case-sensitive; on no match charset keeps its old value and false is
    // returned.
    for (int code = 1; code <= 3; ++code) {
        if (term == QLatin1String(characterSetTerms[code])) {
            charset = code;
            return true;
        }
    }
    return false;
}

} // namespace Dicom
} // namespace Tessal
