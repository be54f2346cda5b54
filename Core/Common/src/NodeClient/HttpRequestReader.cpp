#include "NodeClient/HttpRequestReader.h"

#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Log/Log.h"

#include <QAbstractSocket>
#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace Nimbra {

namespace {

constexpr int lineBufferSize = 2048;
constexpr int waitStepMs = 100;
// A body announced larger than this is still read, only not reserved up front.
constexpr qint64 maxReserve = qint64(16) * 1024 * 1024;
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

bool HttpRequestReader::isConnected() const
{
    const auto *socket = qobject_cast<const QAbstractSocket *>(m_device);
    if (socket)
        return socket->state() == QAbstractSocket::ConnectedState;
    return m_device && m_device->isOpen();
}

bool HttpRequestReader::readHead()
{
    m_contentLength = -1;
    m_headerLines.clear();
    m_bufferedBody.clear();

    auto *socket = qobject_cast<QTcpSocket *>(m_device);
    if (!socket)
        return false;
    HttpRequestParser::LineBuffer buffer(lineBufferSize);
    QByteArray line;
    auto readLine = [&]() {
        const HttpRequestParser::LineOutcome outcome =
            HttpRequestParser::readLine(socket, -1, buffer, m_controller, line);
        m_connectionLost = outcome == HttpRequestParser::LineSocketFailure;
        return outcome == HttpRequestParser::LineRead;
    };

    if (!readLine())
        return false;
    int major = 0;
    int minor = 0;
    int status = 0;
    if (!HttpRequestParser::parseStatusLine(line, major, minor, status))
        return false;
    m_status = status;

    while (true) {
        if (!readLine())
            return false;
        if (line.isEmpty())
            break;
        QByteArray name;
        QByteArray value;
        if (!HttpRequestParser::parseHeaderLine(line, name, value))
            return false;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok, 10);
            m_contentLength = ok && length >= 0 ? length : -1;
            continue;
        }
        if (name.compare("connection", Qt::CaseInsensitive) == 0
            && value.trimmed().compare("close", Qt::CaseInsensitive) == 0)
            m_keepAlive = false;
        m_headerLines += line;
        m_headerLines += "\r\n";
    }
    m_bodyRead = 0;
    m_bufferedBody = QByteArray(buffer.data.constData(), buffer.used);
    return true;
}

bool HttpRequestReader::readChunk(QByteArray &out)
{
    out.clear();
    if (!m_bufferedBody.isEmpty()) {
        out.swap(m_bufferedBody);
        m_bodyRead += out.size();
        return true;
    }
    if (!m_device)
        return false;
    while (m_contentLength < 0 || m_bodyRead < m_contentLength) {
        qint64 available = m_device->bytesAvailable();
        if (available == 0) {
            m_device->waitForReadyRead(waitStepMs);
            available = m_device->bytesAvailable();
        }
        if (HttpRequestController::isCanceled(m_controller))
            return false;
        if (available > 0) {
            const qint64 wanted = m_contentLength < 0 ? available : std::min(available, m_contentLength - m_bodyRead);
            out = m_device->read(std::min<qint64>(wanted, maxBodySize));
            if (out.isEmpty())
                break;
            m_bodyRead += out.size();
            return true;
        }
        if (!isConnected())
            break;
    }
    if (m_contentLength >= 0 && m_bodyRead < m_contentLength) {
        m_connectionLost = true;
        Tessal::Log::error(QStringLiteral("HttpRequestReader: failed to read body, error: %1").arg(m_device->errorString()));
    }
    return false;
}

bool HttpRequestReader::readBody(QByteArray &out)
{
    if (m_contentLength == 0)
        return false;
    if (m_contentLength > 0) {
        if (m_contentLength - m_bodyRead > maxBodySize - out.size()) {
            Tessal::Log::error(QStringLiteral("HttpRequestReader: reply body of %1 bytes is too large").arg(m_contentLength));
            return false;
        }
        out.reserve(int(std::min(maxReserve, out.size() + m_contentLength - m_bodyRead)));
    }
    QByteArray chunk;
    while (!isComplete()) {
        if (!readChunk(chunk))
            return false;
        if (chunk.size() > maxBodySize - out.size())
            return false;
        out += chunk;
    }
    return true;
}

bool HttpRequestReader::isComplete() const
{
    return m_contentLength >= 0 && m_bodyRead == m_contentLength;
}

void HttpRequestReader::setReply(int status, const QByteArray &headerLines, const QByteArray &body)
{
    m_status = status;
    m_headerLines = headerLines;
    m_contentLength = body.size();
    m_memoryBody = body;
    m_inMemory = true;
}

} // namespace Nimbra
