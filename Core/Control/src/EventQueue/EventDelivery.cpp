/*
 * Turns an event envelope into indented JSON text and writes it to each addressed event queue.
 * handleEvent reads the envelope and checks the source and the destination list. It then builds
 * either one message shared by all queues or, when per-destination content is present, one message
 * per queue with that queue's fields merged in. deliverLocalEvent gives the same result as a
 * boolean.
 */
#include "EventQueue/EventDelivery.h"

#include "Event/Event.h"
#include "EventQueue/EventQueue.h"
#include "Log/Log.h"

#include <QJsonDocument>

namespace Nimbra {
namespace Control {

namespace {

QByteArray eventMessage(const Event &event, const QJsonObject &content)
{
    return QJsonDocument(event.toJson(content)).toJson(QJsonDocument::Indented);
}

void sendToQueue(qint64 id, const QByteArray &message)
{
    const std::shared_ptr<EventQueue> queue = findEventQueue(id);
    // A queue that is gone or closing is only logged; the remaining destinations still get the
    // event.
    if (!queue) {
        Tessal::Log::error(
            QStringLiteral("%1:%2 no such event queue: %3").arg(QLatin1String(__FILE__)).arg(__LINE__).arg(id));
        return;
    }
    queue->send(message);
}

} // namespace

Result handleEvent(const QJsonObject &envelope)
{
    const AddressedEvent addressed = readEvent(envelope);
    const Event &event = addressed.event;
    if (event.source.id <= 0 || event.source.type.isEmpty())
        return Result::badRequest("invalid event source");
    if (addressed.destinations.empty())
        return Result::badRequest("empty event queue list");

    if (addressed.destinationContent.empty()) {
        // Without per-destination content the message is serialized once and reused for every
        // queue.
        const QByteArray message = eventMessage(event, event.content);
        for (qint64 id : addressed.destinations)
            sendToQueue(id, message);
        return Result();
    }
    // destinationContent is indexed in step with destinations, so it needs at least as many
    // entries.
    for (size_t i = 0; i < addressed.destinations.size(); ++i) {
        QJsonObject content = event.content;
        for (const auto &[name, values] : addressed.destinationContent[i])
            content.insert(name, values);
        sendToQueue(addressed.destinations[i], eventMessage(event, content));
    }
    return Result();
}

bool deliverLocalEvent(const QJsonObject &envelope)
{
    return !handleEvent(envelope).isError();
}

} // namespace Control
} // namespace Nimbra
