#include "Event/EventSource.h"

#include "Event/JsonNumbers.h"

namespace Nimbra {

EventSource EventSource::fromJson(const QJsonObject &object)
{
    EventSource source;
    source.type = object.value(QStringLiteral("type")).toString();
    source.id = truncatedJsonInteger(object.value(QStringLiteral("id")));
    return source;
}

QJsonObject EventSource::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), double(id)}, {QStringLiteral("type"), type}};
}

} // namespace Nimbra
