/*
 * Serves one accepted connection on its own thread: run adopts the socket descriptor,
 * serveConnection reads requests one after another with a single parser, and the subclass answers
 * each in processRequest. An upgrade request that acceptWebSocket allows is answered with the
 * handshake and handed to onWebSocketConnected, which ends the request loop. After the loop the
 * socket is disconnected and destroyed, and finished is emitted with the connection number in
 * every case, including a failed adoption.
 */
#include "Http/HttpRequestProcessor.h"

#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Http/ServedConnection.h"
#include "Log/Log.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <memory>

namespace Nimbra {

namespace {

// Longest wait in milliseconds for the peer to finish a disconnect.
constexpr int disconnectWaitMs = 100;

bool closesConnection(int status)
{
    // After these statuses the connection is closed whatever the response's keep-alive says.
    return status == 401 || status == 403 || status == 413 || status == 502;
}

void logOutcome(qint64 number, const HttpResponse &response, const QElapsedTimer &timer)
{
    // Errors are logged with the response body; successes with the elapsed time in milliseconds to
    // three decimals, so 1234567 ns shows as "1.235".
    if (response.status() >= 400) {
        Tessal::Log::info(QStringLiteral("#%1 request processing error: code=%2, %3")
                              .arg(number).arg(response.status()).arg(QString::fromUtf8(response.body())));
    } else {
        Tessal::Log::info(QStringLiteral("#%1 request processed (%2 msec), code=%3")
                              .arg(number)
                              .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 3)
                              .arg(response.status()));
    }
}

} // namespace

HttpRequestProcessor::HttpRequestProcessor(qint64 connectionNumber, qintptr socketDescriptor, QObject *parent)
    : Thread(parent), m_connectionNumber(connectionNumber), m_socketDescriptor(socketDescriptor)
{
}

HttpRequestProcessor::~HttpRequestProcessor() = default;

bool HttpRequestProcessor::acceptWebSocket(HttpRequestParser &)
{
    return false;
}

void HttpRequestProcessor::onWebSocketConnected(HttpRequestParser &)
{
}

void HttpRequestProcessor::run()
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(m_socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        Tessal::Log::error(QStringLiteral("HttpRequestProcessor: failed to set socket descriptor, error = %1")
                               .arg(int(socket->error())));
        // Emitted even on this failure so the listener removes and deletes the thread.
        emit finished(m_connectionNumber);
        return;
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    Tessal::Log::info(QStringLiteral("new connection #%1 from %2").arg(m_connectionNumber).arg(socket->peerAddress().toString()));

    m_socket = socket.get();
    serveConnection();

    // A graceful disconnect is tried first and given up to disconnectWaitMs to finish before the
    // socket is closed.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(disconnectWaitMs);
    socket->close();
    // m_socket is cleared before the socket is destroyed, so socket() never returns a pointer to a
    // deleted object.
    m_socket = nullptr;
    socket.reset();
    Tessal::Log::info(QStringLiteral("connection #%1 closed").arg(m_connectionNumber));
    emit finished(m_connectionNumber);
}

void HttpRequestProcessor::serveConnection()
{
    // The controller and the ServedConnection scope live for the whole connection, across all of
    // its requests.
    HttpRequestController controller(this);
    const ServedConnection::Scope served(ServedConnection(&controller, m_socket->socketDescriptor()));
    // One parser serves every request on the connection, so bytes read past one request carry over
    // to the next.
    HttpRequestParser request(m_socket, &controller);
    const qint64 number = m_connectionNumber;

    while (!isStopped()) {
        HttpResponse response(number, &request);
        HttpReply failure;
        if (!request.readHead(failure)) {
            // A failed head is answered only if the client is still connected, the thread is not
            // stopping and the client was not idle; when readHead set no error status, a generic
            // 400 is sent.
            if (m_socket->state() == QAbstractSocket::ConnectedState && !isStopped() && !request.idleTimedOut()) {
                Tessal::Log::error(QStringLiteral("#%1 malformed request").arg(number));
                if (failure.status >= 400)
                    response.setReply(failure);
                else
                    response.set(400, QByteArrayLiteral("request parsing error"), Http::plainTextContentTypeLine);
                response.send();
            }
            return;
        }
        response.setHttpVersion(request.versionText());

        if (request.isWebSocketUpgrade()) {
            Tessal::Log::info(QStringLiteral("#%1 new websocket: %2").arg(number).arg(HttpRequestParser::loggableTarget(request.rawTarget())));
            if (acceptWebSocket(request)) {
                request.answerWebSocketHandshake(response);
                // On 101 the connection belongs to the WebSocket and the loop ends; any other
                // status drops through and is sent as an ordinary reply.
                if (response.status() == 101) {
                    if (response.send())
                        onWebSocketConnected(request);
                    return;
                }
                Tessal::Log::info(QStringLiteral("#%1 invalid websocket request: %2").arg(number).arg(QString::fromUtf8(response.body())));
            } else {
                response.set(403, QByteArray(), Http::plainTextContentTypeLine);
                Tessal::Log::info(QStringLiteral("#%1 websocket authentication error").arg(number));
            }
        } else {
            // Checked once, so an outcome is logged only for a request whose start was logged.
            const bool logged = Tessal::Log::enabled(Tessal::Log::Info);
            if (logged) {
                Tessal::Log::info(QStringLiteral("#%1 new request: %2 %3")
                                      .arg(number)
                                      .arg(QString::fromLatin1(request.methodText()), HttpRequestParser::loggableTarget(request.rawTarget())));
            }
            QElapsedTimer timer;
            timer.start();
            processRequest(request, response);
            if (logged)
                logOutcome(number, response, timer);
        }

        // Taken from the status before the send below.
        const bool closeAfter = closesConnection(response.status());
        // processRequest may have sent the response itself; an unsent one is sent here, and a
        // failed send ends the connection.
        if (!response.isSent() && !response.send())
            return;
        // A connection that ends anyway need not wait for a body nobody reads.
        if (closeAfter || !response.keepAlive())
            return;
        // The unread body is skipped so the next readHead starts at the next request's first byte.
        if (request.hasUnreadBody())
            request.skipBody();
    }
}

} // namespace Nimbra
