/*
 * Declares the SQ value type and a small handle to one of its items. TagSequence answers per-index
 * lookups on the merged view of common and own tags, with separate readers for each part.
 * TagSequenceItem holds a shared copy of the sequence plus an index and forwards its lookups to
 * it.
 */
#pragma once

#include "Dicom/Tags/TagMap.h"

#include <QMetaType>
#include <QSharedDataPointer>
#include <QVector>

#include <initializer_list>

namespace Tessal {
namespace Dicom {

class TagSequenceItem;
class ImageReference;

// The value of an SQ element. Tags equal in every item are kept once in the
// common map; copies share their data.
class TagSequence
{
public:
    TagSequence();
    TagSequence(const TagSequence &other);
    TagSequence &operator=(const TagSequence &other);
    ~TagSequence();

    static int metaTypeId();
    QVariant toVariant() const;

    int itemCount() const;
    bool hasItems() const;
    // The index is not checked here; an item out of range finds nothing.
    TagSequenceItem item(int index) const;

    // Merged view: the tag may come from the common map or from the item's own map; the next two
    // read one part only.
    bool tryItemValue(int index, const TagKey &key, TagValue &out) const;
    bool itemValue(int index, const TagKey &key, QVariant &out) const;
    bool tryCommonValue(const TagKey &key, TagValue &out) const;
    bool tryItemOwnValue(int index, const TagKey &key, TagValue &out) const;

    TagList itemTags(int index) const;
    TagList commonTags() const;
    TagList itemOwnTags(int index) const;
    TagMap itemMap(int index) const;
    const TagMap &common() const;
    // A shared empty map for an index out of range.
    const TagMap &itemOwnMap(int index) const;

    // Each added item narrows the common map to the tags it shares with every earlier item.
    void addItem(const TagMap &tags);
    void addItem(const TagList &tags);
    void addItem(std::initializer_list<TagEntry> tags);

    static TagSequence fromTags(const TagList &tags);
    static TagSequence fromTags(std::initializer_list<TagEntry> tags);
    static TagSequence fromItems(const QVector<TagList> &items);

    // Typed item accessors.
    bool tryItemInt(int index, const TagKey &key, int &out) const;
    int itemInt(int index, const TagKey &key, int defaultValue) const;
    bool itemText(int index, const TagKey &key, QString &out) const;
    QString itemString(int index, const TagKey &key, const QString &defaultValue) const;
    bool tryItemSequence(int index, const TagKey &key, TagSequence &out) const;
    TagSequence itemSequence(int index, const TagKey &key, const TagSequence &defaultValue = TagSequence()) const;
    ImageReference itemImageReference(int index) const;

    // Identity of the shared data, not equality of contents.
    bool sharesDataWith(const TagSequence &other) const { return d == other.d; }

private:
    struct Data;
    QSharedDataPointer<Data> d;
};

bool operator==(const TagSequence &a, const TagSequence &b);
inline bool operator!=(const TagSequence &a, const TagSequence &b)
{
    return !(a == b);
}

class TagSequenceItem
{
public:
    TagSequenceItem() = default;
    TagSequenceItem(const TagSequence &sequence, int index)
        : m_sequence(sequence)
        , m_index(index)
    {
    }

    // True for any non-negative index into a non-empty sequence; an index past the end passes
    // here, though its lookups find nothing.
    bool isValid() const { return m_sequence.hasItems() && m_index >= 0; }
    int index() const { return m_index; }
    const TagSequence &sequence() const { return m_sequence; }

    bool tryValue(const TagKey &key, TagValue &out) const;
    int intValue(const TagKey &key, int defaultValue) const;
    QString stringValue(const TagKey &key, const QString &defaultValue = QString()) const;

private:
    TagSequence m_sequence;
    // -1 for a default item, which answers every lookup with nothing or the default.
    int32_t m_index = -1;
};

} // namespace Dicom
} // namespace Tessal

// Q_MOVABLE_TYPE lets containers relocate sequences by moving bytes; the only member is a
// shared-data pointer.
Q_DECLARE_METATYPE(Tessal::Dicom::TagSequence)
Q_DECLARE_TYPEINFO(Tessal::Dicom::TagSequence, Q_MOVABLE_TYPE);
