/*
 * Builds one HTTP reply, made of a status, header lines and a body held in memory or read from a
 * device, and writes it to the request's TCP socket. Setters such as set, setResult and setReply
 * fill the shared status, body and header fields. send then builds the header block, may reserve
 * bandwidth, pushes head and body out through writeBytes and sendDirect, and drains Qt's buffer.
 * beginStream is the other path: it sends a header block with no Content-Length, after which
 * callers write pieces until the connection ends. Every write feeds countWritten, which marks the
 * reply sent once the announced total has gone out.
 */
#include "Http/HttpResponse.h"

#include "Http/BandwidthLimiter.h"
#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpTypes.h"
#include "Http/Result.h"
#include "Log/Log.h"

#include <QIODevice>
#include <QTcpSocket>

#include <algorithm>

#include <sys/socket.h>
#include <sys/uio.h>

namespace Nimbra {

namespace {

// Body devices are read and written in pieces of this many bytes, so a large file is never held
// whole in memory.
constexpr qint64 devicePieceSize = 65536;
constexpr int partialWriteWaitMs = 10;
constexpr int bytesWrittenWaitMs = 30000;
constexpr int drainWaitMs = 100;
// Upper bound, 1 MiB, on what Qt's socket buffer may hold before writeBytes waits for it to empty.
constexpr qint64 maxBufferedBytes = 1024 * 1024;

// Gives the lower-cased, trimmed name before the first colon of a header line, or an empty name
// when the line has no colon.
QByteArray headerName(const QByteArray &line)
{
    const int colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon).trimmed().toLower();
}

} // namespace

// The socket is taken from the request once. With a null request, socket and request stay null,
// and writing non-empty data then fails.
HttpResponse::HttpResponse(qint64 connectionNumber, HttpRequestParser *request)
    : m_socket(request ? request->socket() : nullptr), m_connectionNumber(connectionNumber), m_request(request)
{
}

// Status and body are replaced, but header lines are appended to those already added, so calling
// set twice keeps both sets of headers.
void HttpResponse::set(int status, const QByteArray &body, const QByteArray &headerLines)
{
    m_status = status;
    m_body = body;
    m_headerLines += headerLines;
}

void HttpResponse::setText(int status, const QString &body, const QByteArray &headerLines)
{
    set(status, body.toUtf8(), headerLines);
}

void HttpResponse::setJsonBody(int status, const QByteArray &body)
{
    set(status, body, Http::jsonContentTypeLine);
}

void HttpResponse::setBadRequest(const char *text)
{
    set(400, QByteArray(text), Http::plainTextContentTypeLine);
}

void HttpResponse::addHeaders(const QByteArray &lines)
{
    m_headerLines += lines;
}

// Rebuilds the header text line by line and drops each line whose name matches case-insensitively.
// A last line without CRLF is treated as a line too. Example: removing "content-type" from
// "Content-Type: a\r\nX: b\r\n" leaves "X: b\r\n".
void HttpResponse::removeHeader(const QByteArray &name)
{
    const QByteArray wanted = name.trimmed().toLower();
    QByteArray kept;
    int start = 0;
    while (start < m_headerLines.size()) {
        int end = m_headerLines.indexOf("\r\n", start);
        end = end < 0 ? m_headerLines.size() : end + 2;
        const QByteArray line = m_headerLines.mid(start, end - start);
        if (headerName(line) != wanted)
            kept += line;
        start = end;
    }
    m_headerLines = kept;
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    // Removing first makes the header appear exactly once, with the new value at the end of the
    // lines.
    removeHeader(name);
    m_headerLines += name + ": " + value + "\r\n";
}

// The status comes from the result's kind. The content type line and body are touched only when
// the result has a body, so an empty result keeps a body set earlier.
void HttpResponse::setResult(const Result &result)
{
    m_status = result.httpStatus();
    if (!result.body.isEmpty()) {
        m_headerLines += result.contentTypeHeader();
        m_body = result.body;
    }
    if (!result.rangeUnit.isEmpty())
        m_headerLines += result.contentRangeHeader();
    if (!result.pragma.isEmpty())
        m_headerLines += "Pragma: " + result.pragma + "\r\n";
    // Clearing keep-alive along with sending the header keeps the connection from being reused
    // after this reply.
    if (result.closeConnection()) {
        m_keepAlive = false;
        m_headerLines += "Connection: close\r\n";
    }
}

void HttpResponse::setReply(const HttpReply &reply)
{
    m_status = reply.status;
    m_body = reply.body;
    m_headerLines += reply.headers;
    // This is an exact, case-sensitive substring test; any other spelling of the header leaves
    // keep-alive on.
    if (reply.headers.contains("Connection: close"))
        m_keepAlive = false;
}

// The length is announced as Content-Length and is also how many bytes send reads from the device.
// A length of -1 falls back to the in-memory body's size.
void HttpResponse::setBodyDevice(const QSharedPointer<QIODevice> &device, qint64 length)
{
    m_bodyDevice = device;
    m_bodyDeviceLength = length;
}

void HttpResponse::setSendBufferSize(qint64 bytes)
{
    if (m_socket)
        m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, bytes);
}

HttpRequestController *HttpResponse::controller() const
{
    return m_request ? m_request->controller() : nullptr;
}

bool HttpResponse::isCanceled() const
{
    return HttpRequestController::isCanceled(controller());
}

bool HttpResponse::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool HttpResponse::isHeadRequest() const
{
    return m_request && m_request->method() == Http::Head;
}

// Example: a 200 reply with an 11-byte body and no set version gives "HTTP/1.1 200
// OK\r\nContent-Length: 11\r\n", then the added header lines and a blank line. With -2 the length
// line is left out and the version defaults to HTTP/1.0.
QByteArray HttpResponse::headerBlock(qint64 length)
{
    QByteArray version = m_version;
    if (version.isEmpty())
        version = length == -2 ? QByteArrayLiteral("HTTP/1.0") : QByteArrayLiteral("HTTP/1.1");
    QByteArray block = version + ' ' + Http::statusText(m_status) + "\r\n";
    if (length == -2) {
        block += m_headerLines;
        block += "\r\n";
        return block;
    }
    if (length < 0)
        length = m_bodyDeviceLength >= 0 ? m_bodyDeviceLength : m_body.size();
    block += "Content-Length: " + QByteArray::number(length) + "\r\n";
    block += m_headerLines;
    block += "\r\n";
    // A HEAD reply announces the body's length but carries no body.
    m_remainingBytes = block.size() + (isHeadRequest() ? 0 : length);
    return block;
}

bool HttpResponse::sendHeaderBlock(qint64 length)
{
    return write(headerBlock(length));
}

// Closing the connection is the only end marker for such a body, so keep-alive is turned off. The
// reply is flagged sent at once because no total is known for countWritten to reach.
bool HttpResponse::beginStream()
{
    m_version = QByteArrayLiteral("HTTP/1.0");
    m_keepAlive = false;
    m_sent = true;
    return sendHeaderBlock(-2);
}

bool HttpResponse::write(const QByteArray &bytes)
{
    return writeBytes(bytes.constData(), bytes.size());
}

// The countdown runs only when headerBlock has set a total; otherwise, as on a stream, only
// m_bytesWritten grows.
void HttpResponse::countWritten(qint64 bytes)
{
    m_bytesWritten += bytes;
    if (m_remainingBytes > 0) {
        m_remainingBytes -= bytes;
        if (m_remainingBytes <= 0)
            m_sent = true;
    }
}

// While the socket object holds no bytes, the parts go straight to the
// descriptor in one system call, without Qt's copy and signals; what the
// system does not take at once goes through Qt, which also reports a broken
// connection.
qint64 HttpResponse::sendDirect(const char *first, qint64 firstLength, const char *second, qint64 secondLength)
{
    // Bytes still queued in Qt must leave first, or the direct write would overtake them and
    // reorder the stream.
    if (!isConnected() || isCanceled() || m_socket->bytesToWrite() > 0)
        return 0;
    iovec parts[2] = {{const_cast<char *>(first), size_t(firstLength)}, {const_cast<char *>(second), size_t(secondLength)}};
    msghdr message{};
    message.msg_iov = parts;
    // With no second part, a single buffer is sent.
    message.msg_iovlen = secondLength > 0 ? 2 : 1;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT returns at once with
    // what the kernel buffer can take, which may be a partial count.
    const ssize_t sent = ::sendmsg(int(m_socket->socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Errors, including a full kernel buffer, count as nothing sent; the caller then writes
    // everything through Qt.
    if (sent <= 0)
        return 0;
    countWritten(sent);
    return qint64(sent);
}

bool HttpResponse::writeBytes(const char *data, qint64 length)
{
    // Empty or negative lengths succeed without touching the socket.
    if (length < 1)
        return true;
    qint64 offset = m_socket ? sendDirect(data, length, nullptr, 0) : 0;
    // The loop also ends on disconnect or cancel; the shortfall then makes the return value false.
    while (offset < length && m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !isCanceled()) {
        const qint64 written = m_socket->write(data + offset, length - offset);
        if (written < 0)
            return false;
        m_socket->flush();
        if (written < length - offset) {
            Tessal::Log::debug(QStringLiteral("#%1 %2 bytes written instead of %3")
                                   .arg(m_connectionNumber).arg(written).arg(length - offset));
        }
        countWritten(written);
        offset += written;
        // The socket buffers whatever it is given; keep at most a bounded
        // amount in memory so streamed files are not loaded whole.
        while (m_socket->bytesToWrite() > maxBufferedBytes && isConnected() && !isCanceled())
            m_socket->waitForBytesWritten(partialWriteWaitMs);
        // After a partial write the socket gets a short wait before the rest is offered again.
        if (offset < length)
            m_socket->waitForBytesWritten(partialWriteWaitMs);
    }
    return offset >= length;
}

bool HttpResponse::writeHeadAndBody(const QByteArray &head, const QByteArray &body)
{
    // sendDirect may take all of the head and part of the body, or only part of the head, and
    // writeBytes sends the rest of each. Example: with a 200-byte head, a 1000-byte body and 500
    // bytes sent, ofHead is 200, the head call writes nothing, and the body call starts at byte
    // 300 with 700 left.
    const qint64 sent = m_socket ? sendDirect(head.constData(), head.size(), body.constData(), body.size()) : 0;
    const qint64 ofHead = std::min<qint64>(sent, head.size());
    return writeBytes(head.constData() + ofHead, head.size() - ofHead)
        && writeBytes(body.constData() + (sent - ofHead), body.size() - (sent - ofHead));
}

// Waits in 100 ms steps with no overall limit, and returns false only when the connection drops or
// the request is canceled.
bool HttpResponse::drain()
{
    while (m_socket && m_socket->bytesToWrite() > 0) {
        if (!isConnected() || isCanceled())
            return false;
        m_socket->waitForBytesWritten(drainWaitMs);
    }
    return true;
}

bool HttpResponse::sendBytes(const char *data, qint64 length)
{
    if (writeBytes(data, length))
        return true;
    Tessal::Log::debug(QStringLiteral("Nimbra::HttpResponse::sendBytes() failed"));
    return false;
}

bool HttpResponse::send()
{
    // Building the block first fixes m_remainingBytes, which is the total the limiter is asked
    // for.
    QByteArray block = headerBlock(-1);
    QElapsedTimer timer;
    timer.start();

    if (m_limiter) {
        BandwidthLimiter::Waiter waiter;
        // When the limiter refuses, the prepared reply is swapped for a 509 plain-text reply. The
        // limiter is dropped, so the release step below is skipped.
        if (!m_limiter->acquire(waiter, m_remainingBytes)) {
            m_status = 509;
            m_body = QByteArrayLiteral("response canceled due to bandwidth limitation\n");
            m_bodyDevice.reset();
            m_bodyDeviceLength = -1;
            m_headerLines = Http::plainTextContentTypeLine;
            block = headerBlock(-1);
            Tessal::Log::info(QStringLiteral("#%1 response canceled due to bandwidth limitation, code=%2")
                                  .arg(m_connectionNumber).arg(m_status));
            m_limiter.reset();
        }
    }

    bool ok = true;
    const bool withBody = !isHeadRequest();
    if (m_bodyDevice) {
        ok = write(block);
        // A HEAD reply reads nothing from the device.
        qint64 left = withBody ? m_bodyDeviceLength : 0;
        QByteArray piece;
        while (ok && left > 0) {
            const qint64 wanted = std::min(left, devicePieceSize);
            piece.resize(int(wanted));
            const qint64 read = m_bodyDevice->read(piece.data(), wanted);
            // A short read ends the reply with failure. The header has already gone out, so the
            // client gets fewer body bytes than announced.
            if (read < wanted) {
                ok = false;
                break;
            }
            ok = writeBytes(piece.constData(), read);
            left -= read;
        }
    } else {
        ok = writeHeadAndBody(block, withBody ? m_body : QByteArray());
    }
    // Data may still sit in Qt's buffer after a partial direct send; draining it makes send return
    // only once everything has been handed to the system.
    if (ok && m_socket && m_socket->bytesToWrite() > 0) {
        m_socket->flush();
        ok = drain();
    }

    // The release comes after all writes, so the reservation spans the whole transfer.
    if (m_limiter) {
        m_limiter->release();
        m_limiter.reset();
    }
    if (ok && Tessal::Log::enabled(Tessal::Log::Info))
        Tessal::Log::info(QStringLiteral("#%1 reply sent (%2 msec)").arg(m_connectionNumber).arg(timer.elapsed()));
    return ok;
}

// Unlike drain, this waits in 30 s steps and gives up as soon as one step times out or fails. It
// also returns false once the request is canceled.
bool HttpResponse::waitForBytesWritten()
{
    if (!isConnected())
        return false;
    if (m_socket->bytesToWrite() == 0)
        return true;
    while (!isCanceled()) {
        if (!m_socket->waitForBytesWritten(bytesWrittenWaitMs)) {
            Tessal::Log::debug(QStringLiteral("waitForBytesWritten() unknown error"));
            return false;
        }
        if (m_socket->bytesToWrite() == 0)
            return true;
    }
    return false;
}

bool HttpResponse::waitForSocketBytesWritten()
{
    // Makes a single wait of up to 30 s, and returns false when there is no socket.
    return m_socket && m_socket->waitForBytesWritten(bytesWrittenWaitMs);
}

void HttpResponse::closeSocket()
{
    if (m_socket)
        m_socket->close();
}

} // namespace Nimbra
