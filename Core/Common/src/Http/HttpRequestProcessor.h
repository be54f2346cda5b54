#pragma once

#include "Thread/Thread.h"

class QTcpSocket;

namespace Nimbra {

class HttpRequestParser;
class HttpResponse;

// One connection's thread: reads its requests one after another, lets the
// role answer each and sends the replies; may turn the connection into a
// WebSocket.
class HttpRequestProcessor : public Thread
{
    Q_OBJECT

public:
    HttpRequestProcessor(qint64 connectionNumber, qintptr socketDescriptor, QObject *parent = nullptr);
    ~HttpRequestProcessor() override;

    qint64 connectionNumber() const { return m_connectionNumber; }
    // Only valid on the processor's own thread while run() is active.
    QTcpSocket *socket() const { return m_socket; }

signals:
    void finished(qint64 connectionNumber);

protected:
    void run() override;

    virtual void processRequest(HttpRequestParser &request, HttpResponse &response) = 0;
    virtual bool acceptWebSocket(HttpRequestParser &request);
    virtual void onWebSocketConnected(HttpRequestParser &request);

private:
    void serveConnection();

    qint64 m_connectionNumber = 0;
    qintptr m_socketDescriptor = 0;
    QTcpSocket *m_socket = nullptr;
};

} // namespace Nimbra
