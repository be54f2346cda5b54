/*
 * Builds an HTTP/1.1 GET or POST request and writes it synchronously to a socket that is already
 * connected. The public calls build the head through writeHead and hand their bytes to writeBytes.
 * writeBytes cuts the bytes into pieces of at most pieceSize and calls flushPiece after each one.
 * Before each piece, and while waiting for the socket to drain, it checks the socket's state,
 * unread reply bytes and the controller's cancel flag; any of these stops the write with false.
 * The writer never closes or deletes the socket or the controller.
 */
#include "NodeClient/HttpRequestWriter.h"

#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Log/Log.h"

#include <QTcpSocket>

#include <algorithm>

namespace Nimbra {

namespace {

// Upper bound in bytes for one socket write and for one chunk read from an incoming body. For
// example, a 100000-byte body goes out as 32768, 32768, 32768 and 1696.
constexpr qint64 pieceSize = 32768;
// Bounds each waitForBytesWritten call, so cancellation and early replies are checked at least
// this often while the socket drains.
constexpr int waitStepMs = 100;

} // namespace

HttpRequestWriter::HttpRequestWriter(QTcpSocket *socket, HttpRequestController *controller)
    : m_socket(socket), m_controller(controller)
{
}

QByteArray HttpRequestWriter::requestTarget(const QUrl &url)
{
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    // An empty path would make the request line unreadable for the node.
    if (path.isEmpty())
        path = "/";
    return path + '?' + url.query(QUrl::FullyEncoded).toLatin1();
}

bool HttpRequestWriter::get(const QUrl &url, const QByteArray &headerLines)
{
    return writeHead("GET", url, headerLines);
}

bool HttpRequestWriter::post(const QUrl &url, const QByteArray &headerLines, const QByteArray &body)
{
    QByteArray lines = headerLines;
    // Content-Length is sent only for a non-empty body; writeBytes on an empty array returns true
    // at once.
    if (!body.isEmpty())
        lines += QStringLiteral("Content-Length: %1\r\n").arg(body.size()).toLatin1();
    return writeHead("POST", url, lines) && writeBytes(body);
}

bool HttpRequestWriter::postRequestBody(const QUrl &url, const QByteArray &headerLines, HttpRequestParser &request)
{
    const qint64 length = request.contentLength();
    QByteArray lines = headerLines;
    if (length > 0)
        lines += QStringLiteral("Content-Length: %1\r\n").arg(length).toLatin1();
    if (!writeHead("POST", url, lines))
        return false;
    qint64 written = 0;
    // Reads until the declared length is reached. A failed read or an empty chunk before that
    // point returns false instead of looping forever.
    while (written < length) {
        QByteArray piece;
        if (!request.readBodyChunk(piece, pieceSize) || piece.isEmpty())
            return false;
        if (!writeBytes(piece))
            return false;
        written += piece.size();
    }
    return true;
}

bool HttpRequestWriter::writeHead(const char *method, const QUrl &url, const QByteArray &headerLines)
{
    // The Host header carries only the URL's host, not its port.
    QByteArray head = QStringLiteral("%1 %2 HTTP/1.1\r\nHost: %3\r\n")
                          .arg(QLatin1String(method), QString::fromLatin1(requestTarget(url)),
                               url.host(QUrl::FullyEncoded))
                          .toLatin1();
    head += headerLines;
    head += "\r\n";
    return writeBytes(head);
}

bool HttpRequestWriter::writeBytes(const QByteArray &bytes)
{
    if (!m_socket)
        return false;
    qint64 offset = 0;
    while (offset < bytes.size()) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        // Reply bytes before the request is complete: the node answered early.
        if (m_socket->bytesAvailable() > 0 || HttpRequestController::isCanceled(m_controller))
            return false;
        // A partial write advances offset only by what the socket accepted. For example, 70000
        // bytes go out as 32768, 32768 and 4464.
        const qint64 size = std::min<qint64>(pieceSize, bytes.size() - offset);
        const qint64 written = m_socket->write(bytes.constData() + offset, size);
        if (written <= 0) {
            Tessal::Log::error(QStringLiteral("failed to send http request, error: %1").arg(m_socket->errorString()));
            return false;
        }
        offset += written;
        if (!flushPiece())
            return false;
    }
    return true;
}

bool HttpRequestWriter::flushPiece()
{
    m_socket->flush();
    // Without an event loop nothing else drains the socket's buffer; draining
    // it here keeps at most one piece in memory.
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->bytesAvailable() > 0 || HttpRequestController::isCanceled(m_controller))
            return false;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        // A timed-out wait just loops, so the cancel flag and the connection state are checked
        // again before the next wait.
        m_socket->waitForBytesWritten(waitStepMs);
    }
    return true;
}

} // namespace Nimbra
