#pragma once

#include <cstdint>

namespace Tessal {
namespace Dicom {

// The numbering is stored with every tag and compared in merges: never reorder.
enum Vr : int32_t {
    AE = 0, AS, AT, CS, DA, DS, DT, FL, FD, IS, LO, LT, OB, OD, OF, OL, OV, OW,
    PN, SH, SL, SV, SQ, SS, ST, TM, UC, UI, UL, UR, US, UT, UV, UN
};

enum class TagValueType : int32_t {
    Unknown = 0,
    Int16 = 1,
    Int32 = 2,
    Int64 = 3,
    UInt16 = 4,
    UInt32 = 5,
    UInt64 = 6,
    Float32 = 7,
    Float64 = 8,
    OtherByte = 9,
    OtherWord = 10,
    OtherLong = 11,
    OtherVeryLong = 12,
    OtherFloat = 13,
    OtherDouble = 14,
    AsciiText = 15,
    CharsetText = 16,
    PersonName = 17,
    Sequence = 18,
    AttributeTag = 19,
};

// Null for a code outside the table.
const char *vrName(int vr);
TagValueType valueTypeOfVr(int vr);

} // namespace Dicom
} // namespace Tessal
