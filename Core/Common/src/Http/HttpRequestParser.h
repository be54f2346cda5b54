#pragma once

#include "Http/HttpLineReader.h"
#include "Http/HttpTypes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

namespace Nimbra {

class HttpRequestController;
class HttpResponse;
struct HttpReply;

// One HTTP/1.x request. A connection keeps one parser and calls readHead for
// each of its requests; requests between roles are built in memory, and a
// request can be derived from another with a new URL.
class HttpRequestParser
{
public:
    struct RangeItem
    {
        QByteArray unit; // empty in an invalid item
        qint64 start = -1;
        qint64 end = -1;
    };

    HttpRequestParser(QTcpSocket *socket, HttpRequestController *controller);
    HttpRequestParser(HttpRequestController *controller, int method, const QUrl &url,
                      const QByteArray &body, const QByteArray &headerText);
    HttpRequestParser(const QUrl &url, HttpRequestParser *parent);
    ~HttpRequestParser();

    HttpRequestParser(const HttpRequestParser &) = delete;
    HttpRequestParser &operator=(const HttpRequestParser &) = delete;

    bool readHead(HttpReply &out);
    bool readBody(QByteArray &out);
    bool readBodyChunk(QByteArray &out, qint64 max);
    bool skipBody();
    bool hasUnreadBody() const;

    int method() const { return m.method; }
    QByteArray methodText() const { return m.methodText; }
    QByteArray versionText() const;
    QString target() const { return QString::fromUtf8(m.target); }
    QByteArray rawTarget() const { return m.target; }
    QUrl url() const { return m.url; }
    QUrlQuery query();
    void setPath(const QString &path);
    QList<QByteArray> headerValues(const QByteArray &name) const;
    qint64 contentLength() const { return m.contentLength; }
    Http::ContentType contentType() const;
    QHostAddress remoteAddress() const;
    QString userAgent() const;
    QList<RangeItem> ranges() const;
    HttpRequestController *controller() const { return m.controller; }
    QTcpSocket *socket() const { return m.socket; }
    QTcpSocket *takeSocket();
    bool isInMemory() const { return m.inMemory; }
    bool socketError() const { return m.socketError; }
    // The last readHead gave up because the client sent nothing for too long.
    bool idleTimedOut() const { return m.idleTimedOut; }

    bool isWebSocketUpgrade() const;
    void answerWebSocketHandshake(HttpResponse &response) const;

    // The URL of an origin-form target; a target starting with "//" stays a path.
    static QUrl urlFromTarget(const QByteArray &target);

    // The target with the values of secret-bearing query items masked, for logs.
    static QString loggableTarget(const QByteArray &target);

    // Head budget; negative means no limit.
    static int maxHeadSize();
    // Upper bound of any body read whole into memory.
    static qint64 maxBodyReadSize();
    static void setMaxBodyReadSize(qint64 bytes);
    // How long a connection may wait for the next request head; 0 or less waits forever.
    static qint64 idleTimeoutMs();

    static bool parseRequestLine(const QByteArray &line, QByteArray &method, QByteArray &target,
                                 int &major, int &minor);

private:
    bool readHeadLine(HttpLineReader::LineBuffer &buffer, qint64 &budget, qint64 idleMs, bool firstLine,
                      HttpReply &out, QByteArray &line);
    // Reads count body bytes from the socket into destination; purpose
    // ("read", "skip") names the work in the failure's log line.
    bool readBodyBytes(char *destination, qint64 count, QLatin1String purpose);

    struct State
    {
        QTcpSocket *socket = nullptr;
        QByteArray methodText;
        int method = 0;
        int versionMajor = 1;
        int versionMinor = 0;
        QByteArray target;
        QUrl url;
        QUrlQuery query;
        QMultiHash<QByteArray, QByteArray> headers;
        qint64 contentLength = 0;
        bool bodyConsumed = false;
        QByteArray buffer;
        qint64 bodyBytesRead = 0;
        bool inMemory = false;
        QByteArray body;
        HttpRequestParser *parent = nullptr;
        HttpRequestController *controller = nullptr;
        bool socketError = false;
        bool idleTimedOut = false;
    };
    State m;
};

} // namespace Nimbra
