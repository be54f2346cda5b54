#pragma once

#include <QByteArray>

class QIODevice;

namespace Nimbra {

class HttpRequestController;

// Reads one HTTP/1.1 reply of a node, blocking: the head, then the body of
// the announced length. It can also hold a complete reply in memory, so that
// such a reply is passed on like one read from a node.
class HttpRequestReader
{
public:
    HttpRequestReader(QIODevice *device, HttpRequestController *controller);

    bool readHead();
    // The next piece of the body.
    bool readChunk(QByteArray &out);
    // The rest of the body, appended to out.
    bool readBody(QByteArray &out);
    // The announced body has been handed out in full.
    bool isComplete() const;

    int status() const { return m_status; }
    qint64 contentLength() const { return m_contentLength; }
    bool keepAlive() const { return m_keepAlive; }
    // Each header line but the content length, ended by CR LF.
    QByteArray headerLines() const { return m_headerLines; }
    bool connectionLost() const { return m_connectionLost; }
    QIODevice *device() const { return m_device; }
    QIODevice *takeDevice();
    // For a connection that must not be used again.
    void clearKeepAlive() { m_keepAlive = false; }

    void setReply(int status, const QByteArray &headerLines, const QByteArray &body);
    bool isInMemory() const { return m_inMemory; }
    QByteArray memoryBody() const { return m_memoryBody; }

    // "HTTP/x.y <status> ...".
    static bool parseStatusLine(const QByteArray &line, int &major, int &minor, int &status);

private:

    QIODevice *m_device = nullptr;
    HttpRequestController *m_controller = nullptr;
    bool m_connectionLost = false;
    QByteArray m_bufferedBody;
    int m_status = 0;
    qint64 m_contentLength = -1;
    bool m_keepAlive = true;
    QByteArray m_headerLines;
    bool m_inMemory = false;
    QByteArray m_memoryBody;
    qint64 m_bodyRead = 0;
};

} // namespace Nimbra
