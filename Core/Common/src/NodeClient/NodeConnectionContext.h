#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>

namespace Nimbra {

class HttpRequestController;
class NodeConnectionPool;

// One request to a node over a pooled connection, on behalf of a request
// controller that can cancel it.
class NodeConnectionContext : public QObject
{
    Q_OBJECT

public:
    explicit NodeConnectionContext(HttpRequestController *controller, QObject *parent = nullptr);
    ~NodeConnectionContext() override;

    HttpRequestController *controller() const { return m_controller; }
    static HttpRequestController *controller(const NodeConnectionContext *context);

    void cancel();
    bool isCanceled() const;

    // The reply's status; 0 when no connection could be made, -1 when
    // canceled, 500 when the exchange failed. Header lines are handed out
    // for replies below 400 only. A POST is sent when the body is not empty.
    int request(NodeConnectionPool &pool, const QUrl &url, const QByteArray &headerLines, const QByteArray &body,
                QByteArray &replyBody, QByteArray &replyHeaderLines);
    int send(NodeConnectionPool &pool, const QUrl &url, const QByteArray &headerLines, const QByteArray &body,
             QByteArray &replyBody);

private:
    HttpRequestController *m_controller = nullptr;
};

} // namespace Nimbra
