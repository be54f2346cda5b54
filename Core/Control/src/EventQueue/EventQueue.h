#pragma once

#include "Context/Context.h"
#include "Http/Result.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace Nimbra {

class ContextManager;
class HttpRequestController;
class WebSocket;

namespace Control {

class PageContext;
class Session;

// The control end of one browser page's event channel: events addressed to
// it go straight out over the attached WebSocket; nothing is kept while none
// is attached. The storage nodes of its page context know it by id.
class EventQueue : public Context
{
public:
    struct StorageNodeRegistration
    {
        int node = -1;
        qint64 session = -1;
        qint64 queue = -1;
    };

    EventQueue(qint64 id, const std::shared_ptr<PageContext> &pageContext);
    ~EventQueue() override;

    static QString contextTypeName() { return QStringLiteral("EventQueue"); }
    static std::unique_ptr<ContextManager> manager();

    // Registered on the page context's storage nodes and published; null
    // when a node refuses or the page context has gone meanwhile.
    static std::shared_ptr<EventQueue> create(const std::shared_ptr<PageContext> &pageContext,
                                              HttpRequestController *controller);

    bool addToStorageNodes(const PageContext &pageContext, HttpRequestController *controller);
    void removeFromStorageNodes();

    // False when no WebSocket is attached or it takes no more messages. The
    // first refusal is logged; later ones are counted, and the count is
    // logged when the queue ends.
    bool send(const QByteArray &message);
    // The replaced socket stays open but gets nothing more. Events held
    // since the connection was admitted go out first.
    void setWebSocket(const std::shared_ptr<WebSocket> &webSocket);
    // A connection was admitted: the client may act on its handshake before
    // the socket is attached, so events are held until then, not dropped.
    void expectWebSocket();

    // A new one-time token; an unused earlier one is void from now on.
    QString createToken();
    // Consumes the token when it matches.
    bool useToken(const QString &token);

private:
    std::mutex m_mutex;
    std::shared_ptr<WebSocket> m_webSocket;
    QByteArray m_token;
    // The attached socket refused an event and has taken none since.
    bool m_refusing = false;
    bool m_expectingWebSocket = false;
    QByteArrayList m_held;
    qint64 m_heldBytes = 0;
    qint64 m_dropped = 0;
    // Written while the queue is created, read by the destructor.
    QHash<int, StorageNodeRegistration> m_storageNodes;
};

std::shared_ptr<EventQueue> toEventQueue(const std::shared_ptr<Context> &context);
// Null when absent, of another kind or being destroyed.
std::shared_ptr<EventQueue> findEventQueue(qint64 id);
bool releaseEventQueue(qint64 id);
// 404 "event queue not found", 403 "event queue from other session", or success.
Result checkEventQueueOwner(qint64 id, const Session &session);

} // namespace Control
} // namespace Nimbra
