/*
 * Parses HTTP/1.x requests from a socket, or wraps one built in memory, through one State record.
 * readHead reads the request line and headers through HttpLineReader and keeps any bytes received
 * past the blank line in the state's buffer. readBody, readBodyChunk and skipBody take body bytes
 * from that buffer first and then from the socket, and count them in bodyBytesRead. Bytes left
 * over after the body are used to start the next readHead on the same parser. A derived request
 * copies the whole state and, when destroyed, writes the connection's socket, buffer and read
 * counters back to its parent.
 */
#include "Http/HttpRequestParser.h"

#include "Http/HttpRequestController.h"
#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Log/Log.h"
#include "Settings/Configuration.h"

#include <QCryptographicHash>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace Nimbra {

namespace {

// Initial size of the line buffer in readHead; it is made larger when more leftover bytes than
// this must be carried in.
constexpr int headBufferSize = 2048;
constexpr qint64 skipChunkSize = 32768;

// Atomic because setMaxBodyReadSize may be called from any thread while every connection thread
// reads it; the default is 256 × 1024 × 1024 = 268435456 bytes.
std::atomic<qint64> bodyReadLimit{qint64(256) * 1024 * 1024};
// Smallest step by which readBody enlarges its output while reading from the socket.
constexpr qint64 bodyGrowthStep = 64 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

void setPlainFailure(HttpReply &out, int status, const QByteArray &body)
{
    out.status = status;
    out.body = body;
    out.headers = Http::plainTextContentTypeLine;
}

// Names match case-insensitively: the listed names exactly, or any name containing one of the
// three listed substrings, so "UserPassword" or "client_secret" count as secret but "tokens" does
// not.
bool isSecretItem(const QString &name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("sessionkey") || lower == QLatin1String("apikey")
        || lower == QLatin1String("token") || lower == QLatin1String("hash")
        // The three tokens of a study view link.
        || lower == QLatin1String("link") || lower == QLatin1String("deanonymization")
        || lower == QLatin1String("download")
        || lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("passwd"))
        || lower.contains(QLatin1String("secret"));
}

} // namespace

HttpRequestParser::HttpRequestParser(QTcpSocket *socket, HttpRequestController *controller)
{
    m.socket = socket;
    m.controller = controller;
}

// The header text is split on CRLF and only complete lines are used, so in "A: 1\r\nB: 2" only A
// is stored; lines that fail to parse are dropped without an error. Names are lowercased so
// headerValues finds them.
HttpRequestParser::HttpRequestParser(HttpRequestController *controller, int method, const QUrl &url,
                                     const QByteArray &body, const QByteArray &headerText)
{
    m.controller = controller;
    m.method = method;
    m.methodText = Http::methodName(method);
    m.url = url;
    m.target = url.toEncoded(QUrl::FullyEncoded);
    m.contentLength = body.size();
    m.inMemory = true;
    m.body = body;
    int start = 0;
    while (true) {
        const int end = headerText.indexOf("\r\n", start);
        if (end < 0)
            break;
        QByteArray name;
        QByteArray value;
        if (HttpLineReader::parseHeaderLine(headerText.mid(start, end - start), name, value))
            m.headers.insert(name.toLower(), value);
        start = end + 2;
    }
}

// Copies the parent's whole state, socket, buffer and counters included, then clears the query
// cache so query() rebuilds it from the new URL.
HttpRequestParser::HttpRequestParser(const QUrl &url, HttpRequestParser *parent)
{
    m = parent->m;
    m.parent = parent;
    m.url = url;
    m.target = url.toEncoded(QUrl::FullyEncoded);
    m.query = QUrlQuery();
}

HttpRequestParser::~HttpRequestParser()
{
    // What a derived request did to the connection counts for its parent.
    if (m.parent) {
        // Only the fields that describe the connection go back; the parent keeps its own URL,
        // headers and method.
        State &p = m.parent->m;
        p.socket = m.socket;
        p.bodyConsumed = m.bodyConsumed;
        p.buffer = m.buffer;
        p.bodyBytesRead = m.bodyBytesRead;
        p.socketError = m.socketError;
    }
}

int HttpRequestParser::maxHeadSize()
{
    return Configuration::maxHttpHeadersSize();
}

qint64 HttpRequestParser::maxBodyReadSize()
{
    return bodyReadLimit.load();
}

void HttpRequestParser::setMaxBodyReadSize(qint64 bytes)
{
    bodyReadLimit.store(bytes);
}

qint64 HttpRequestParser::idleTimeoutMs()
{
    return qint64(Configuration::keepAliveTimeout()) * 1000;
}

QByteArray HttpRequestParser::versionText() const
{
    return "HTTP/" + QByteArray::number(m.versionMajor) + '.' + QByteArray::number(m.versionMinor);
}

// Maps the line reader's outcome onto the reply: true only for a read line; a cancel leaves the
// reply untouched, an idle timeout only sets idleTimedOut, the other failures set a status.
bool HttpRequestParser::readHeadLine(HttpLineReader::LineBuffer &buffer, qint64 &budget, qint64 idleMs,
                                     bool firstLine, HttpReply &out, QByteArray &line)
{
    // A head must keep coming too: a client that stalls in the middle of one is idle as well.
    const HttpLineReader::LineOutcome outcome =
        HttpLineReader::readLine(m.socket, budget, buffer, m.controller, line, idleMs);
    switch (outcome) {
    case HttpLineReader::LineRead:
        // A negative budget means no limit and is left as it is; otherwise each line costs its
        // length plus the two CRLF bytes, so a 100-byte line takes a budget of 8192 down to 8090.
        if (budget >= 0)
            budget -= line.size() + 2;
        return true;
    case HttpLineReader::LineCanceled:
        return false;
    case HttpLineReader::LineIdle:
        m.idleTimedOut = true;
        return false;
    case HttpLineReader::LineSocketFailure:
        m.socketError = true;
        setPlainFailure(out, 400, QByteArrayLiteral("socket error"));
        return false;
    case HttpLineReader::LineOverBudget:
        out.status = firstLine ? 414 : 431;
        out.body.clear();
        out.headers.clear();
        return false;
    case HttpLineReader::LineMalformed:
        setPlainFailure(out, 400, QByteArrayLiteral("malformed request"));
        return false;
    }
    return false;
}

bool HttpRequestParser::readHead(HttpReply &out)
{
    // Leftover bytes from the previous request, such as a pipelined next head, are put in first,
    // so they are parsed before anything new is read from the socket.
    HttpLineReader::LineBuffer buffer(std::max(headBufferSize, m.buffer.size()));
    std::memcpy(buffer.data.data(), m.buffer.constData(), size_t(m.buffer.size()));
    buffer.used = m.buffer.size();
    m.buffer.clear();

    // Per-request fields are reset before any line is read, so a failed head never leaves the
    // previous request's headers or length in place.
    m.versionMajor = 1;
    m.versionMinor = 0;
    m.bodyConsumed = false;
    m.headers.clear();
    m.bodyBytesRead = 0;
    // -1 marks an absent or unparsable Content-Length; hasUnreadBody and readBody treat it as no
    // body.
    m.contentLength = -1;
    m.idleTimedOut = false;
    qint64 budget = maxHeadSize();
    const qint64 idleMs = idleTimeoutMs();

    QByteArray requestLine;
    if (!readHeadLine(buffer, budget, idleMs, true, out, requestLine))
        return false;
    QByteArray methodText;
    QByteArray target;
    int major = 0;
    int minor = 0;
    if (!parseRequestLine(requestLine, methodText, target, major, minor)) {
        setPlainFailure(out, 400, QByteArrayLiteral("request parsing error"));
        return false;
    }
    m.methodText = methodText;
    m.target = target;
    m.versionMajor = major;
    m.versionMinor = minor;
    m.method = Http::methodFromToken(methodText);
    m.url = urlFromTarget(target);
    m.query = QUrlQuery();
    if (!m.url.isValid()) {
        Tessal::Log::error(QStringLiteral("HttpRequestParser: invalid url: %1").arg(loggableTarget(target)));
        setPlainFailure(out, 400, QByteArrayLiteral("URI parsing error"));
        return false;
    }

    // A repeated Content-Length with a different value only sets a flag here; the head is still
    // read to its end, and the 400 is given after the transfer-encoding check. Two equal values,
    // such as 5 and 5, pass.
    bool conflictingLength = false;
    while (true) {
        QByteArray line;
        if (!readHeadLine(buffer, budget, idleMs, false, out, line))
            return false;
        if (line.isEmpty())
            break;
        QByteArray name;
        QByteArray value;
        if (!HttpLineReader::parseHeaderLine(line, name, value)) {
            setPlainFailure(out, 400, QByteArrayLiteral("header parsing error"));
            return false;
        }
        name = name.toLower();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.trimmed().toLongLong(&ok, 10);
            // A negative or non-numeric value becomes -1, so "Content-Length: -3" counts as no
            // length.
            const qint64 parsed = ok && length >= 0 ? length : -1;
            if (m.headers.contains(name) && parsed != m.contentLength)
                conflictingLength = true;
            m.contentLength = parsed;
        }
        m.headers.insert(name, value);
    }
    // Whatever followed the blank line stays in the buffer for the body or the next head.
    m.buffer = QByteArray(buffer.data.constData(), buffer.used);

    // A body framing that a proxy in front may read differently must not pass.
    if (m.headers.contains(QByteArrayLiteral("transfer-encoding"))) {
        setPlainFailure(out, 411, QByteArrayLiteral("transfer encoding is not supported"));
        return false;
    }
    if (conflictingLength) {
        setPlainFailure(out, 400, QByteArrayLiteral("conflicting content length"));
        return false;
    }
    return true;
}

bool HttpRequestParser::parseRequestLine(const QByteArray &line, QByteArray &method, QByteArray &target,
                                         int &major, int &minor)
{
    // Splits on runs of spaces or tabs: "GET  /a HTTP/1.1" gives method "GET", target "/a" and the
    // version text "HTTP/1.1". The method and target must be non-empty and each must be followed
    // by more text, so "GET /a" fails.
    const int size = line.size();
    int i = 0;
    while (i < size && !isBlank(line[i]))
        ++i;
    if (i == 0 || i == size)
        return false;
    method = line.left(i);
    while (i < size && isBlank(line[i]))
        ++i;
    const int targetStart = i;
    while (i < size && !isBlank(line[i]))
        ++i;
    if (i == targetStart || i == size)
        return false;
    target = line.mid(targetStart, i - targetStart);
    while (i < size && isBlank(line[i]))
        ++i;
    return HttpLineReader::parseVersion(line.mid(i), major, minor);
}

bool HttpRequestParser::hasUnreadBody() const
{
    // A length of -1 or 0 means there is nothing to read.
    return m.contentLength > 0 && !m.bodyConsumed;
}

// Loops until all count bytes have arrived, with no deadline on each wait; a cancel from the
// controller returns false without marking a socket error, while any other non-ready wait or a
// negative read marks one and is logged.
bool HttpRequestParser::readBodyBytes(char *destination, qint64 count, QLatin1String purpose)
{
    qint64 done = 0;
    while (done < count) {
        if (!m.socket) {
            m.socketError = true;
            return false;
        }
        HttpLineReader::Wait wait = HttpLineReader::Wait::Ready;
        qint64 read = HttpLineReader::receive(m.socket, destination + done, count - done, m.controller,
                                              QDeadlineTimer(QDeadlineTimer::Forever), wait);
        if (wait == HttpLineReader::Wait::Canceled)
            return false;
        if (wait != HttpLineReader::Wait::Ready)
            read = -1;
        if (read < 0) {
            m.socketError = true;
            Tessal::Log::error(QStringLiteral("HttpRequestParser: failed to %1 body, error: %2")
                                   .arg(purpose, m.socket->errorString()));
            return false;
        }
        done += read;
        m.bodyBytesRead += read;
    }
    return true;
}

bool HttpRequestParser::readBody(QByteArray &out)
{
    // An in-memory request always returns its whole stored body, whatever readBodyChunk has
    // already handed out.
    if (m.inMemory) {
        out = m.body;
        m.bodyConsumed = true;
        return true;
    }
    const qint64 n = m.contentLength;
    if (n < 1) {
        out.clear();
        m.bodyConsumed = true;
        return true;
    }
    // The second test keeps the remaining size within what a QByteArray of int size can hold.
    if (n > maxBodyReadSize() || n - m.bodyBytesRead > std::numeric_limits<int>::max() - 1) {
        Tessal::Log::error(QStringLiteral("HttpRequestParser: request body of %1 bytes is too large").arg(n));
        return false;
    }
    const qint64 remaining = n - m.bodyBytesRead;
    if (m.buffer.size() > remaining)
        Tessal::Log::warning(QStringLiteral("more bytes beyond request body"));
    // Buffered bytes beyond the body are left in the buffer, where the next readHead will find
    // them.
    const int fromBuffer = int(std::min<qint64>(remaining, m.buffer.size()));
    out = m.buffer.left(fromBuffer);
    m.buffer.remove(0, fromBuffer);
    m.bodyBytesRead += fromBuffer;
    // The buffer grows with the bytes received, at most doubling, so an
    // announced length alone never reserves memory.
    qint64 left = remaining - fromBuffer;
    while (left > 0) {
        // Each step is at least 64 KiB and at most the size already read, so for 1000000 bytes
        // with none buffered the sizes go 65536, 131072, 262144, 524288, then a last step of
        // 475712 reaches 1000000.
        const qint64 step = std::min(left, std::max<qint64>(bodyGrowthStep, out.size()));
        const int filled = out.size();
        out.resize(int(filled + step));
        if (!readBodyBytes(out.data() + filled, step, QLatin1String("read")))
            return false;
        left -= step;
    }
    m.bodyConsumed = true;
    return true;
}

bool HttpRequestParser::readBodyChunk(QByteArray &out, qint64 max)
{
    // Returns false with an empty chunk once the announced length is reached, when the length is
    // -1, or when max is not positive, as well as on a read failure.
    if (m.bodyBytesRead >= m.contentLength || max <= 0) {
        out.clear();
        return false;
    }
    // The chunk is bounded by what is left, by max and by the largest QByteArray size: with a
    // length of 1000, 900 already read and max 4096, d is 100.
    const qint64 d = std::min<qint64>({m.contentLength - m.bodyBytesRead, max, qint64(std::numeric_limits<int>::max() - 1)});
    if (m.inMemory) {
        out = m.body.mid(int(m.bodyBytesRead), int(d));
        m.bodyBytesRead += d;
    } else if (m.buffer.size() >= d) {
        out = m.buffer.left(int(d));
        m.buffer.remove(0, int(d));
        m.bodyBytesRead += d;
    } else {
        // The buffer holds fewer than d bytes here, so all of it goes first and the rest of the
        // chunk is read from the socket.
        out.resize(int(d));
        const int fromBuffer = m.buffer.size();
        std::memcpy(out.data(), m.buffer.constData(), size_t(fromBuffer));
        m.buffer.clear();
        m.bodyBytesRead += fromBuffer;
        if (!readBodyBytes(out.data() + fromBuffer, d - fromBuffer, QLatin1String("read")))
            return false;
    }
    if (m.bodyBytesRead >= m.contentLength)
        m.bodyConsumed = true;
    return true;
}

bool HttpRequestParser::skipBody()
{
    // An in-memory body or a body of length -1 or 0 needs no reading and only counts as consumed.
    if (m.inMemory || m.contentLength <= 0) {
        m.bodyConsumed = true;
        return true;
    }
    qint64 remaining = m.contentLength - m.bodyBytesRead;
    if (m.buffer.size() > remaining)
        Tessal::Log::warning(QStringLiteral("more bytes beyond request body"));
    const int fromBuffer = int(std::min<qint64>(remaining, m.buffer.size()));
    m.buffer.remove(0, fromBuffer);
    m.bodyBytesRead += fromBuffer;
    remaining -= fromBuffer;
    // One scratch buffer of at most 32768 bytes is reused for every step, so skipping a large body
    // needs no more memory than that.
    QByteArray scratch(int(std::min(std::max<qint64>(remaining, 0), skipChunkSize)), Qt::Uninitialized);
    while (remaining > 0) {
        const qint64 step = std::min(remaining, skipChunkSize);
        if (!readBodyBytes(scratch.data(), step, QLatin1String("skip")))
            return false;
        remaining -= step;
    }
    m.bodyConsumed = true;
    return true;
}

QUrlQuery HttpRequestParser::query()
{
    // Built on first use and kept; an empty query is parsed again on each call.
    if (m.query.isEmpty())
        m.query = QUrlQuery(m.url.query(QUrl::PrettyDecoded));
    return m.query;
}

void HttpRequestParser::setPath(const QString &path)
{
    // The raw target is rebuilt so rawTarget and the logs show the new path.
    m.url.setPath(path, QUrl::DecodedMode);
    m.target = m.url.toEncoded(QUrl::FullyEncoded);
}

QList<QByteArray> HttpRequestParser::headerValues(const QByteArray &name) const
{
    return m.headers.values(name.toLower());
}

Http::ContentType HttpRequestParser::contentType() const
{
    // The first value that does not map to VideoMpeg2 wins; VideoMpeg2 is returned only when every
    // value maps to it, and None when there is no Content-Type.
    const QList<QByteArray> values = headerValues(QByteArrayLiteral("content-type"));
    if (values.isEmpty())
        return Http::None;
    for (const QByteArray &value : values) {
        const Http::ContentType type = Http::contentTypeFromMime(value);
        if (type != Http::VideoMpeg2)
            return type;
    }
    return Http::VideoMpeg2;
}

QHostAddress HttpRequestParser::remoteAddress() const
{
    // Anyone can send the forwarding headers: only a proxy we trust says who
    // the client is. Requests built in process have no peer and are ours.
    const QHostAddress peer = m.socket ? m.socket->peerAddress() : QHostAddress();
    // Forwarding headers are only read for in-memory requests, loopback peers and configured
    // proxies.
    if (m.socket && !peer.isLoopback() && !Configuration::trustedProxies().contains(peer))
        return peer;
    QByteArray candidate;
    const QList<QByteArray> forwarded = headerValues(QByteArrayLiteral("x-forwarded-for"));
    if (!forwarded.isEmpty()) {
        candidate = forwarded.last(); // earliest line
    } else {
        const QList<QByteArray> realIp = headerValues(QByteArrayLiteral("x-real-ip"));
        if (!realIp.isEmpty())
            candidate = realIp.first();
    }
    // Only the first address of a comma list is used: "a, b" gives "a".
    const int comma = candidate.indexOf(',');
    if (comma >= 0)
        candidate.truncate(comma);
    QHostAddress address;
    // An empty or unparsable candidate falls back to the peer, which is a null address for an
    // in-memory request.
    if (!candidate.isEmpty() && address.setAddress(QString::fromLatin1(candidate.trimmed())))
        return address;
    return peer;
}

QString HttpRequestParser::userAgent() const
{
    const QList<QByteArray> values = headerValues(QByteArrayLiteral("user-agent"));
    return values.isEmpty() ? QString() : QString::fromUtf8(values.first());
}

QList<HttpRequestParser::RangeItem> HttpRequestParser::ranges() const
{
    QList<RangeItem> items;
    // Each invalid range gets an item with an empty unit, so callers can tell a bad header from an
    // absent one. "bytes=0-99,200-" gives (bytes, 0, 99) and (bytes, 200, -1); "bytes=-500" gives
    // (bytes, -1, 500); "bytes=5-2" gives an invalid item.
    for (const QByteArray &value : headerValues(QByteArrayLiteral("range"))) {
        const QList<QByteArray> parts = value.split('=');
        if (parts.size() != 2) {
            items.append(RangeItem());
            continue;
        }
        for (const QByteArray &rangeText : parts[1].split(',')) {
            const QList<QByteArray> bounds = rangeText.trimmed().split('-');
            if (bounds.size() != 2) {
                items.append(RangeItem());
                continue;
            }
            qint64 values[2] = {-1, -1};
            bool valid = true;
            for (int i = 0; i < 2; ++i) {
                if (bounds[i].isEmpty())
                    continue;
                bool ok = false;
                values[i] = bounds[i].toLongLong(&ok, 10);
                valid = valid && ok;
            }
            if (!valid || (values[0] != -1 && values[1] != -1 && values[1] < values[0])) {
                items.append(RangeItem());
                continue;
            }
            items.append(RangeItem{parts[0], values[0], values[1]});
        }
    }
    return items;
}

QTcpSocket *HttpRequestParser::takeSocket()
{
    // After this the parser holds no socket; a body read then fails with a socket error, and a
    // derived request passes the null socket back to its parent.
    QTcpSocket *socket = m.socket;
    m.socket = nullptr;
    return socket;
}

bool HttpRequestParser::isWebSocketUpgrade() const
{
    bool upgrade = false;
    // Connection may list several comma-separated tokens, so "keep-alive, Upgrade" counts; Upgrade
    // must appear exactly once and equal "websocket" in any case.
    for (const QByteArray &value : headerValues(QByteArrayLiteral("connection"))) {
        for (const QByteArray &piece : value.split(',')) {
            if (piece.trimmed().toLower() == "upgrade")
                upgrade = true;
        }
    }
    const QList<QByteArray> upgrades = headerValues(QByteArrayLiteral("upgrade"));
    return upgrade && upgrades.size() == 1 && upgrades.first().toLower() == "websocket";
}

void HttpRequestParser::answerWebSocketHandshake(HttpResponse &response) const
{
    const QList<QByteArray> versions = headerValues(QByteArrayLiteral("sec-websocket-version"));
    // A missing version header is accepted; a non-number or a version above 13 gets a 400 that
    // names 13 as the supported version.
    if (!versions.isEmpty()) {
        bool ok = false;
        const int version = versions.first().toInt(&ok, 10);
        if (!ok || version > 13) {
            response.addHeaders(QByteArrayLiteral("Sec-WebSocket-Version: 13\r\n"));
            response.set(400, "unsupported websocket version: " + versions.first(), Http::plainTextContentTypeLine);
            return;
        }
    }
    const QList<QByteArray> keys = headerValues(QByteArrayLiteral("sec-websocket-key"));
    if (keys.isEmpty()) {
        response.set(400, QByteArrayLiteral("no Sec-WebSocket-Key header"), Http::plainTextContentTypeLine);
        return;
    }
    if (keys.size() > 1) {
        response.set(400, QByteArrayLiteral("more than one Sec-WebSocket-Key header"), Http::plainTextContentTypeLine);
        return;
    }
    // The accept value is the Base64 SHA-1 of the single key with a fixed suffix appended; the
    // response gets status 101 and the upgrade headers, and its body is left as it is.
    const QByteArray accept = QCryptographicHash::hash(keys.first() + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1).toBase64();
    response.setStatus(101);
    response.addHeaders("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n");
}

QUrl HttpRequestParser::urlFromTarget(const QByteArray &target)
{
    const QString text = QString::fromUtf8(target);
    // Without the special case QUrl would read "//x?y=1" as host "x"; here it becomes path "//x"
    // with query "y=1".
    if (!text.startsWith(QLatin1String("//")))
        return QUrl(text, QUrl::TolerantMode);
    // "//x" is a path here, not a host name.
    QUrl url;
    const int question = text.indexOf(QLatin1Char('?'));
    url.setPath(question < 0 ? text : text.left(question), QUrl::TolerantMode);
    if (question >= 0)
        url.setQuery(text.mid(question + 1), QUrl::TolerantMode);
    return url;
}

QString HttpRequestParser::loggableTarget(const QByteArray &target)
{
    // Items are masked only when they have an '=': "/a?token=abc&x=1" becomes "/a?token=***&x=1".
    // The name is percent-decoded only to compare it, and the raw name is kept in the output.
    const int question = target.indexOf('?');
    if (question < 0)
        return QString::fromLatin1(target);
    QByteArray masked = target.left(question + 1);
    const QList<QByteArray> items = target.mid(question + 1).split('&');
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            masked += '&';
        const QByteArray &item = items[i];
        const int equals = item.indexOf('=');
        const QByteArray name = equals < 0 ? item : item.left(equals);
        const QString decodedName = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        if (equals >= 0 && isSecretItem(decodedName))
            masked += name + "=***";
        else
            masked += item;
    }
    return QString::fromLatin1(masked);
}

} // namespace Nimbra
