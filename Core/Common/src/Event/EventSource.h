#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra {

// The context that sends an event: its id and its kind word.
struct EventSource
{
    qint64 id = 0;
    QString type;

    static EventSource fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

} // namespace Nimbra
