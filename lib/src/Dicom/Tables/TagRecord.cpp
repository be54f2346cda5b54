/*
 * Builds the two selections of elements that readers skip and tests keys against them. A key
 * matches when it equals a listed key, or when its group and element, each ANDed with a pattern's
 * mask, equal the pattern's value.
 */
#include "Dicom/Tables/TagRecord.h"

namespace Tessal {
namespace Dicom {

namespace {

// Overlay Data of the even repeating groups 6000 to 601E; odd groups are private.
const TagPattern overlayDataPattern{TagKey(0x6000, 0x3000), TagKey(0xFFE1, 0xFFFF)};

QVector<TagKey> dumpKeys()
{
    return {TagKey(0x0042, 0x0011), TagKey(0x7FE0, 0x0010), TagKey(0x5400, 0x1010)};
}

} // namespace

bool TagRecord::contains(const TagKey &key) const
{
    for (const TagKey &candidate : keys) {
        if (candidate == key)
            return true;
    }
    for (const TagPattern &pattern : patterns) {
        // With the overlay pattern, group 0x6002 masks to 0x6000 and matches, but 0x6001 masks to
        // 0x6001 and does not; the element must be exactly 0x3000.
        if ((key.group & pattern.mask.group) == pattern.value.group
            && (key.element & pattern.mask.element) == pattern.value.element)
            return true;
    }
    return false;
}

TagRecord defaultTagLists()
{
    TagRecord record{dumpKeys(), {overlayDataPattern}};
    record.keys.append(TagKey(0x3006, 0x0050));
    return record;
}

TagRecord dumpTagLists()
{
    return TagRecord{dumpKeys(), {overlayDataPattern}};
}

} // namespace Dicom
} // namespace Tessal
