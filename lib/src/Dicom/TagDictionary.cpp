/*
 * Looks up the name, VR and VM of a tag through a chain: exact entries first, then ranges of
 * elements within the tag's group, then ranges of groups for its element, and last a built-in
 * Private Creator entry. Range entries go into odd or even tables by the parity of their lower
 * bound, and lookup picks the table by the parity of the number that varies, so a range only
 * covers numbers of that parity. One process-wide instance lives in a function-local static, which
 * installTagDictionary overwrites.
 */
#include "Dicom/TagDictionary.h"

namespace Tessal {
namespace Dicom {

namespace {

TagDictionary &processDictionary()
{
    static TagDictionary dictionary;
    return dictionary;
}

const TagDictionaryEntry &privateCreatorEntry()
{
    static const TagDictionaryEntry entry{QStringLiteral("PrivateCreator"), LO, 1, 1};
    return entry;
}

// The one item whose upper bound is the smallest not below the number; it
// matches when the number is not below its lower bound.
const TagDictionaryEntry *findInRange(const TagDictionary::RangeTable &table, int key, int number)
{
    const auto ranges = table.constFind(key);
    if (ranges == table.constEnd())
        return nullptr;
    // Maps are keyed by upper bound, so lowerBound yields the first range ending at or after the
    // number; with ranges 0x10–0x1F and 0x30–0x3F, 0x25 finds the second, and 0x25 < 0x30 rejects
    // it.
    const auto item = ranges->lowerBound(number);
    if (item == ranges->constEnd() || number < item->lower)
        return nullptr;
    return &*item;
}

} // namespace

void TagDictionary::addEntry(const TagKey &key, const TagDictionaryEntry &entry)
{
    m_exact.insert(key, entry);
}

void TagDictionary::addElementRange(int group, const TagDictionaryRangeEntry &entry)
{
    RangeTable &table = (entry.lower & 1) ? m_oddElementRanges : m_evenElementRanges;
    // A second range with the same upper bound in the same table replaces the first.
    table[group].insert(entry.upper, entry);
}

void TagDictionary::addGroupRange(int element, const TagDictionaryRangeEntry &entry)
{
    RangeTable &table = (entry.lower & 1) ? m_oddGroupRanges : m_evenGroupRanges;
    table[element].insert(entry.upper, entry);
}

const TagDictionaryEntry *TagDictionary::find(const TagKey &key) const
{
    const auto exact = m_exact.constFind(key);
    if (exact != m_exact.constEnd())
        return &*exact;
    const int group = key.group;
    const int element = key.element;
    if (const TagDictionaryEntry *entry
        = findInRange((element & 1) ? m_oddElementRanges : m_evenElementRanges, group, element))
        return entry;
    if (const TagDictionaryEntry *entry = findInRange((group & 1) ? m_oddGroupRanges : m_evenGroupRanges, element, group))
        return entry;
    // Odd groups above 0008 keep elements 0x10–0xFF as private creator slots, e.g. (0029,0010).
    if ((group & 1) && group > 8 && element >= 0x0010 && element <= 0x00FF)
        return &privateCreatorEntry();
    return nullptr;
}

bool TagDictionary::isEmpty() const
{
    return m_exact.isEmpty() && m_oddElementRanges.isEmpty() && m_evenElementRanges.isEmpty()
        && m_oddGroupRanges.isEmpty() && m_evenGroupRanges.isEmpty();
}

const TagDictionary &TagDictionary::installed()
{
    return processDictionary();
}

void installTagDictionary(const TagDictionary &dictionary)
{
    processDictionary() = dictionary;
}

} // namespace Dicom
} // namespace Tessal
