// The control role's hop in front of the render role: JPEG frames (quality
// 90) of CT_small at 256 x 256 on one keep-alive connection, through the
// control route "/render/image/render/{id}/render" and straight into the
// render role's "/render/render"; the hop is the difference per frame.
// Beside it, in the same run, Debian's nginx: a 30 KB JPEG served directly
// and through a loopback proxy_pass location, whose difference is nginx's
// proxy hop. The frame bytes go from the render role into the browser's
// response; the control side never copies them.
//
// nginx is started on free loopback ports with its files in a temporary
// folder and stopped at the end.
//
// Usage: control-forwarding-bench [frames] (default 2000)

#include "Http/ControlRoutes.h"
#include "Http/RequestListener.h"
#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "Node/Forwarding.h"
#include "Node/NodeDispatcher.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Render/RequestProcessor.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionManager.h"
#include "Session/UserSession.h"
#include "User/UserSessionFeatures.h"

#include "../BenchSupport.h"
#include "../HttpBenchClient.h"
#include "../RenderBenchSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace HttpBenchClient;
using namespace RenderBenchSetup;

namespace {

using Clock = std::chrono::steady_clock;

// CT_small's stored values as little-endian int16 in <folder>/ct.raw; prints
// the instance UID, rows, columns, slope and intercept.
const char *sliceScript = R"(
import sys, pydicom
folder = sys.argv[1]
d = pydicom.dcmread('/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm')
d.pixel_array.astype('<i2').tofile(folder + '/ct.raw')
print(d.SOPInstanceUID)
print(d.Rows)
print(d.Columns)
print(float(getattr(d, 'RescaleSlope', 1)))
print(float(getattr(d, 'RescaleIntercept', 0)))
)";

// A browser session of the control role whose render-side contexts are made
// here, straight on the render role.
class BenchSession : public Nimbra::Control::UserSession
{
public:
    BenchSession()
        : UserSession(Nimbra::Control::nextSessionId(), 1, Nimbra::Control::SessionParams(1, "bench"),
                      std::make_shared<Nimbra::Control::Implementation::UserSessionFeatures>(1, QStringLiteral("bench")))
    {
    }
};

// Render session 1, page context 10, data context 100 with CT_small, and
// image render context 1 at 256 x 256.
bool setUpRenderSide(quint16 renderPort, const QString &folder, const QStringList &slice)
{
    QFile raw(QDir(folder).filePath(QStringLiteral("ct.raw")));
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pixels = raw.readAll();
    const Nimbra::DicomImageUid uid(slice.value(0), 0);
    const QJsonObject data = Nimbra::imageMetadataToJson(
        Tessal::ImageMetaData(QSize(slice.value(2).toInt(), slice.value(1).toInt()), Tessal::PixelType::Signed16,
                              slice.value(3).toFloat(), slice.value(4).toFloat()));
    KeepAliveClient client(renderPort);
    if (!loadImage(client, uid, data, pixels))
        return false;
    const QByteArray create = compact({{"image", uid.toJson()}, {"size", QJsonObject{{"w", 256}, {"h", 256}}}});
    const Reply made = client.request("POST", "/render/create?id=1&session=1&dataContext=100&type=image", create);
    if (made.status != 201) {
        std::fprintf(stderr, "render/create: %d %s\n", made.status, made.body.constData());
        return false;
    }
    return true;
}

// Seconds for `count` requests on one connection; negative when one does not
// answer as expected (a JPEG, or the given status).
double sequentialSeconds(quint16 port, int count, const std::function<Reply(KeepAliveClient &)> &request,
                         int status = 0)
{
    const auto expected = [status](const Reply &reply) { return status ? reply.status == status : isJpeg(reply); };
    KeepAliveClient client(port);
    for (int i = 0; i < 20; ++i)
        if (!expected(request(client)))
            return -1;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!expected(request(client)))
            return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// nginx serving <folder>/www/frame.jpg at /frame.jpg on one port and, on
// another, through proxy_pass to the first at /proxied/frame.jpg.
class NginxYardstick
{
public:
    bool start(const QString &folder)
    {
        // nginx's workers may run as another user: they need to read the file.
        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther;
        QFile::setPermissions(QFileInfo(folder).path(), open);
        directPort = freePort();
        proxyPort = freePort();
        QDir(folder).mkpath(QStringLiteral("www"));
        QDir(folder).mkpath(QStringLiteral("logs"));
        QByteArray jpeg(30 * 1024, Qt::Uninitialized);
        for (char &byte : jpeg)
            byte = char(QRandomGenerator::global()->generate());
        jpeg[0] = char(0xff);
        jpeg[1] = char(0xd8);
        const QString frame = QDir(folder).filePath(QStringLiteral("www/frame.jpg"));
        if (!BenchSupport::saveFile(frame, jpeg.constData(), jpeg.size()))
            return false;
        for (const QString &path : {folder, QDir(folder).filePath(QStringLiteral("www"))})
            QFile::setPermissions(path, open);
        QFile::setPermissions(frame, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        const QString config = QStringLiteral(R"(
worker_processes 1;
pid %1/nginx.pid;
error_log %1/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;
    keepalive_requests 100000;
    upstream direct { server 127.0.0.1:%2; keepalive 4; }
    server { listen 127.0.0.1:%2; root %1/www; }
    server {
        listen 127.0.0.1:%3;
        location /proxied/ {
            proxy_pass http://direct/;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
    }
}
)")
                                   .arg(folder)
                                   .arg(directPort)
                                   .arg(proxyPort);
        const QString configPath = QDir(folder).filePath(QStringLiteral("nginx.conf"));
        if (!BenchSupport::saveFile(configPath, config.toUtf8().constData(), config.toUtf8().size()))
            return false;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/nginx"),
                        {QStringLiteral("-p"), folder, QStringLiteral("-c"), configPath, QStringLiteral("-g"),
                         QStringLiteral("daemon off;")});
        if (!m_process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (m_process.state() != QProcess::Running)
                return false;
            KeepAliveClient client(directPort);
            if (client.isConnected() && isJpeg(client.request("GET", "/frame.jpg")))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() { BenchSupport::stopProcess(m_process); }

    ~NginxYardstick() { stop(); }

    quint16 directPort = 0;
    quint16 proxyPort = 0;

private:
    QProcess m_process;
};

int runBench(quint16 renderPort, quint16 controlPort, const QByteArray &sessionItems, const QString &folder,
             int frames)
{
    const QStringList slice = BenchSupport::runPython(sliceScript, {folder});
    if (slice.size() != 5 || !setUpRenderSide(renderPort, folder, slice)) {
        std::fprintf(stderr, "the render side was not set up\n");
        return 1;
    }
    NginxYardstick nginx;
    if (!nginx.start(QDir(folder).filePath(QStringLiteral("nginx")))) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const QByteArray body = R"({"jpeg_quality":90})";
    const auto directFrame = [&](KeepAliveClient &client) {
        return client.request("POST", "/render/render?id=1&session=1", body);
    };
    const auto forwardedFrame = [&](KeepAliveClient &client) {
        return client.request("POST", "/render/image/render/1/render?" + sessionItems, body);
    };
    // Each side twice, interleaved, the better run counting: the rendering
    // dominates both, so drifts of the machine would hide the hop.
    double direct = sequentialSeconds(renderPort, frames, directFrame);
    double forwarded = sequentialSeconds(controlPort, frames, forwardedFrame);
    direct = std::min(direct, sequentialSeconds(renderPort, frames, directFrame));
    forwarded = std::min(forwarded, sequentialSeconds(controlPort, frames, forwardedFrame));
    // Frames cost milliseconds and vary with the machine's load; an empty
    // frame request, which the render role refuses at once (the control side
    // forwards it as GET), shows the hop itself.
    const double refusedDirect = sequentialSeconds(
        renderPort, frames, [&](KeepAliveClient &client) { return client.request("GET", "/render/render?id=1&session=1"); },
        400);
    const double refusedForwarded = sequentialSeconds(
        controlPort, frames,
        [&](KeepAliveClient &client) { return client.request("POST", "/render/image/render/1/render?" + sessionItems); },
        400);
    const double served = sequentialSeconds(nginx.directPort, frames,
                                            [&](KeepAliveClient &client) { return client.request("GET", "/frame.jpg"); });
    const double proxied = sequentialSeconds(
        nginx.proxyPort, frames, [&](KeepAliveClient &client) { return client.request("GET", "/proxied/frame.jpg"); });
    nginx.stop();
    if (direct < 0 || forwarded < 0 || refusedDirect < 0 || refusedForwarded < 0 || served < 0 || proxied < 0) {
        std::fprintf(stderr, "a request failed (%g %g %g %g %g %g)\n", direct, forwarded, refusedDirect,
                     refusedForwarded, served, proxied);
        return 1;
    }
    const auto us = [frames](double seconds) { return seconds * 1e6 / frames; };
    const double frameHop = us(forwarded) - us(direct);
    const double refusedHop = us(refusedForwarded) - us(refusedDirect);
    const double nginxHop = us(proxied) - us(served);
    std::printf("%d requests each on one keep-alive connection, us/request\n", frames);
    std::printf("%-46s %10.1f\n", "render role, /render/render (256x256 q90)", us(direct));
    std::printf("%-46s %10.1f\n", "control route in front of it", us(forwarded));
    std::printf("%-46s %10.1f\n", "render role, empty frame refused", us(refusedDirect));
    std::printf("%-46s %10.1f\n", "control route in front of it", us(refusedForwarded));
    std::printf("%-46s %10.1f\n", "nginx, 30 KB JPEG served", us(served));
    std::printf("%-46s %10.1f\n", "nginx, through proxy_pass", us(proxied));
    std::printf("%-46s %10.1f %10.1f %7.2fx  (control hop / nginx hop; aim <= 0.25)\n", "hop on frames: control, nginx",
                frameHop, nginxHop, frameHop / nginxHop);
    std::printf("%-46s %10.1f %10.1f %7.2fx\n", "hop on refused frames: control, nginx", refusedHop, nginxHop,
                refusedHop / nginxHop);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2000;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    Nimbra::Render::resetRenderSettings();
    Nimbra::Render::initDevices(-1);
    Nimbra::Render::registerContextManagers();
    Nimbra::Render::registerRoutes();
    Nimbra::setNodeDispatcher(Nimbra::NodeType::Render, &Nimbra::Render::RequestProcessor::dispatch);
    Nimbra::Control::registerSessionContextManagers();
    Nimbra::Control::registerRoutes();
    auto session = std::make_shared<BenchSession>();
    session->setRenderNodeSession(1, 1);
    if (Nimbra::Control::addSession(session).isError())
        return 1;
    // The render context made straight on the render role is the session's.
    Nimbra::Control::holdContext(*session, Nimbra::Control::HeldContext::Render, 1, 1);
    const QByteArray sessionItems = "sessionId=" + QByteArray::number(session->id()) + "&sessionKey=" + session->key();

    Nimbra::Render::RequestListener renderListener;
    Nimbra::Control::RequestListener controlListener;
    if (!renderListener.listen(QHostAddress::LocalHost, 0) || !controlListener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "listeners did not start\n");
        return 1;
    }
    int result = 1;
    std::thread runner([&] {
        result = runBench(renderListener.serverPort(), controlListener.serverPort(), sessionItems, folder.path(), frames);
        std::fflush(stdout);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    controlListener.close();
    renderListener.close();
    session.reset();
    Nimbra::Control::clearRoutes();
    Nimbra::Control::unregisterSessionContextManagers();
    Nimbra::Render::clearRoutes();
    Nimbra::Render::unregisterContextManagers();
    Nimbra::Render::releaseObjectCache();
    Nimbra::Render::releaseDevices();
    return result;
}
