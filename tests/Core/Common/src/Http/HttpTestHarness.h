#pragma once

#include "LoopbackListener.h"
#include "TestSupport.h"

#include "Http/HttpRequestListener.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpRequestProcessor.h"
#include "Http/HttpResponse.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace HttpTest {

using Handler = TestSupport::LoopbackHandler;
using Processor = TestSupport::LoopbackProcessor;
using Listener = TestSupport::LoopbackListener;

struct Reply
{
    int status = 0;
    QByteArray head; // status line and header lines, without the empty line
    QByteArray body;
    bool complete = false;

    bool hasHeader(const QByteArray &line) const { return head.contains("\r\n" + line + "\r\n"); }
};

// Reads one reply whose body length is given by Content-Length (the body is
// expected to be absent for HEAD requests).
inline Reply readReply(QTcpSocket &socket, QByteArray &pending, bool headRequest = false, int timeoutMs = 10000)
{
    Reply reply;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const int end = pending.indexOf("\r\n\r\n");
        if (end >= 0) {
            reply.head = pending.left(end + 2);
            qint64 length = 0;
            for (const QByteArray &line : reply.head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (headRequest)
                length = 0;
            if (pending.size() >= end + 4 + length) {
                reply.body = pending.mid(end + 4, int(length));
                pending.remove(0, end + 4 + int(length));
                reply.status = reply.head.mid(9, 3).toInt();
                reply.complete = true;
                return reply;
            }
        }
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50)
            && socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        pending += socket.readAll();
    }
    return reply;
}

// True when the server closes the connection within the time.
inline bool waitForClose(QTcpSocket &socket, QByteArray *rest = nullptr, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        socket.waitForReadyRead(50);
        const QByteArray bytes = socket.readAll();
        if (rest)
            *rest += bytes;
    }
    return socket.state() == QAbstractSocket::UnconnectedState;
}

// A connected client and the listener serving it.
struct Connection
{
    explicit Connection(Handler handler) : listener(std::move(handler))
    {
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        client.waitForConnected(5000);
        listener.accept();
    }

    void send(const QByteArray &bytes)
    {
        client.write(bytes);
        client.waitForBytesWritten(5000);
    }

    Reply reply(bool headRequest = false) { return readReply(client, pending, headRequest); }

    Listener listener;
    QTcpSocket client;
    QByteArray pending;
};

// Both ends of one loopback connection, for driving a parser directly.
using SocketPair = TestSupport::LoopbackConnection;

} // namespace HttpTest
