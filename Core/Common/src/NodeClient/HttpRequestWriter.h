#pragma once

#include <QByteArray>
#include <QUrl>

class QTcpSocket;

namespace Nimbra {

class HttpRequestController;
class HttpRequestParser;

// Writes one HTTP/1.1 request on a connected socket, blocking, in pieces so
// that a cancellation or an early reply of the node stops the write.
// Extra header lines are complete lines, each ended by CR LF.
class HttpRequestWriter
{
public:
    HttpRequestWriter(QTcpSocket *socket, HttpRequestController *controller);

    bool get(const QUrl &url, const QByteArray &headerLines);
    bool post(const QUrl &url, const QByteArray &headerLines, const QByteArray &body);
    // Streams the body of an incoming request as the body of this one.
    bool postRequestBody(const QUrl &url, const QByteArray &headerLines, HttpRequestParser &request);

    static QByteArray requestTarget(const QUrl &url);

private:
    bool writeHead(const char *method, const QUrl &url, const QByteArray &headerLines);
    bool writeBytes(const QByteArray &bytes);
    bool flushPiece();

    QTcpSocket *m_socket = nullptr;
    HttpRequestController *m_controller = nullptr;
};

} // namespace Nimbra
