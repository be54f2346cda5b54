#pragma once

#include "Dicom/Tags/TagKey.h"
#include "Dicom/Tags/Vr.h"

#include <QHash>
#include <QMap>
#include <QString>

namespace Tessal {
namespace Dicom {

struct TagDictionaryEntry
{
    QString name;
    Vr vr = UN;
    int vmMin = 0;
    int vmMax = 0;
};

// An entry for a range of elements (in one group) or of groups (for one
// element); lower and upper bound the number that varies.
struct TagDictionaryRangeEntry : TagDictionaryEntry
{
    int lower = 0;
    int upper = 0;
};

// Name, VR and VM of every tag the toolkit's data dictionary knows. Built
// once at start-up and read without locks afterwards.
class TagDictionary
{
public:
    using RangeTable = QHash<int, QMap<int, TagDictionaryRangeEntry>>;

    void addEntry(const TagKey &key, const TagDictionaryEntry &entry);
    void addElementRange(int group, const TagDictionaryRangeEntry &entry);
    void addGroupRange(int element, const TagDictionaryRangeEntry &entry);

    // Null when the tag is unknown. Valid while this dictionary is unchanged.
    const TagDictionaryEntry *find(const TagKey &key) const;
    bool isEmpty() const;

    // The process-wide dictionary.
    static const TagDictionary &installed();

private:
    friend void installTagDictionary(const TagDictionary &dictionary);

    QHash<TagKey, TagDictionaryEntry> m_exact;
    RangeTable m_oddElementRanges;
    RangeTable m_evenElementRanges;
    RangeTable m_oddGroupRanges;
    RangeTable m_evenGroupRanges;
};

// Replaces the process-wide dictionary; called once during start-up.
void installTagDictionary(const TagDictionary &dictionary);

} // namespace Dicom
} // namespace Tessal
