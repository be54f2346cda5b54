#pragma once

#include "Dicom/Tags/ObjectTags.h"
#include "Dicom/Tags/TagSequence.h"

#include <QVector>

#include <memory>

namespace Tessal {
namespace Dicom {

// A handle on one level (study, series or object) of the shared tag tree.
// Nodes are never changed once handed out: merges build new nodes and the
// owners swap their handles, so a reader keeps a consistent old tree.
class TagsHierarchy
{
public:
    struct Node
    {
        TagMap dataset;
        TagMap metaHeader;
        std::shared_ptr<const Node> parent;
        const void *owner = nullptr;

        const TagMap &map(int origin) const;
    };

    TagsHierarchy() = default;
    explicit TagsHierarchy(const void *owner)
        : m_owner(owner)
    {
    }

    bool isEmpty() const { return !m_node; }
    bool hasParent() const { return m_node && m_node->parent; }
    bool isParentOf(const TagsHierarchy &other) const;
    const void *owner() const { return m_owner; }
    // The same node held for another owner.
    TagsHierarchy sharedWith(const void *owner) const { return TagsHierarchy(m_node, owner); }
    const std::shared_ptr<const Node> &node() const { return m_node; }

    TagLookupResult find(const TagKey &key, int origin = Dataset) const;
    bool value(const TagKey &key, QVariant &out, int origin = Dataset) const;
    QVector<TagLookupResult> findAll(const QVector<TagKey> &keys, int origin = Dataset) const;

    ObjectTags allTags() const;
    TagList allTags(int origin) const;
    TagList ownTags(int origin) const;
    int tagCount(int origin) const;

    TagLookupResult findForFrame(const TagKey &key, int frame) const;
    bool valueForFrame(const TagKey &key, int frame, QVariant &out) const;
    TagList frameTags(int frame) const;

    TagsHierarchy root() const;
    void setParent(const TagsHierarchy &parent);

    static TagsHierarchy create(const ObjectTags &tags, const TagsHierarchy &parent, const void *owner);
    TagsHierarchy rebased(const TagsHierarchy &parent, const void *owner) const;
    TagsHierarchy withTags(const ObjectTags &tags, const TagsHierarchy &parent, const void *owner) const;
    TagsHierarchy withoutTags(const ObjectTags &tags, const void *owner) const;

    ObjectTags splitTags(const ObjectTags &memberTags, ObjectTags &pushDown) const;
    ObjectTags splitTagsAgainstParent(const ObjectTags &memberTags, ObjectTags &pushDown) const;

    // Typed lookups.
    bool tryInt(const TagKey &key, int &out, int origin = Dataset) const;
    TagSequence sequence(const TagKey &key, const TagSequence &defaultValue = TagSequence(),
                         int origin = Dataset) const;
    QString stringValue(const TagKey &key, const QString &defaultValue = QString(), int origin = Dataset) const;

private:
    TagsHierarchy(std::shared_ptr<const Node> node, const void *owner)
        : m_node(std::move(node))
        , m_owner(owner)
    {
    }

    static ObjectTags split(const std::shared_ptr<const Node> &level, const ObjectTags &memberTags,
                            ObjectTags &pushDown);

    std::shared_ptr<const Node> m_node;
    const void *m_owner = nullptr;
};

// Lists the functional-group macro sequences (newest first) that may carry
// a tag in enhanced multi-frame objects.
QVector<TagKey> functionalGroupMacrosOf(const TagKey &key);

} // namespace Dicom
} // namespace Tessal
