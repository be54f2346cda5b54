/*
 * Maps between Charset codes, their Specific Character Set defined terms and short names through
 * one table scanned in order; comparisons are exact and case-sensitive. Unmatched input gives
 * Unknown or an empty string, so Unknown itself has neither a term nor a name.
 */
#include "Dicom/Tags/Charset.h"

namespace Tessal {
namespace Dicom {

namespace {

struct CharsetRow
{
    Charset code;
    const char *term;
    const char *name;
};

const CharsetRow charsetTable[] = {
    {Utf8, "ISO_IR 192", "utf8"},
    {Latin1, "ISO_IR 100", "latin"},
    {Cyrillic, "ISO_IR 144", "cyrillic"},
};

} // namespace

Charset charsetFromTerm(const QString &term)
{
    for (const CharsetRow &row : charsetTable) {
        if (term == QLatin1String(row.term))
            return row.code;
    }
    return Unknown;
}

Charset charsetFromName(const QString &name)
{
    for (const CharsetRow &row : charsetTable) {
        if (name == QLatin1String(row.name))
            return row.code;
    }
    return Unknown;
}

// Takes int so raw stored codes can be passed; any value not in the table gives an empty string.
QString charsetTerm(int charset)
{
    for (const CharsetRow &row : charsetTable) {
        if (row.code == charset)
            return QLatin1String(row.term);
    }
    return QString();
}

QString charsetName(int charset)
{
    for (const CharsetRow &row : charsetTable) {
        if (row.code == charset)
            return QLatin1String(row.name);
    }
    return QString();
}

} // namespace Dicom
} // namespace Tessal
