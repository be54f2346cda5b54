/*
 * Stores a sequence as one common map, holding tags equal in every item added so far, plus one map
 * of each item's own tags. addItem keeps that split as items arrive, and the item readers rebuild
 * a full item by joining common and own tags; the typed readers all go through tryItemValue. The
 * data is implicitly shared, so a write detaches and older copies keep their contents. A
 * registered meta-type lets sequences travel inside QVariant as SQ values.
 */
#include "Dicom/Tags/TagSequence.h"

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/Tags/TypedValues.h"

#include <atomic>

namespace Tessal {
namespace Dicom {

// addItem keeps the two parts disjoint: no key sits both in common and in any own map.
struct TagSequence::Data : public QSharedData
{
    TagMap common;
    QVector<TagMap> items;
};

namespace {

const TagMap &emptyMap()
{
    static const TagMap map;
    return map;
}

} // namespace

TagSequence::TagSequence()
    : d(new Data)
{
}

TagSequence::TagSequence(const TagSequence &other) = default;
TagSequence &TagSequence::operator=(const TagSequence &other) = default;
TagSequence::~TagSequence() = default;

int TagSequence::metaTypeId()
{
    static std::atomic<int> id{0};
    int cached = id.load(std::memory_order_acquire);
    if (cached == 0) {
        cached = qRegisterMetaType<TagSequence>("Tessal::Dicom::TagSequence");
        id.store(cached, std::memory_order_release);
    }
    return cached;
}

QVariant TagSequence::toVariant() const
{
    // QVariant copies the sequence through its meta-type, and a copy shares the data.
    return QVariant(metaTypeId(), this);
}

int TagSequence::itemCount() const
{
    return d->items.size();
}

bool TagSequence::hasItems() const
{
    return !d->items.isEmpty();
}

TagSequenceItem TagSequence::item(int index) const
{
    return TagSequenceItem(*this, index);
}

bool TagSequence::tryItemValue(int index, const TagKey &key, TagValue &out) const
{
    if (index < 0 || index >= d->items.size())
        return false;
    // Common and own maps never share a key, so checking common first hides no own value; out is
    // written only on success.
    return d->common.tryValue(key, out) || d->items.at(index).tryValue(key, out);
}

bool TagSequence::itemValue(int index, const TagKey &key, QVariant &out) const
{
    TagValue value;
    if (!tryItemValue(index, key, value))
        return false;
    out = value.value;
    return true;
}

bool TagSequence::tryCommonValue(const TagKey &key, TagValue &out) const
{
    return d->common.tryValue(key, out);
}

bool TagSequence::tryItemOwnValue(int index, const TagKey &key, TagValue &out) const
{
    if (index < 0 || index >= d->items.size())
        return false;
    return d->items.at(index).tryValue(key, out);
}

TagList TagSequence::itemTags(int index) const
{
    if (index < 0 || index >= d->items.size())
        return TagList();
    // Common tags come first, each part in hash order.
    TagList tags = d->common.toTags();
    tags += d->items.at(index).toTags();
    return tags;
}

TagList TagSequence::commonTags() const
{
    return d->common.toTags();
}

TagList TagSequence::itemOwnTags(int index) const
{
    if (index < 0 || index >= d->items.size())
        return TagList();
    return d->items.at(index).toTags();
}

TagMap TagSequence::itemMap(int index) const
{
    if (index < 0 || index >= d->items.size())
        return TagMap();
    TagMap map = d->common;
    const TagMap &own = d->items.at(index);
    for (auto it = own.constBegin(); it != own.constEnd(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

const TagMap &TagSequence::common() const
{
    return d->common;
}

const TagMap &TagSequence::itemOwnMap(int index) const
{
    if (index < 0 || index >= d->items.size())
        return emptyMap();
    // Points into shared data, so the reference may dangle once addItem changes this sequence.
    return d->items.at(index);
}

void TagSequence::addItem(const TagMap &tags)
{
    // The first item becomes the whole common map with an empty own map, since so far every tag is
    // equal in all items.
    if (d->items.isEmpty()) {
        d->common = tags;
        d->items.append(TagMap());
        return;
    }
    TagMap own = tags;
    // A copy is iterated because the loop removes keys from d->common.
    const TagMap common = d->common;
    for (auto it = common.constBegin(); it != common.constEnd(); ++it) {
        const auto found = own.constFind(it.key());
        // After {A:1,B:2}, adding {A:1,B:3,C:4} drops A from the new own map and moves B:2 into
        // the first item's own map, leaving common {A:1} and own maps {B:2} and {B:3,C:4}.
        if (found != own.constEnd() && found.value() == it.value()) {
            own.remove(it.key());
            continue;
        }
        // A key missing from or different in the new item stops being common, so every earlier
        // item gets its own copy; keys never move back into common.
        for (TagMap &item : d->items)
            item.insert(it.key(), it.value());
        d->common.remove(it.key());
    }
    // Releases spare capacity left by the removals.
    own.squeeze();
    d->items.append(own);
}

void TagSequence::addItem(const TagList &tags)
{
    addItem(TagMap::fromTags(tags));
}

void TagSequence::addItem(std::initializer_list<TagEntry> tags)
{
    addItem(TagList(tags));
}

TagSequence TagSequence::fromTags(const TagList &tags)
{
    TagSequence sequence;
    sequence.addItem(tags);
    return sequence;
}

TagSequence TagSequence::fromTags(std::initializer_list<TagEntry> tags)
{
    return fromTags(TagList(tags));
}

TagSequence TagSequence::fromItems(const QVector<TagList> &items)
{
    TagSequence sequence;
    for (const TagList &item : items)
        sequence.addItem(item);
    return sequence;
}

bool TagSequence::tryItemInt(int index, const TagKey &key, int &out) const
{
    TagValue value;
    return tryItemValue(index, key, value) && tryToInt(value.value, out);
}

int TagSequence::itemInt(int index, const TagKey &key, int defaultValue) const
{
    TagValue value;
    if (!tryItemValue(index, key, value))
        return defaultValue;
    return toInt(value.value, defaultValue);
}

bool TagSequence::itemText(int index, const TagKey &key, QString &out) const
{
    QVariant value;
    if (!itemValue(index, key, value) || !value.canConvert<QString>())
        return false;
    out = value.toString();
    return true;
}

QString TagSequence::itemString(int index, const TagKey &key, const QString &defaultValue) const
{
    QString text;
    return itemText(index, key, text) ? text : defaultValue;
}

bool TagSequence::tryItemSequence(int index, const TagKey &key, TagSequence &out) const
{
    QVariant value;
    // Only a QVariant that holds a TagSequence itself matches; no conversion is tried.
    if (!itemValue(index, key, value) || value.userType() != metaTypeId())
        return false;
    out = value.value<TagSequence>();
    return true;
}

TagSequence TagSequence::itemSequence(int index, const TagKey &key, const TagSequence &defaultValue) const
{
    TagSequence sequence;
    return tryItemSequence(index, key, sequence) ? sequence : defaultValue;
}

ImageReference TagSequence::itemImageReference(int index) const
{
    // An out-of-range index passes an empty map.
    return readImageReference(itemMap(index));
}

bool operator==(const TagSequence &a, const TagSequence &b)
{
    // Copies that share data are equal without comparing maps.
    if (a.sharesDataWith(b))
        return true;
    // The same items added in the same order give the same common/own split, so comparing the
    // parts compares the items.
    if (a.itemCount() != b.itemCount() || a.common() != b.common())
        return false;
    for (int i = 0; i < a.itemCount(); ++i) {
        if (a.itemOwnMap(i) != b.itemOwnMap(i))
            return false;
    }
    return true;
}

bool TagSequenceItem::tryValue(const TagKey &key, TagValue &out) const
{
    // A negative index, as in a default item, finds nothing.
    return m_index >= 0 && m_sequence.tryItemValue(m_index, key, out);
}

int TagSequenceItem::intValue(const TagKey &key, int defaultValue) const
{
    if (m_index < 0)
        return defaultValue;
    return m_sequence.itemInt(m_index, key, defaultValue);
}

QString TagSequenceItem::stringValue(const TagKey &key, const QString &defaultValue) const
{
    QVariant value;
    if (m_index < 0 || !m_sequence.itemValue(m_index, key, value) || !value.canConvert<QString>())
        return defaultValue;
    return value.toString();
}

} // namespace Dicom
} // namespace Tessal
