#pragma once

#include "Http/Result.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace Nimbra {

class HttpRequestController;
class HttpRequestParser;
class WebSocket;

namespace Control {

class EventQueue;
class PageContext;
class Session;

// POST "/eventqueue", DELETE "/eventqueue/{id}", POST "/eventqueue/{id}/token".
void registerEventQueueRoutes();

// The "EventQueue" context manager, after the page context manager; the
// WebSocket admission and the in-process event handler.
void startEventQueues();
// After the session and page context managers have gone.
void stopEventQueues();

// The page context that a POST "/eventqueue" body names ({"pageContext": id},
// or the session's current one), checked to belong to the session.
Result findRequestPageContext(const std::shared_ptr<Session> &session, const QByteArray &body,
                              std::shared_ptr<PageContext> &pageContext);
// The same for an id already read; 0 or less is the session's current one.
Result findRequestPageContext(const std::shared_ptr<Session> &session, qint64 id,
                              std::shared_ptr<PageContext> &pageContext);
Result createEventQueue(HttpRequestController *controller, const std::shared_ptr<PageContext> &pageContext);
Result closeEventQueue(std::shared_ptr<Session> session, qint64 id);
Result createEventQueueToken(std::shared_ptr<Session> session, qint64 id);

// Path items after "eventqueue": admitted by the queue's one-time token, or
// without one by the session that owns the queue.
bool acceptEventQueueWebSocket(const QStringList &items, HttpRequestParser &request);
// The WebSocket over the upgraded socket, attached to the queue; null when
// the queue has gone meanwhile.
std::shared_ptr<WebSocket> attachEventQueueWebSocket(const QStringList &items, HttpRequestParser &request);

} // namespace Control
} // namespace Nimbra
