/*
 * Reaches the test PACS that an environment variable describes and talks to its REST API with
 * hand-written HTTP/1.0 requests over a blocking socket. The modality helpers are single PUT and
 * DELETE calls through rest() that report only whether the call succeeded.
 */
#include "PacsPeer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>

namespace TestSupport {

std::optional<PacsPeer> PacsPeer::fromEnvironment()
{
    const QStringList parts = qEnvironmentVariable("VISTREL_TEST_ORTHANC").split(QLatin1Char(':'));
    if (parts.size() != 4)
        return std::nullopt;
    PacsPeer peer;
    peer.host = parts.at(0);
    peer.dicomPort = parts.at(1).toInt();
    peer.aeTitle = parts.at(2);
    peer.httpPort = parts.at(3).toInt();
    // Ports that are not numbers parse as 0 and are rejected here.
    if (peer.host.isEmpty() || peer.dicomPort <= 0 || peer.aeTitle.isEmpty() || peer.httpPort <= 0)
        return std::nullopt;
    return peer;
}

std::optional<QByteArray> PacsPeer::rest(const QByteArray &method, const QString &path, const QByteArray &body) const
{
    // Plain blocking HTTP/1.0: usable without an application object or an
    // event loop, and the reply ends when the PACS closes the connection.
    const int timeoutMs = 30000;
    QTcpSocket socket;
    // No proxy, so the environment's proxy settings cannot divert the loopback call.
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, quint16(httpPort));
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    // Slashes stay literal so the path keeps its segments; other special characters are
    // percent-encoded.
    QByteArray request = method + ' ' + QUrl::toPercentEncoding(path, "/") + " HTTP/1.0\r\n";
    request += "Host: " + host.toLatin1() + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    request += body;
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return std::nullopt;
    }
    QByteArray reply;
    // Reads until the PACS closes or 30 s pass without data; the last readAll picks up bytes that
    // arrived with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    reply += socket.readAll();

    const int headEnd = reply.indexOf("\r\n\r\n");
    // "HTTP/1.0 200 OK" splits into three words, the second giving status 200; a status outside
    // 200 to 299 yields nothing.
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    if (headEnd < 0 || statusLine.size() < 2)
        return std::nullopt;
    const int status = statusLine.at(1).toInt();
    if (status < 200 || status > 299)
        return std::nullopt;
    // The body is everything after the blank line, taken as it is.
    return reply.mid(headEnd + 4);
}

bool PacsPeer::addModality(const QString &name, const QString &modalityAeTitle, const QString &modalityHost, int port) const
{
    const QJsonObject modality{{"AET", modalityAeTitle}, {"Host", modalityHost}, {"Port", port}};
    return rest("PUT", QStringLiteral("/modalities/") + name, QJsonDocument(modality).toJson()).has_value();
}

bool PacsPeer::removeModality(const QString &name) const
{
    return rest("DELETE", QStringLiteral("/modalities/") + name).has_value();
}

} // namespace TestSupport
