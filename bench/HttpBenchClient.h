#pragma once

// A blocking HTTP/1.1 client for the benchmark programs: one keep-alive
// loopback connection, every read and write bounded by a timeout.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace HttpBenchClient {

struct Reply
{
    int status = 0;
    QByteArray body;
};

// A blocking HTTP/1.1 client on one keep-alive loopback connection; every
// read and write is bounded by a timeout.
class KeepAliveClient
{
public:
    explicit KeepAliveClient(quint16 port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_socket < 0)
            return;
        // 30-second send and receive timeouts make a blocking send or recv fail instead of
        // hanging.
        timeval timeout{30, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // TCP_NODELAY sends small requests at once instead of holding them for Nagle's coalescing.
        int one = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect the socket is closed and isConnected() reports false.
        if (::connect(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_socket);
            m_socket = -1;
        }
    }
    ~KeepAliveClient()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // Copies would share the descriptor and both would close it.
    KeepAliveClient(const KeepAliveClient &) = delete;
    KeepAliveClient &operator=(const KeepAliveClient &) = delete;

    bool isConnected() const { return m_socket >= 0; }

    // Status 0 when the connection failed or the reply was malformed; the
    // connection is then closed.
    Reply request(const char *method, const QByteArray &pathAndQuery, const QByteArray &body = QByteArray(),
                  const QByteArray &extraHeaders = QByteArray())
    {
        if (m_socket < 0)
            return {};
        QByteArray head = QByteArray(method) + ' ' + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
        // A POST always carries Content-Length, so an empty POST sends "Content-Length: 0".
        if (!body.isEmpty() || qstrcmp(method, "POST") == 0)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "\r\n";
        if (!sendAll(head + body))
            return fail();
        Reply reply;
        if (!readReply(reply))
            return fail();
        return reply;
    }

private:
    Reply fail()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        return {};
    }

    bool sendAll(const QByteArray &bytes)
    {
        qint64 sent = 0;
        while (sent < bytes.size()) {
            // A partial send resumes where it stopped. MSG_NOSIGNAL turns writing to a closed peer
            // into an error rather than SIGPIPE.
            const ssize_t n = ::send(m_socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    bool fill()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_socket, chunk, sizeof chunk, 0);
        // 0 means the peer closed; a negative value means an error or the receive timeout.
        if (n <= 0)
            return false;
        m_buffer.append(chunk, int(n));
        return true;
    }

    // The next line without its CRLF.
    bool readLine(QByteArray &line)
    {
        int end;
        // Gives up once 1 MiB has piled up without a CRLF.
        while ((end = m_buffer.indexOf("\r\n")) < 0)
            if (m_buffer.size() > (1 << 20) || !fill())
                return false;
        line = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        return true;
    }

    bool readBytes(qint64 count, QByteArray &out)
    {
        while (m_buffer.size() < count)
            if (!fill())
                return false;
        out.append(m_buffer.constData(), int(count));
        m_buffer.remove(0, int(count));
        return true;
    }

    bool readReply(Reply &reply)
    {
        QByteArray line;
        if (!readLine(line) || !line.startsWith("HTTP/1."))
            return false;
        // Characters 9 to 11 of "HTTP/1.1 200 OK" are "200"; toInt gives 0 if they are not digits.
        reply.status = line.mid(9, 3).toInt();
        qint64 length = -1;
        bool chunked = false;
        while (readLine(line) && !line.isEmpty()) {
            const int colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked = true;
        }
        // The loop ends either on the blank line or on a failed read, and a failed read leaves
        // line non-empty.
        if (!line.isEmpty())
            return false;
        // Without Content-Length the body is read as empty.
        if (!chunked)
            return readBytes(std::max<qint64>(length, 0), reply.body);
        for (;;) {
            if (!readLine(line))
                return false;
            bool ok = false;
            // The chunk size is hex with any ";" extension dropped, so "1a" is 26 bytes.
            const qint64 size = line.split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            if (size == 0) {
                // Trailer lines after the last chunk are read and discarded up to the blank line.
                while (readLine(line) && !line.isEmpty()) {
                }
                return line.isEmpty();
            }
            QByteArray crlf;
            // Each chunk is followed by a CRLF that is read and dropped.
            if (!readBytes(size, reply.body) || !readBytes(2, crlf))
                return false;
        }
    }

    int m_socket = -1;
    QByteArray m_buffer;
};

inline quint16 freePort()
{
    QTcpServer probe;
    // Returns 0 when no port could be bound.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

inline bool isJpeg(const Reply &reply)
{
    // JPEG data begins with the start-of-image marker FF D8.
    return reply.status == 200 && reply.body.startsWith("\xff\xd8");
}

} // namespace HttpBenchClient
