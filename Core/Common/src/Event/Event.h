#pragma once

#include "Event/EventSource.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QSet>
#include <QString>

#include <vector>

namespace Nimbra {

// What a storage context reports to the event queues of the pages that
// follow it.
struct Event
{
    EventSource source;
    QJsonObject content;

    static Event fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QJsonObject toJson(const QJsonObject &content) const;
};

using EventValues = std::vector<QPair<QString, QJsonValue>>;

// Gives its destinations named values that differ from one destination to
// the next; the receiver merges them into each destination's content.
struct EventMatrixRow
{
    std::vector<qint64> destinations;
    EventValues content;
};

void addEventMatrixContent(EventMatrixRow &row, const QString &name, const QJsonValue &value);

// An event as it arrives, with its destinations and, for the matrix form,
// the values of each destination (parallel to the destinations): one array
// of values per name.
struct AddressedEvent
{
    Event event;
    std::vector<qint64> destinations;
    std::vector<std::vector<QPair<QString, QJsonArray>>> destinationContent;
};

AddressedEvent readEvent(const QJsonObject &object);

QJsonObject eventToJsonWithDst(const std::vector<qint64> &destinations, const Event &event, const QJsonObject &content);
QJsonObject eventToJsonWithDst(const QSet<qint64> &destinations, const Event &event, const QJsonObject &content);
QJsonObject eventToJsonWithMatrix(const std::vector<EventMatrixRow> &rows, const Event &event, const QJsonObject &content);
QJsonArray eventMatrixToJson(const std::vector<EventMatrixRow> &rows);

} // namespace Nimbra
