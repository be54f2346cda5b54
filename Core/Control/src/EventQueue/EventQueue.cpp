/*
 * Keeps one browser page's event channel: a queue context under a page context, registered on that
 * page's storage nodes, with the WebSocket that carries its events. create gives the queue a
 * process-wide id, registers it on each storage node and only then publishes it in the manager;
 * the destructor unregisters it from the nodes unless it was closed. Between expectWebSocket and
 * setWebSocket, send holds events up to a byte cap and setWebSocket flushes them in order;
 * otherwise send writes straight to the socket or drops. One mutex guards the socket, token,
 * refusal flag and hold buffer.
 */
#include "EventQueue/EventQueue.h"

#include "Context/ContextManager.h"
#include "Log/Log.h"
#include "Network/WebSocket/WebSocket.h"
#include "Node/NodeRequests.h"
#include "Session/PageContext.h"
#include "Session/SecretCompare.h"
#include "Session/Session.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>
#include <QtEndian>

#include <atomic>

namespace Nimbra {
namespace Control {

namespace {

// Mixed into every token hash; any fixed value serves.
constexpr char tokenSalt[8] = {'e', 'v', 'Q', '7', 'k', '2', 'x', 'R'};

// Ids start at 1; the atomic counter keeps concurrent creates from getting the same id.
qint64 nextEventQueueId()
{
    static std::atomic<qint64> counter{1};
    return counter.fetch_add(1);
}

// Fixed byte order makes the hash input the same on any host endianness.
void addLittleEndian(QCryptographicHash &hash, qint64 value)
{
    uchar bytes[8];
    qToLittleEndian<qint64>(value, bytes);
    hash.addData(reinterpret_cast<const char *>(bytes), 8);
}

// The id and session parameters shared by the add and remove node requests; add also passes the
// page context.
QUrlQuery registrationQuery(qint64 queue, qint64 session)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(queue));
    query.addQueryItem(QStringLiteral("session"), QString::number(session));
    return query;
}

} // namespace

EventQueue::EventQueue(qint64 id, const std::shared_ptr<PageContext> &pageContext)
    : Context(id, pageContext)
{
}

EventQueue::~EventQueue()
{
    // A queue closed with its page context leaves the node-side cleanup to
    // the page context's own mirrors.
    if (!isClosed())
        removeFromStorageNodes();
    // The attached socket is asked to close along with the queue.
    if (m_webSocket)
        m_webSocket->requestClose();
    if (m_dropped > 0)
        Tessal::Log::warning(QStringLiteral("event queue #%1 ended, %2 events were dropped").arg(id()).arg(m_dropped));
}

std::unique_ptr<ContextManager> EventQueue::manager()
{
    return ContextManager::create(contextTypeName(), PageContext::contextTypeName());
}

std::shared_ptr<EventQueue> EventQueue::create(const std::shared_ptr<PageContext> &pageContext,
                                               HttpRequestController *controller)
{
    // Registration on the nodes comes before publishing, so the queue cannot be found until every
    // node knows it.
    auto queue = std::make_shared<EventQueue>(nextEventQueueId(), pageContext);
    if (!queue->addToStorageNodes(*pageContext, controller))
        return nullptr;
    ContextManager *manager = ContextManager::managerFor(contextTypeName());
    // A missing manager or a refused add yields null.
    if (!manager || !manager->add(queue))
        return nullptr;
    return queue;
}

bool EventQueue::addToStorageNodes(const PageContext &pageContext, HttpRequestController *controller)
{
    // Stops at the first node answering with status 400 or above; nodes registered before it stay
    // in m_storageNodes.
    for (const NodePageContext &binding : pageContext.storagePageContexts()) {
        QUrlQuery query = registrationQuery(id(), binding.session);
        query.addQueryItem(QStringLiteral("pageContext"), QString::number(binding.pageContext));
        QByteArray body;
        QByteArray headers;
        const int status = storageNodeRequest(quint32(binding.node), QStringLiteral("/eventQueue/add"), query,
                                              QByteArray(), body, headers, controller);
        if (status >= 400) {
            Tessal::Log::error(QStringLiteral("failed to add storage node %1 event queue, code=%2(%3)")
                                   .arg(binding.node)
                                   .arg(status)
                                   .arg(QString::fromUtf8(body)));
            return false;
        }
        // Keyed by node, so if one node appears twice its last session wins.
        m_storageNodes.insert(binding.node, StorageNodeRegistration{binding.node, binding.session, id()});
    }
    return true;
}

void EventQueue::removeFromStorageNodes()
{
    // No request controller is passed and the reply status is ignored, so one failing node does
    // not stop the rest.
    for (const StorageNodeRegistration &registration : qAsConst(m_storageNodes)) {
        Tessal::Log::debug(
            QStringLiteral("closing storage node %1 event queue #%2").arg(registration.node).arg(registration.queue));
        QByteArray body;
        QByteArray headers;
        storageNodeRequest(quint32(registration.node), QStringLiteral("/eventQueue/remove"),
                           registrationQuery(registration.queue, registration.session), QByteArray(), body, headers,
                           nullptr);
    }
}

bool EventQueue::send(const QByteArray &message)
{
    std::shared_ptr<WebSocket> webSocket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        webSocket = m_webSocket;
        // While a socket is expected but not attached the message is held. The whole hold buffer
        // is capped at WebSocket::maxQueuedBytes: with 10 bytes held and a cap of 16, a 7-byte
        // message makes 17, so it is dropped and counted.
        if (!webSocket && m_expectingWebSocket) {
            if (m_heldBytes + message.size() > WebSocket::maxQueuedBytes) {
                ++m_dropped;
                return false;
            }
            m_held.append(message);
            m_heldBytes += message.size();
            return true;
        }
    }
    // With no socket attached or expected, the event is lost without being counted in m_dropped.
    if (!webSocket) {
        Tessal::Log::debug(QStringLiteral("%1:%2 no websocket for event queue #%3")
                               .arg(QLatin1String(__FILE__))
                               .arg(__LINE__)
                               .arg(id()));
        return false;
    }
    // The lock is not held during the socket call.
    const bool sent = webSocket->send(message);
    std::lock_guard<std::mutex> lock(m_mutex);
    // If the socket was replaced meanwhile, this result belongs to the old socket and must not
    // change the refusal state of the new one.
    if (webSocket != m_webSocket)
        return sent;
    if (sent) {
        // A success clears the flag so the next refusal is logged again.
        m_refusing = false;
        return true;
    }
    ++m_dropped;
    if (!m_refusing) {
        m_refusing = true;
        // One line, not one per event: a page that stopped reading would
        // otherwise flood the log until its user logs out.
        const QString state = webSocket->isOpen() ? QStringLiteral("is not read") : QStringLiteral("lost its connection");
        Tessal::Log::error(QStringLiteral("event queue #%1 %2, its events are dropped").arg(id()).arg(state));
    }
    return false;
}

void EventQueue::setWebSocket(const std::shared_ptr<WebSocket> &webSocket)
{
    std::shared_ptr<WebSocket> replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    // replaced is declared before the lock, so the old socket's reference is dropped only after
    // the mutex is released.
    replaced.swap(m_webSocket);
    m_webSocket = webSocket;
    m_refusing = false;
    m_expectingWebSocket = false;
    // Sending only queues on the socket, so holding the lock keeps the held
    // events ahead of any sent from now on.
    for (const QByteArray &message : qAsConst(m_held)) {
        // With a null socket every held event is counted as dropped.
        if (!webSocket || !webSocket->send(message))
            ++m_dropped;
    }
    m_held.clear();
    m_heldBytes = 0;
}

void EventQueue::expectWebSocket()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expectingWebSocket = true;
}

QString EventQueue::createToken()
{
    // SHA-256 over the fixed salt, current time, a 64-bit system random value, queue id, session
    // id and a random UUID; the 32-byte digest becomes 43 base64url characters without padding.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(tokenSalt, sizeof tokenSalt);
    addLittleEndian(hash, QDateTime::currentMSecsSinceEpoch());
    addLittleEndian(hash, qint64(QRandomGenerator::system()->generate64()));
    addLittleEndian(hash, id());
    addLittleEndian(hash, sessionId());
    hash.addData(QUuid::createUuid().toRfc4122());
    const QByteArray token =
        hash.result().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_token = token;
    return QString::fromLatin1(token);
}

bool EventQueue::useToken(const QString &token)
{
    const QByteArray presented = token.toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no token outstanding every input is refused; a match clears the stored token, so each
    // token admits once.
    if (m_token.isEmpty() || !equalInConstantTime(m_token, presented))
        return false;
    m_token.clear();
    return true;
}

std::shared_ptr<EventQueue> toEventQueue(const std::shared_ptr<Context> &context)
{
    // Null for a null context or one of another type.
    return std::dynamic_pointer_cast<EventQueue>(context);
}

std::shared_ptr<EventQueue> findEventQueue(qint64 id)
{
    ContextManager *manager = ContextManager::managerFor(EventQueue::contextTypeName());
    if (!manager)
        return nullptr;
    std::shared_ptr<EventQueue> queue = toEventQueue(manager->find(id));
    // A queue still held by the manager but already closed counts as absent.
    if (!queue || queue->isClosed())
        return nullptr;
    return queue;
}

bool releaseEventQueue(qint64 id)
{
    ContextManager *manager = ContextManager::managerFor(EventQueue::contextTypeName());
    // False when no manager is registered or it refuses the id.
    return manager && manager->release(id);
}

Result checkEventQueueOwner(qint64 id, const Session &session)
{
    const std::shared_ptr<EventQueue> queue = findEventQueue(id);
    if (!queue)
        return Result::notFound("event queue not found");
    // Ownership is decided by the session id recorded in the queue's context.
    if (queue->sessionId() != session.id())
        return Result::forbidden("event queue from other session");
    return Result();
}

} // namespace Control
} // namespace Nimbra
