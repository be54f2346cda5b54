/*
 * Parses a node's HTTP reply from a socket with blocking reads: readHead takes the status line and
 * headers, then readChunk or readBody hand out the body. Lines come through HttpLineReader, whose
 * buffer may read past the head; those extra bytes are kept and handed out first as the body's
 * opening piece. m_bodyRead measured against m_contentLength decides when the body is complete.
 * setReply lets a reply that is already built be passed on as if it had been read.
 */
#include "NodeClient/HttpRequestReader.h"

#include "Http/HttpLineReader.h"
#include "Http/HttpRequestController.h"
#include "Log/Log.h"

#include <QAbstractSocket>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace Nimbra {

namespace {

constexpr int lineBufferSize = 2048;
// A body announced larger than this is still read, only not reserved up front.
constexpr qint64 maxReserve = qint64(16) * 1024 * 1024;
// One below the largest int; it caps any single read and any body gathered into one QByteArray.
constexpr qint64 maxBodySize = std::numeric_limits<int>::max() - 1;

} // namespace

HttpRequestReader::HttpRequestReader(QIODevice *device, HttpRequestController *controller)
    : m_device(device), m_controller(controller)
{
}

QIODevice *HttpRequestReader::takeDevice()
{
    QIODevice *device = m_device;
    m_device = nullptr;
    return device;
}

bool HttpRequestReader::parseStatusLine(const QByteArray &line, int &major, int &minor, int &status)
{
    // For "HTTP/1.1 404 Not Found", the version comes from "HTTP/1.1", the space is skipped and
    // the digits "404" become the status; the reason phrase is ignored.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    int i = 0;
    while (i < line.size() && !isBlank(line[i]))
        ++i;
    if (!HttpLineReader::parseVersion(line.left(i), major, minor))
        return false;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    const int start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    return HttpLineReader::parseDecimal(line.mid(start, i - start), status);
}

bool HttpRequestReader::readHead()
{
    // Earlier reply state is cleared so that the reader can take a new head.
    m_contentLength = -1;
    m_headerLines.clear();
    m_bufferedBody.clear();

    auto *socket = qobject_cast<QTcpSocket *>(m_device);
    // Only a TCP socket can be read here; a reader without a device fails.
    if (!socket)
        return false;
    HttpLineReader::LineBuffer buffer(lineBufferSize);
    QByteArray line;
    auto readLine = [&]() {
        const HttpLineReader::LineOutcome outcome = HttpLineReader::readLine(socket, -1, buffer, m_controller, line);
        // Records whether the line failed through the socket, as opposed to a malformed or
        // canceled read.
        m_connectionLost = outcome == HttpLineReader::LineSocketFailure;
        return outcome == HttpLineReader::LineRead;
    };

    if (!readLine())
        return false;
    int major = 0;
    int minor = 0;
    int status = 0;
    if (!parseStatusLine(line, major, minor, status))
        return false;
    m_status = status;

    while (true) {
        if (!readLine())
            return false;
        if (line.isEmpty())
            break;
        QByteArray name;
        QByteArray value;
        if (!HttpLineReader::parseHeaderLine(line, name, value))
            return false;
        // Content-Length is kept only as a number and left out of headerLines; a value that is not
        // a non-negative number counts as no length.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok, 10);
            m_contentLength = ok && length >= 0 ? length : -1;
            continue;
        }
        // Only Connection: close clears keep-alive, and that header is still passed on in
        // headerLines.
        if (name.compare("connection", Qt::CaseInsensitive) == 0
            && value.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            m_keepAlive = false;
        m_headerLines += line;
        m_headerLines += "\r\n";
    }
    m_bodyRead = 0;
    // Bytes the line buffer read beyond the blank line already belong to the body.
    m_bufferedBody = QByteArray(buffer.data.constData(), buffer.used);
    return true;
}

bool HttpRequestReader::readChunk(QByteArray &out)
{
    out.clear();
    if (!m_bufferedBody.isEmpty()) {
        // Those buffered bytes are handed out first and counted like any other read.
        out.swap(m_bufferedBody);
        m_bodyRead += out.size();
        return true;
    }
    if (!m_device)
        return false;
    if (m_contentLength < 0 || m_bodyRead < m_contentLength) {
        const HttpLineReader::Wait wait = HttpLineReader::waitForBytes(m_device, m_controller);
        if (wait == HttpLineReader::Wait::Canceled)
            return false;
        if (wait == HttpLineReader::Wait::Ready) {
            const qint64 available = m_device->bytesAvailable();
            // Reads never pass the announced end: with a length of 100, 60 bytes read and 70
            // available, 40 are taken, so any later bytes stay on the socket.
            const qint64 wanted = m_contentLength < 0 ? available : std::min(available, m_contentLength - m_bodyRead);
            out = m_device->read(std::min<qint64>(wanted, maxBodySize));
            if (!out.isEmpty()) {
                m_bodyRead += out.size();
                return true;
            }
        }
    }
    // Running dry before the announced length counts as a lost connection; with no length, an
    // empty read simply ends the body.
    if (m_contentLength >= 0 && m_bodyRead < m_contentLength) {
        m_connectionLost = true;
        Tessal::Log::error(QStringLiteral("HttpRequestReader: failed to read body, error: %1").arg(m_device->errorString()));
    }
    return false;
}

bool HttpRequestReader::readBody(QByteArray &out)
{
    // A reply announced as empty has nothing to read, so this gives false.
    if (m_contentLength == 0)
        return false;
    if (m_contentLength > 0) {
        // The remaining bytes plus what out already holds must stay within maxBodySize; the check
        // is written as a subtraction so it cannot overflow.
        if (m_contentLength - m_bodyRead > maxBodySize - out.size()) {
            Tessal::Log::error(QStringLiteral("HttpRequestReader: reply body of %1 bytes is too large").arg(m_contentLength));
            return false;
        }
        // Reserves at most 16 MiB up front, so a 40 MiB body starts with 16 MiB reserved and grows
        // as it is read.
        out.reserve(int(std::min(maxReserve, out.size() + m_contentLength - m_bodyRead)));
    }
    QByteArray chunk;
    while (!isComplete()) {
        if (!readChunk(chunk))
            return false;
        // This check also covers bodies of unknown length, whose size is learned only as pieces
        // arrive.
        if (chunk.size() > maxBodySize - out.size())
            return false;
        out += chunk;
    }
    return true;
}

bool HttpRequestReader::isComplete() const
{
    // Never true for a reply without a length, so such a body ends only through a failed read.
    return m_contentLength >= 0 && m_bodyRead == m_contentLength;
}

void HttpRequestReader::setReply(int status, const QByteArray &headerLines, const QByteArray &body)
{
    m_status = status;
    m_headerLines = headerLines;
    m_contentLength = body.size();
    // The body is kept whole, so forwarding can send it in one write without a device.
    m_memoryBody = body;
    m_inMemory = true;
}

} // namespace Nimbra
