/*
 * Reads and writes an event source as an object with id and type; the id is written as a double,
 * and an id jsonInteger cannot read comes back as 0.
 */
#include "Event/EventSource.h"

#include "Json/JsonNumber.h"

namespace Nimbra {

EventSource EventSource::fromJson(const QJsonObject &object)
{
    EventSource source;
    source.type = object.value(QStringLiteral("type")).toString();
    source.id = jsonInteger<qint64>(object.value(QStringLiteral("id")), JsonFraction::Truncate).value_or(0);
    return source;
}

QJsonObject EventSource::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), double(id)}, {QStringLiteral("type"), type}};
}

} // namespace Nimbra
