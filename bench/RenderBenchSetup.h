#pragma once

// The render role's side of the frame benchmarks: one image uploaded into a
// data context, as the storage role would send it.

#include "HttpBenchClient.h"

#include "Json/DicomImageUid.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Render/RequestProcessor.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <thread>

namespace RenderBenchSetup {

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Render session 1, page context 10 and data context 100 holding the image;
// false, with the refusal printed, when the render role refuses a step.
inline bool loadImage(HttpBenchClient::KeepAliveClient &client, const Nimbra::DicomImageUid &uid,
                      const QJsonObject &metadata, const QByteArray &pixels)
{
    if (client.request("GET", "/session/create?id=1").status != 201 ||
        client.request("GET", "/pageContext/create?id=10&session=1").status != 201 ||
        client.request("GET", "/dataContext/create?id=100&pageContext=10&session=1").status != 201)
        return false;
    const QJsonObject series{{"images", QJsonArray{QJsonObject{{"uid", uid.toJson()}, {"data", metadata}}}}};
    if (client.request("POST", "/dataContext/add/series?id=100", compact(series)).status != 200)
        return false;
    const HttpBenchClient::Reply stored = client.request(
        "POST", "/dataContext/upload/pixdata?id=100&uid=" + QUrl::toPercentEncoding(compact(uid.toJson())) +
                    "&data=" + QUrl::toPercentEncoding(compact(metadata)),
        pixels);
    if (stored.status != 200 || !stored.body.contains("\"loaded\"")) {
        std::fprintf(stderr, "upload: %d %s\n", stored.status, stored.body.constData());
        return false;
    }
    return true;
}

// The render role on a loopback listener served by the application's event
// loop while bench(port) runs on a thread of its own; bench's result, or 1
// when the listener does not start.
inline int runOnRenderListener(QCoreApplication &app, const std::function<int(quint16)> &bench)
{
    Nimbra::Render::resetRenderSettings();
    Nimbra::Render::initDevices(-1);
    Nimbra::Render::registerContextManagers();
    Nimbra::Render::registerRoutes();
    Nimbra::Render::RequestListener listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "render listener did not start\n");
        return 1;
    }
    int result = 1;
    std::thread runner([&] {
        result = bench(listener.serverPort());
        std::fflush(stdout);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    listener.close();
    Nimbra::Render::clearRoutes();
    Nimbra::Render::unregisterContextManagers();
    Nimbra::Render::releaseObjectCache();
    Nimbra::Render::releaseDevices();
    return result;
}

} // namespace RenderBenchSetup
