/*
 * Maps each Vr code to its two-letter name and to the TagValueType its values are held as, by
 * indexing one constant table with the code. Both lookups check the code against the table size
 * and fall back to null or Unknown.
 */
#include "Dicom/Tags/Vr.h"

namespace Tessal {
namespace Dicom {

namespace {

struct VrRow
{
    const char *name;
    TagValueType type;
};

// Rows are indexed by the Vr value, so their order must match the enum: row 7 is FL with Float32,
// and row 33 is UN.
const VrRow vrTable[] = {
    {"AE", TagValueType::AsciiText},     {"AS", TagValueType::AsciiText},
    {"AT", TagValueType::AttributeTag},  {"CS", TagValueType::AsciiText},
    {"DA", TagValueType::AsciiText},     {"DS", TagValueType::AsciiText},
    {"DT", TagValueType::AsciiText},     {"FL", TagValueType::Float32},
    {"FD", TagValueType::Float64},       {"IS", TagValueType::AsciiText},
    {"LO", TagValueType::CharsetText},   {"LT", TagValueType::CharsetText},
    {"OB", TagValueType::OtherByte},     {"OD", TagValueType::OtherDouble},
    {"OF", TagValueType::OtherFloat},    {"OL", TagValueType::OtherLong},
    {"OV", TagValueType::OtherVeryLong}, {"OW", TagValueType::OtherWord},
    {"PN", TagValueType::PersonName},    {"SH", TagValueType::CharsetText},
    {"SL", TagValueType::Int32},         {"SV", TagValueType::Int64},
    {"SQ", TagValueType::Sequence},      {"SS", TagValueType::Int16},
    {"ST", TagValueType::CharsetText},   {"TM", TagValueType::AsciiText},
    {"UC", TagValueType::CharsetText},   {"UI", TagValueType::AsciiText},
    {"UL", TagValueType::UInt32},        {"UR", TagValueType::AsciiText},
    {"US", TagValueType::UInt16},        {"UT", TagValueType::CharsetText},
    {"UV", TagValueType::UInt64},        {"UN", TagValueType::Unknown},
};

constexpr int vrCount = int(sizeof(vrTable) / sizeof(vrTable[0]));

} // namespace

const char *vrName(int vr)
{
    return vr >= 0 && vr < vrCount ? vrTable[vr].name : nullptr;
}

TagValueType valueTypeOfVr(int vr)
{
    // UN also maps to Unknown, so only vrName tells an out-of-range code such as 34 apart from UN.
    return vr >= 0 && vr < vrCount ? vrTable[vr].type : TagValueType::Unknown;
}

} // namespace Dicom
} // namespace Tessal
