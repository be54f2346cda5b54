/*
 * Groups render tables for display by type and required tags. matches accepts a table only when
 * the types are equal and the table carries every required tag, so a group with no tags takes
 * every table of its type. A group is stored either as JSON, which keeps its name, type, origin
 * and tags, or as an XML element with name and origin attributes and one require child per tag,
 * which carries no type. readXml resets the group first, so after reading XML its type is the
 * default-constructed Absolute.
 */
#include "Imaging/RenderTable/RenderTableGroup.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QJsonArray>
#include <QXmlStreamWriter>

namespace Tessal {

RenderTableGroup::RenderTableGroup(const QString &name, const QStringList &requiredTags)
    : m_name(name)
    , m_requiredTags(requiredTags)
{
}

RenderTableGroup RenderTableGroup::builtin()
{
    // Type window-level with no required tags, so every window-level table matches, the builtin
    // tables among them.
    RenderTableGroup group(QCoreApplication::translate("RenderTableGroup", "WL"), {});
    group.m_origin = RenderTable::Origin::Builtin;
    group.m_type = RenderTable::Type::WindowLevel;
    return group;
}

bool RenderTableGroup::matches(const RenderTable &table) const
{
    if (m_type != table.type())
        return false;
    for (const QString &tag : m_requiredTags) {
        if (!table.hasTag(tag))
            return false;
    }
    return true;
}

bool RenderTableGroup::operator==(const RenderTableGroup &o) const
{
    return m_name == o.m_name && m_origin == o.m_origin && m_requiredTags == o.m_requiredTags && m_type == o.m_type;
}

QJsonObject RenderTableGroup::toJson() const
{
    return {{"name", m_name},
            {"type", RenderTable::typeToJson(m_type)},
            {"origin", RenderTable::originToJson(m_origin)},
            {"tags", QJsonArray::fromStringList(m_requiredTags)}};
}

RenderTableGroup RenderTableGroup::fromJson(const QJsonObject &object)
{
    // Unknown type words read as Absolute and unknown origins as Default; a missing tags array
    // leaves the list empty.
    RenderTableGroup group;
    group.m_name = object.value(QLatin1String("name")).toString();
    group.m_type = RenderTable::typeFromJson(object.value(QLatin1String("type")));
    group.m_origin = RenderTable::originFromJson(object.value(QLatin1String("origin")));
    for (const QJsonValue &tag : object.value(QLatin1String("tags")).toArray())
        group.m_requiredTags.append(tag.toString());
    return group;
}

bool RenderTableGroup::readXml(const QDomElement &element)
{
    *this = RenderTableGroup();
    m_name = element.attribute(QStringLiteral("name"));
    // Any value other than "default", in any case, reads as Custom. writeXml writes every origin
    // other than Default as "custom", so a Builtin origin comes back as Custom.
    m_origin = element.attribute(QStringLiteral("origin")).compare(QLatin1String("default"), Qt::CaseInsensitive) == 0
        ? RenderTable::Origin::Default
        : RenderTable::Origin::Custom;
    for (QDomElement child = element.firstChildElement(QStringLiteral("require")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("require")))
        m_requiredTags.append(child.text());
    // The group keeps whatever was read even when this returns false.
    return !m_name.isEmpty() && !m_requiredTags.isEmpty();
}

void RenderTableGroup::writeXml(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("group"));
    writer.writeAttribute(QStringLiteral("name"), m_name);
    writer.writeAttribute(QStringLiteral("origin"), m_origin == RenderTable::Origin::Default ? QStringLiteral("default")
                                                                                            : QStringLiteral("custom"));
    for (const QString &tag : m_requiredTags)
        writer.writeTextElement(QStringLiteral("require"), tag);
    writer.writeEndElement();
}

} // namespace Tessal
