#include "PacsPeer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>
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
    if (peer.host.isEmpty() || peer.dicomPort <= 0 || peer.aeTitle.isEmpty() || peer.httpPort <= 0)
        return std::nullopt;
    return peer;
}

std::optional<QByteArray> PacsPeer::rest(const QByteArray &method, const QString &path, const QByteArray &body) const
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(httpPort);
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(30000);
    if (!reply->isFinished())
        loop.exec();
    std::optional<QByteArray> result;
    if (reply->isFinished() && reply->error() == QNetworkReply::NoError)
        result = reply->readAll();
    reply->abort();
    delete reply;
    return result;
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
