/*
 * Implements a chain of immutable tag nodes, each holding meta header and dataset maps plus a
 * shared parent pointer, so a lookup walks from a node to the root and the nearest level wins.
 * Editing methods copy a node's maps into a new node rather than changing it, leaving other
 * handles to the old node unaffected. Frame lookups for enhanced objects try per-frame functional
 * groups, then shared ones, then the plain tag. split divides a member's tags into those it must
 * keep and those its level must push down because they stop being common.
 */
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Tags/TypedValues.h"

#include <QSet>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey sharedFunctionalGroups(0x5200, 0x9229);
const TagKey perFrameFunctionalGroups(0x5200, 0x9230);
// The two origins split walks through.
const int origins[] = {MetaHeader, Dataset};

const TagMap &emptyMap()
{
    // A function-local static gives unknown origins a reference that outlives the call.
    static const TagMap map;
    return map;
}

void insertTag(TagMap &map, const TagEntry &entry)
{
    const auto it = map.constFind(entry.key);
    const TagValue value = entry.tagValue();
    // An equal duplicate is re-inserted harmlessly. A conflicting one is logged and the first
    // value kept.
    if (it != map.constEnd() && !(it.value() == value)) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("tag %1 already exists with different value").arg(entry.key.toString()));
        return;
    }
    map.insert(entry.key, value);
}

void insertTags(TagsHierarchy::Node &node, const ObjectTags &tags)
{
    for (const TagEntry &entry : tags.metaHeader)
        insertTag(node.metaHeader, entry);
    for (const TagEntry &entry : tags.dataset)
        insertTag(node.dataset, entry);
}

TagLookupResult findFrom(const TagsHierarchy::Node *node, const TagKey &key, int origin)
{
    // Climbs from the node to the root, so a child's value hides its ancestors'. A null node finds
    // nothing.
    for (; node; node = node->parent.get()) {
        const TagMap &map = node->map(origin);
        const auto it = map.constFind(key);
        if (it != map.constEnd())
            return TagLookupResult(it.value());
    }
    return TagLookupResult();
}

// The first item of a macro sequence, when it holds the key.
bool findInMacro(const QVariant &macroValue, const TagKey &key, TagLookupResult &out)
{
    if (macroValue.isNull())
        return false;
    const TagSequence macro = toTagSequence(macroValue);
    TagValue found;
    // Only item 0 of the macro sequence is consulted.
    if (!macro.tryItemValue(0, key, found))
        return false;
    out = TagLookupResult(found);
    return true;
}

void appendFlattened(TagList &target, const TagList &source)
{
    for (const TagEntry &entry : source) {
        // A sequence entry is replaced by the tags of its first item, one level deep, so
        // functional-group macros appear as plain tags.
        if (entry.value.userType() == TagSequence::metaTypeId())
            target += entry.value.value<TagSequence>().itemTags(0);
        else
            target.append(entry);
    }
}

} // namespace

const TagMap &TagsHierarchy::Node::map(int origin) const
{
    switch (origin) {
    case Dataset:
        return dataset;
    case MetaHeader:
        return metaHeader;
    default:
        // Unknown origins look like an empty level rather than failing.
        return emptyMap();
    }
}

bool TagsHierarchy::isParentOf(const TagsHierarchy &other) const
{
    // True only for the direct parent, compared by node identity, not by content.
    return m_node && other.m_node && other.m_node->parent == m_node;
}

TagLookupResult TagsHierarchy::find(const TagKey &key, int origin) const
{
    return findFrom(m_node.get(), key, origin);
}

bool TagsHierarchy::value(const TagKey &key, QVariant &out, int origin) const
{
    const TagLookupResult result = find(key, origin);
    if (result.found)
        out = result.value;
    return result.found;
}

QVector<TagLookupResult> TagsHierarchy::findAll(const QVector<TagKey> &keys, int origin) const
{
    QVector<TagLookupResult> results;
    results.reserve(keys.size());
    for (const TagKey &key : keys)
        results.append(find(key, origin));
    return results;
}

ObjectTags TagsHierarchy::allTags() const
{
    ObjectTags tags;
    tags.metaHeader = allTags(MetaHeader);
    tags.dataset = allTags(Dataset);
    return tags;
}

TagList TagsHierarchy::allTags(int origin) const
{
    TagList tags;
    // Collected child first, so a key set at several levels appears once per level, nearest first.
    for (const Node *node = m_node.get(); node; node = node->parent.get())
        tags += node->map(origin).toTags();
    return tags;
}

TagList TagsHierarchy::ownTags(int origin) const
{
    return m_node ? m_node->map(origin).toTags() : TagList();
}

int TagsHierarchy::tagCount(int origin) const
{
    int count = 0;
    // Counts per level, so a key overridden by a child counts at both levels.
    for (const Node *node = m_node.get(); node; node = node->parent.get())
        count += node->map(origin).size();
    return count;
}

TagLookupResult TagsHierarchy::findForFrame(const TagKey &key, int frame) const
{
    const QVector<TagKey> macros = functionalGroupMacrosOf(key);
    // Keys that belong to no functional-group macro are plain chain lookups.
    if (macros.isEmpty())
        return find(key);

    TagLookupResult result;
    const TagLookupResult perFrame = find(perFrameFunctionalGroups);
    if (perFrame.found && !perFrame.value.isNull()) {
        const TagSequence groups = toTagSequence(perFrame.value);
        for (const TagKey &macro : macros) {
            TagValue macroValue;
            // Each macro is first tried through tryCommonValue on the per-frame sequence, before
            // any frame's own item, so a hit there wins for every frame.
            if (groups.tryCommonValue(macro, macroValue) && findInMacro(macroValue.value, key, result))
                return result;
        }
        // A negative frame skips frame items.
        if (frame >= 0) {
            for (const TagKey &macro : macros) {
                TagValue macroValue;
                if (groups.tryItemOwnValue(frame, macro, macroValue) && findInMacro(macroValue.value, key, result))
                    return result;
            }
        }
    }
    // Shared groups are consulted only after the per-frame groups gave nothing, and only their
    // first item.
    const TagLookupResult shared = find(sharedFunctionalGroups);
    if (shared.found && !shared.value.isNull()) {
        const TagSequence groups = toTagSequence(shared.value);
        for (const TagKey &macro : macros) {
            TagValue macroValue;
            if (groups.tryItemValue(0, macro, macroValue) && findInMacro(macroValue.value, key, result))
                return result;
        }
    }
    // Falls back to the key itself in the chain, e.g. a top-level value when no macro holds it.
    return find(key);
}

bool TagsHierarchy::valueForFrame(const TagKey &key, int frame, QVariant &out) const
{
    const TagLookupResult result = findForFrame(key, frame);
    if (result.found)
        out = result.value;
    return result.found;
}

TagList TagsHierarchy::frameTags(int frame) const
{
    TagList tags;
    // Each level adds shared-group tags, then per-frame ones, then its other dataset tags, child
    // first, so a key may repeat with the nearest copy earliest. Meta header tags never appear.
    for (const Node *node = m_node.get(); node; node = node->parent.get()) {
        const TagMap &dataset = node->dataset;
        const auto shared = dataset.constFind(sharedFunctionalGroups);
        if (shared != dataset.constEnd()) {
            const TagSequence groups = toTagSequence(shared.value().value);
            // An empty shared sequence contributes nothing.
            if (groups.hasItems())
                appendFlattened(tags, groups.itemTags(0));
        }
        const auto perFrame = dataset.constFind(perFrameFunctionalGroups);
        if (perFrame != dataset.constEnd()) {
            const TagSequence groups = toTagSequence(perFrame.value().value);
            appendFlattened(tags, groups.commonTags());
            if (frame >= 0)
                appendFlattened(tags, groups.itemOwnTags(frame));
        }
        for (auto it = dataset.constBegin(); it != dataset.constEnd(); ++it) {
            // The two group sequences themselves are left out, since their content was flattened
            // above.
            if (it.key() != sharedFunctionalGroups && it.key() != perFrameFunctionalGroups)
                tags.append(TagEntry(it.key(), it.value()));
        }
    }
    return tags;
}

TagsHierarchy TagsHierarchy::root() const
{
    std::shared_ptr<const Node> node = m_node;
    // Walks to the topmost node. The owner comes from that node, or from this handle when it is
    // empty.
    while (node && node->parent)
        node = node->parent;
    return TagsHierarchy(node, node ? node->owner : m_owner);
}

void TagsHierarchy::setParent(const TagsHierarchy &parent)
{
    // Nodes already handed out stay unchanged: the handle gets a new node.
    auto node = std::make_shared<Node>();
    if (m_node) {
        node->dataset = m_node->dataset;
        node->metaHeader = m_node->metaHeader;
    }
    // Only this level's own maps are copied; the old node's parent is replaced.
    node->parent = parent.m_node;
    node->owner = m_owner;
    m_node = std::move(node);
}

TagsHierarchy TagsHierarchy::create(const ObjectTags &tags, const TagsHierarchy &parent, const void *owner)
{
    auto node = std::make_shared<Node>();
    node->dataset.reserve(tags.dataset.size());
    // Conflicting duplicates within tags are logged, keeping the first value.
    insertTags(*node, tags);
    node->parent = parent.m_node;
    node->owner = owner;
    return TagsHierarchy(std::move(node), owner);
}

TagsHierarchy TagsHierarchy::rebased(const TagsHierarchy &parent, const void *owner) const
{
    // Copies this level's tags onto a new node under another parent, dropping the old parent
    // chain.
    auto node = std::make_shared<Node>();
    if (m_node) {
        node->dataset = m_node->dataset;
        node->metaHeader = m_node->metaHeader;
    }
    node->parent = parent.m_node;
    node->owner = owner;
    return TagsHierarchy(std::move(node), owner);
}

TagsHierarchy TagsHierarchy::withTags(const ObjectTags &tags, const TagsHierarchy &parent, const void *owner) const
{
    auto node = std::make_shared<Node>();
    if (m_node) {
        node->dataset = m_node->dataset;
        node->metaHeader = m_node->metaHeader;
    }
    // Added tags that conflict with copied ones are logged, and the copied value stays.
    insertTags(*node, tags);
    node->parent = parent.m_node;
    node->owner = owner;
    return TagsHierarchy(std::move(node), owner);
}

TagsHierarchy TagsHierarchy::withoutTags(const ObjectTags &tags, const void *owner) const
{
    // An empty handle gives an empty handle for the given owner.
    if (!m_node)
        return TagsHierarchy(owner);
    auto node = std::make_shared<Node>();
    node->dataset = m_node->dataset;
    node->metaHeader = m_node->metaHeader;
    // Removal is by key alone; entry values are ignored.
    for (const TagEntry &entry : tags.metaHeader)
        node->metaHeader.remove(entry.key);
    for (const TagEntry &entry : tags.dataset)
        node->dataset.remove(entry.key);
    // Unlike rebased, the parent stays the same.
    node->parent = m_node->parent;
    node->owner = owner;
    return TagsHierarchy(std::move(node), owner);
}

ObjectTags TagsHierarchy::split(const std::shared_ptr<const Node> &level, const ObjectTags &memberTags,
                                ObjectTags &pushDown)
{
    ObjectTags own;
    for (const int origin : origins) {
        const TagList &member = memberTags.tags(origin);
        TagList &ownList = *own.tagsOf(origin);
        TagList &pushList = *pushDown.tagsOf(origin);
        QSet<TagKey> memberKeys;
        memberKeys.reserve(member.size());
        for (const TagEntry &entry : member) {
            memberKeys.insert(entry.key);
            // The level's value is looked up through its ancestors too.
            const TagLookupResult found = findFrom(level.get(), entry.key, origin);
            // The same value, VR and length in the level chain keeps the tag shared, so the member
            // needs no copy.
            if (found.found && TagValue(found.value, found.vr, found.length) == entry.tagValue())
                continue;
            // A differing level value must move down to the level's other members while the member
            // keeps its own. With level A=1 and member A=2, A=1 goes to pushDown and A=2 to own.
            if (found.found)
                pushList.append(TagEntry(entry.key, found.value, found.vr, found.length));
            ownList.append(entry);
        }
        // Every tag of the level that the member lacks stops being common.
        const TagMap &levelTags = level->map(origin);
        // Only the level's own map is scanned, not its ancestors.
        for (auto it = levelTags.constBegin(); it != levelTags.constEnd(); ++it) {
            if (!memberKeys.contains(it.key()))
                pushList.append(TagEntry(it.key(), it.value()));
        }
    }
    return own;
}

ObjectTags TagsHierarchy::splitTags(const ObjectTags &memberTags, ObjectTags &pushDown) const
{
    // An empty handle splits into nothing and leaves pushDown untouched.
    if (!m_node)
        return ObjectTags();
    return split(m_node, memberTags, pushDown);
}

ObjectTags TagsHierarchy::splitTagsAgainstParent(const ObjectTags &memberTags, ObjectTags &pushDown) const
{
    // Without a parent nothing is split.
    if (!m_node || !m_node->parent)
        return ObjectTags();
    return split(m_node->parent, memberTags, pushDown);
}

bool TagsHierarchy::tryInt(const TagKey &key, int &out, int origin) const
{
    const TagLookupResult result = find(key, origin);
    // False when the tag is absent or tryVariantToInt rejects it.
    return result.found && tryVariantToInt(result.value, out);
}

TagSequence TagsHierarchy::sequence(const TagKey &key, const TagSequence &defaultValue, int origin) const
{
    const TagLookupResult result = find(key, origin);
    // defaultValue is used for a missing tag and is also handed to toTagSequence.
    return result.found ? toTagSequence(result.value, defaultValue) : defaultValue;
}

QString TagsHierarchy::stringValue(const TagKey &key, const QString &defaultValue, int origin) const
{
    const TagLookupResult result = find(key, origin);
    // A found tag is converted by toText, which is also handed the default.
    return result.found ? toText(result.value, defaultValue) : defaultValue;
}

} // namespace Dicom
} // namespace Tessal
