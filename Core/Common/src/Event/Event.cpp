/*
 * Converts events between the Event and AddressedEvent structs and JSON objects with source and
 * content keys. Outgoing envelopes add either a flat dst list or a matrix of rows, each row
 * pairing destination ids with named values. readEvent accepts either form and prefers dst; it
 * regroups matrix rows into one list of named value arrays per destination.
 */
#include "Event/Event.h"

#include "Json/JsonNumber.h"
#include "Json/ValueCodecs.h"

#include <QHash>

#include <algorithm>

namespace Nimbra {

namespace {

const QString sourceKey = QStringLiteral("source");
const QString contentKey = QStringLiteral("content");
const QString dstKey = QStringLiteral("dst");
const QString matrixKey = QStringLiteral("matrix");
const QString nameKey = QStringLiteral("name");
const QString valueKey = QStringLiteral("value");

} // namespace

Event Event::fromJson(const QJsonObject &object)
{
    Event event;
    // A missing source or content reads as an empty object, giving id 0, an empty type and empty
    // content.
    event.source = EventSource::fromJson(object.value(sourceKey).toObject());
    event.content = object.value(contentKey).toObject();
    return event;
}

QJsonObject Event::toJson() const
{
    return toJson(content);
}

QJsonObject Event::toJson(const QJsonObject &otherContent) const
{
    // The content parameter lets callers send other content under the same source.
    return QJsonObject{{sourceKey, source.toJson()}, {contentKey, otherContent}};
}

void addEventMatrixContent(EventMatrixRow &row, const QString &name, const QJsonValue &value)
{
    // The pair is appended, so a repeated name is kept twice.
    row.content.emplace_back(name, value);
}

AddressedEvent readEvent(const QJsonObject &object)
{
    AddressedEvent result;
    result.event = Event::fromJson(object);

    // dst wins: when both keys are present the matrix is ignored and destinationContent stays
    // empty.
    if (object.contains(dstKey)) {
        for (const QJsonValue &id : object.value(dstKey).toArray())
            result.destinations.push_back(jsonInteger<qint64>(id, JsonFraction::Truncate).value_or(0));
        return result;
    }
    if (!object.contains(matrixKey))
        return result;

    // Destination -> name -> values, in the order first met.
    QHash<qint64, int> destinationIndex;
    // Rows {dst [1,2], a=x} and {dst [2], a=y} give destinations [1,2], with a=[x] for destination
    // 1 and a=[x,y] for destination 2.
    for (const QJsonValue &rowValue : object.value(matrixKey).toArray()) {
        const QJsonObject row = rowValue.toObject();
        const QJsonArray items = row.value(contentKey).toArray();
        for (const QJsonValue &idValue : row.value(dstKey).toArray()) {
            const qint64 id = jsonInteger<qint64>(idValue, JsonFraction::Truncate).value_or(0);
            auto found = destinationIndex.constFind(id);
            if (found == destinationIndex.constEnd()) {
                // The stored index is the current size, keeping destinationContent parallel to
                // destinations.
                found = destinationIndex.insert(id, int(result.destinations.size()));
                result.destinations.push_back(id);
                result.destinationContent.emplace_back();
            }
            auto &named = result.destinationContent[size_t(*found)];
            for (const QJsonValue &itemValue : items) {
                const QJsonObject item = itemValue.toObject();
                const QString name = item.value(nameKey).toString();
                auto slot = std::find_if(named.begin(), named.end(),
                                         [&name](const auto &pair) { return pair.first == name; });
                if (slot == named.end())
                    slot = named.insert(named.end(), {name, QJsonArray()});
                slot->second.append(item.value(valueKey));
            }
        }
    }
    return result;
}

QJsonObject eventToJsonWithDst(const std::vector<qint64> &destinations, const Event &event, const QJsonObject &content)
{
    QJsonObject object = event.toJson(content);
    object.insert(dstKey, idsToJson(destinations));
    return object;
}

QJsonObject eventToJsonWithDst(const QSet<qint64> &destinations, const Event &event, const QJsonObject &content)
{
    QJsonObject object = event.toJson(content);
    object.insert(dstKey, idsToJson(destinations));
    return object;
}

QJsonArray eventMatrixToJson(const std::vector<EventMatrixRow> &rows)
{
    QJsonArray matrix;
    for (const EventMatrixRow &row : rows) {
        QJsonArray items;
        // Each pair becomes a name/value object, the form readEvent groups back by name.
        for (const auto &[name, value] : row.content)
            items.append(QJsonObject{{nameKey, name}, {valueKey, value}});
        matrix.append(QJsonObject{{dstKey, idsToJson(row.destinations)}, {contentKey, items}});
    }
    return matrix;
}

QJsonObject eventToJsonWithMatrix(const std::vector<EventMatrixRow> &rows, const Event &event, const QJsonObject &content)
{
    QJsonObject object = event.toJson(content);
    object.insert(matrixKey, eventMatrixToJson(rows));
    return object;
}

} // namespace Nimbra
