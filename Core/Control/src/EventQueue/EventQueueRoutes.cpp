/*
 * Exposes event queues over HTTP and WebSocket. Session routes create a queue for a page context,
 * close one, and issue a one-time token. startEventQueues registers the queue manager, the two
 * WebSocket hooks and the local event handler, and stopEventQueues removes them in reverse order.
 * acceptEventQueueWebSocket admits a connection by token or by the requesting session and marks
 * the queue as expecting a socket; attachEventQueueWebSocket wraps the connection and attaches it,
 * which flushes events held since admission.
 */
#include "EventQueue/EventQueueRoutes.h"

#include "Context/ContextManager.h"
#include "Event/LocalEventHandler.h"
#include "EventQueue/EventDelivery.h"
#include "EventQueue/EventQueue.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Http/RequestProcessorServices.h"
#include "Json/JsonNumber.h"
#include "Network/WebSocket/WebSocket.h"
#include "Session/PageContext.h"
#include "Session/Session.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTcpSocket>

namespace Nimbra {
namespace Control {

namespace {

Result postEventQueue(std::shared_ptr<Session> session, HttpRequestController *controller, QByteArray body)
{
    std::shared_ptr<PageContext> pageContext;
    // An empty body or one without a usable pageContext falls back to the session's current page
    // context.
    const Result found = findRequestPageContext(session, body, pageContext);
    if (found.isError())
        return found;
    return createEventQueue(controller, pageContext);
}

// The queue of a "{id}" route when it belongs to the session.
Result findOwnEventQueue(const Session &session, qint64 id, std::shared_ptr<EventQueue> &queue)
{
    // Same checks as checkEventQueueOwner, but the queue is kept for the caller.
    queue = findEventQueue(id);
    if (!queue)
        return Result::notFound("event queue not found");
    if (queue->sessionId() != session.id())
        return Result::forbidden("foreign session event queue");
    return Result();
}

std::shared_ptr<EventQueue> queueOfPath(const QStringList &items)
{
    bool ok = false;
    // Only the first path item is read, as a base-10 id: "12" finds queue 12, while "12a" fails to
    // parse and finds none.
    const qint64 id = items.value(0).toLongLong(&ok, 10);
    return ok ? findEventQueue(id) : nullptr;
}

} // namespace

void registerEventQueueRoutes()
{
    sessionRoute(QStringLiteral("/eventqueue")).add(Http::Post, postEventQueue);
    sessionRoute(QStringLiteral("/eventqueue/{id}")).add(Http::Delete, closeEventQueue);
    sessionRoute(QStringLiteral("/eventqueue/{id}/token")).add(Http::Post, createEventQueueToken);
}

void startEventQueues()
{
    // The manager is registered before the hooks that look queues up through it.
    ContextManager::registerManager(EventQueue::contextTypeName(), EventQueue::manager());
    RequestProcessorServices services = requestProcessorServices();
    services.acceptEventQueueWebSocket = acceptEventQueueWebSocket;
    services.connectEventQueueWebSocket = attachEventQueueWebSocket;
    setRequestProcessorServices(services);
    setLocalEventHandler(deliverLocalEvent);
}

void stopEventQueues()
{
    // The handler and hooks are removed before the manager they reach.
    clearLocalEventHandler();
    RequestProcessorServices services = requestProcessorServices();
    services.acceptEventQueueWebSocket = nullptr;
    services.connectEventQueueWebSocket = nullptr;
    setRequestProcessorServices(services);
    ContextManager::unregisterManager(EventQueue::contextTypeName());
}

Result findRequestPageContext(const std::shared_ptr<Session> &session, const QByteArray &body,
                              std::shared_ptr<PageContext> &pageContext)
{
    qint64 id = -1;
    if (!body.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError)
            return Result::badRequest(QStringLiteral("json parsing error: %1").arg(error.errorString()));
        if (!document.isObject())
            return Result::badRequest("json object expected");
        // When no integer can be read from pageContext, 0 is used, which selects the session's
        // current page context.
        id = jsonInteger<qint64>(document.object().value(QStringLiteral("pageContext")), JsonFraction::Truncate)
                 .value_or(0);
    }
    return findRequestPageContext(session, id, pageContext);
}

Result findRequestPageContext(const std::shared_ptr<Session> &session, qint64 id,
                              std::shared_ptr<PageContext> &pageContext)
{
    const qint64 current = session->pageContextId();
    // Zero or negative ids select the session's own page context.
    if (id <= 0)
        id = current;
    // The session's own page context missing is the server's fault, not the browser's.
    const bool isCurrent = id == current;
    ContextManager *manager = ContextManager::managerFor(PageContext::contextTypeName());
    pageContext = std::dynamic_pointer_cast<PageContext>(manager ? manager->find(id) : nullptr);
    // For example, id 0 with the current page missing gives 500, while an explicit id 42 that is
    // absent gives 400.
    if (!pageContext)
        return isCurrent ? Result::internalError("page context not found") : Result::badRequest("page context not found");
    if (pageContext->ownerId() != session->id()) {
        // A foreign page context is not handed back to the caller.
        pageContext.reset();
        return isCurrent ? Result::internalError("foreign session page context")
                         : Result::forbidden("foreign session page context");
    }
    return Result();
}

Result createEventQueue(HttpRequestController *controller, const std::shared_ptr<PageContext> &pageContext)
{
    const std::shared_ptr<EventQueue> queue = EventQueue::create(pageContext, controller);
    if (!queue)
        return Result::internalError("unable to create event queue");
    return Result::created(QJsonObject{{QStringLiteral("id"), queue->id()}});
}

Result closeEventQueue(std::shared_ptr<Session> session, qint64 id)
{
    std::shared_ptr<EventQueue> queue;
    const Result found = findOwnEventQueue(*session, id, queue);
    if (found.isError())
        return found;
    // The local reference is dropped first so this handler does not keep the queue alive past its
    // release.
    queue.reset();
    // The release result is ignored; the reply is success even if another request released the
    // queue first.
    releaseEventQueue(id);
    return Result();
}

Result createEventQueueToken(std::shared_ptr<Session> session, qint64 id)
{
    std::shared_ptr<EventQueue> queue;
    const Result found = findOwnEventQueue(*session, id, queue);
    if (found.isError())
        return found;
    Result reply = Result::created();
    // The reply body is the bare token text, not JSON.
    reply.body = queue->createToken().toLatin1();
    return reply;
}

bool acceptEventQueueWebSocket(const QStringList &items, HttpRequestParser &request)
{
    const std::shared_ptr<EventQueue> queue = queueOfPath(items);
    if (!queue)
        return false;
    const QUrlQuery query = request.query();
    const QString tokenName = QStringLiteral("token");
    bool admitted = false;
    // When a token item is present only the token decides; the requesting session is not checked
    // even if the token fails.
    if (query.hasQueryItem(tokenName)) {
        admitted = queue->useToken(query.queryItemValue(tokenName, QUrl::FullyDecoded));
    } else {
        std::shared_ptr<Session> session;
        // Without a token, the session found from the request must be the queue's owner.
        admitted = !findRequestSession(request, -1, session).isError() && session
            && session->id() == queue->sessionId();
    }
    if (admitted)
        queue->expectWebSocket();
    return admitted;
}

std::shared_ptr<WebSocket> attachEventQueueWebSocket(const QStringList &items, HttpRequestParser &request)
{
    const std::shared_ptr<EventQueue> queue = queueOfPath(items);
    if (!queue)
        return nullptr;
    // The queue is looked up again by path, so a queue closed since admission yields null and no
    // socket.
    auto webSocket = std::make_shared<WebSocket>(request.socket());
    queue->setWebSocket(webSocket);
    return webSocket;
}

} // namespace Control
} // namespace Nimbra
