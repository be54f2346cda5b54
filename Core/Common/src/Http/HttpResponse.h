#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QIODevice;
class QTcpSocket;

namespace Nimbra {

class BandwidthLimiter;
class HttpRequestController;
class HttpRequestParser;
class Result;
struct HttpReply;

// The reply being built for one request and written to its connection.
class HttpResponse
{
public:
    // Bits of the flag word.
    enum Flag : int { DocumentMissing = 1 };

    HttpResponse(qint64 connectionNumber, HttpRequestParser *request);

    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;

    void setStatus(int status) { m_status = status; }
    void set(int status, const QByteArray &body, const QByteArray &headerLines);
    void setText(int status, const QString &body, const QByteArray &headerLines);
    void setJsonBody(int status, const QByteArray &body);
    void setBadRequest(const char *text);
    void addHeaders(const QByteArray &lines);
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    void setResult(const Result &result);
    void setReply(const HttpReply &reply);
    void setHttpVersion(const QByteArray &version) { m_version = version; }
    void setBodyDevice(const QSharedPointer<QIODevice> &device, qint64 length);
    // Keep the limiter's owner alive through the pointer (aliasing constructor).
    void setBandwidthLimiter(const std::shared_ptr<BandwidthLimiter> &limiter) { m_limiter = limiter; }
    void addFlags(int flags) { m_flags |= flags; }
    void setSendBufferSize(qint64 bytes);

    int status() const { return m_status; }
    QByteArray body() const { return m_body; }
    QByteArray headerLines() const { return m_headerLines; }
    int flags() const { return m_flags; }
    bool keepAlive() const { return m_keepAlive; }
    bool isSent() const { return m_sent; }
    qint64 bytesWritten() const { return m_bytesWritten; }
    qint64 connectionNumber() const { return m_connectionNumber; }
    HttpRequestParser *request() const { return m_request; }
    HttpRequestController *controller() const;
    bool isCanceled() const;
    bool isConnected() const;
    QSharedPointer<QIODevice> bodyDevice() const { return m_bodyDevice; }
    qint64 bodyDeviceLength() const { return m_bodyDeviceLength; }

    bool send();
    // length -2: no Content-Length (the body ends with the connection); other
    // negative values: the body device's length or the body's size.
    QByteArray headerBlock(qint64 length);
    bool sendHeaderBlock(qint64 length);
    // Starts a reply whose body is written piece by piece and ends with the
    // connection: HTTP/1.0, no Content-Length, nothing more sent afterwards.
    bool beginStream();
    bool write(const QByteArray &bytes);
    bool writeBytes(const char *data, qint64 length);
    bool sendBytes(const char *data, qint64 length);
    bool waitForBytesWritten();
    bool waitForSocketBytesWritten();
    void closeSocket();

private:
    bool isHeadRequest() const;
    void countWritten(qint64 bytes);
    // Bytes the descriptor took at once of the two parts, in order.
    qint64 sendDirect(const char *first, qint64 firstLength, const char *second, qint64 secondLength);
    bool writeHeadAndBody(const QByteArray &head, const QByteArray &body);
    // Blocks until the socket has handed every buffered byte to the system.
    bool drain();

    QTcpSocket *m_socket = nullptr;
    qint64 m_connectionNumber = 0;
    int m_status = 200;
    int m_flags = 0;
    QByteArray m_version;
    QByteArray m_body;
    QByteArray m_headerLines;
    QSharedPointer<QIODevice> m_bodyDevice;
    qint64 m_bodyDeviceLength = -1;
    std::shared_ptr<BandwidthLimiter> m_limiter;
    qint64 m_remainingBytes = -1;
    qint64 m_bytesWritten = 0;
    bool m_keepAlive = true;
    bool m_sent = false;
    HttpRequestParser *m_request = nullptr;
};

} // namespace Nimbra
