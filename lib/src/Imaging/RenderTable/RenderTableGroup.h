#pragma once

#include "Imaging/RenderTable/RenderTable.h"

namespace Tessal {

// Collects the tables of one type that carry every required tag.
class RenderTableGroup
{
public:
    RenderTableGroup() = default;
    // Origin Default, type Absolute.
    RenderTableGroup(const QString &name, const QStringList &requiredTags);

    // "WL": no required tags, every window-level table.
    static RenderTableGroup builtin();

    const QString &name() const { return m_name; }
    const QStringList &requiredTags() const { return m_requiredTags; }
    RenderTable::Origin origin() const { return m_origin; }
    RenderTable::Type type() const { return m_type; }
    void setName(const QString &name) { m_name = name; }
    void setRequiredTags(const QStringList &tags) { m_requiredTags = tags; }
    void setOrigin(RenderTable::Origin origin) { m_origin = origin; }
    void setType(RenderTable::Type type) { m_type = type; }

    bool matches(const RenderTable &table) const;
    bool operator==(const RenderTableGroup &other) const;
    bool operator!=(const RenderTableGroup &other) const { return !(*this == other); }

    QJsonObject toJson() const;
    static RenderTableGroup fromJson(const QJsonObject &object);

    // True when the element named the group and at least one required tag.
    bool readXml(const QDomElement &element);
    void writeXml(QXmlStreamWriter &writer) const;

private:
    QString m_name;
    QStringList m_requiredTags;
    RenderTable::Origin m_origin = RenderTable::Origin::Default;
    RenderTable::Type m_type = RenderTable::Type::Absolute;
};

} // namespace Tessal
