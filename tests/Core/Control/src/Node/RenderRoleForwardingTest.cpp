/*
 * Runs the control routes against the real render role in the same process, with no recording
 * handlers in between. SetUp resets configuration, registers session and render context managers,
 * render settings, devices and both route sets, and installs a telemetry hook that collects
 * "<event name> <context id>" strings. Each session gets a render-role session on node 1 and a
 * page context. The test creates a data context, uploads one 64 x 64 image the way the storage
 * role would, creates a render context from it, then asks for frames.
 */
#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Http/RequestProcessor.h"
#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "Node/NodeRequests.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Render/RequestProcessor.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionManager.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryEvent.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include "ForwardingFixture.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <mutex>

using namespace Nimbra;

namespace {

// Compact JSON, as the render role is given it in bodies and query values.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The control routes in front of the real render role: data contexts, render
// contexts and frames of one 64 x 64 image uploaded as the storage role would.
class ForwardingToRenderRole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Configuration::resetToDefaults();
        Control::registerSessionContextManagers();
        Render::resetRenderSettings();
        Render::initDevices(-1);
        Render::registerContextManagers();
        Render::registerRoutes();
        Control::registerRoutes();
        // The hook captures this, so TearDown removes it before anything else.
        setTelemetryPostHook([this](const QList<TelemetryEvent> &posted) {
            std::lock_guard<std::mutex> lock(mutex);
            for (const TelemetryEvent &event : posted)
                events.append(QStringLiteral("%1 %2").arg(telemetryEventNames().nameOf(event.eventCode()),
                                                          event.values().value(TelemetryParameters::contextId).toString()));
        });
        a = addSession(5);
        b = addSession(6);
    }

    void TearDown() override
    {
        // TearDown undoes SetUp's registrations and also releases the render object cache and
        // devices, ending with a configuration reset.
        setTelemetryPostHook({});
        Control::clearRoutes();
        a.reset();
        b.reset();
        Control::unregisterSessionContextManagers();
        Render::clearRoutes();
        Render::unregisterContextManagers();
        Render::releaseObjectCache();
        Render::releaseDevices();
        Configuration::resetToDefaults();
    }

    // A user session with its render session and first page context.
    std::shared_ptr<TestUserSession> addSession(int userId)
    {
        // The control session and the render session take ids from the same counter, so the two
        // ids differ.
        auto session = std::make_shared<TestUserSession>(Control::nextSessionId(), userId);
        const qint64 renderSession = Control::nextSessionId();
        QByteArray body, headers;
        // Creates the render role's own session directly through the node request, which must
        // answer 201.
        EXPECT_EQ(Control::renderNodeRequest(1, QStringLiteral("/session/create"),
                                             QUrlQuery(QStringLiteral("id=%1").arg(renderSession)), QByteArray(), body,
                                             headers, nullptr),
                  201);
        // Binds the control session to that render session on node 1, so forwarded requests name
        // it.
        session->setRenderNodeSession(1, renderSession);
        EXPECT_EQ(Control::addSession(session).kind, Result::Created);
        // This request is the fixture's own, so it carries the new session's id and key.
        EXPECT_EQ(request(Http::Post, "/pagecontext", session).status, 201);
        return session;
    }

    Answer request(int method, const QString &path, const std::shared_ptr<Control::Session> &session,
                   const QByteArray &body = QByteArray())
    {
        // The session items are always added after a '?', so the path passed in must not carry a
        // query of its own.
        const QString target = QStringLiteral("%1?sessionId=%2&sessionKey=%3")
                                   .arg(path)
                                   .arg(session->id())
                                   .arg(QString::fromLatin1(session->key()));
        HttpRequestParser parser(nullptr, method, HttpRequestParser::urlFromTarget(target.toUtf8()), body, QByteArray());
        HttpResponse response(0, &parser);
        Control::RequestProcessor::answer(parser, response);
        return {response.status(), response.body(), response.headerLines(), response.keepAlive()};
    }

    // What the storage role's upload does: the image's description, then its pixels.
    void uploadImage(qint64 dataContext)
    {
        // 64 * 64 signed 16-bit values take 8192 bytes.
        QByteArray pixels(64 * 64 * 2, Qt::Uninitialized);
        auto *values = reinterpret_cast<qint16 *>(pixels.data());
        for (int i = 0; i < 64 * 64; ++i)
            values[i] = qint16((i % 64) * 16);
        const QJsonObject data =
            imageMetadataToJson(Tessal::ImageMetaData(QSize(64, 64), Tessal::PixelType::Signed16, 1.0f, 0.0f));
        const QJsonObject series{{"images", QJsonArray{QJsonObject{{"uid", uid.toJson()}, {"data", data}}}}};
        QByteArray body, headers;
        const QUrlQuery id(QStringLiteral("id=%1").arg(dataContext));
        // The series description goes first; the pixel upload that follows names the same uid and
        // data.
        ASSERT_EQ(Control::renderNodeRequest(1, "/dataContext/add/series", id, compact(series), body, headers, nullptr), 200)
            << body.constData();
        QUrlQuery upload = id;
        // Both JSON values are percent-encoded so their braces and quotes stay inside one query
        // value.
        upload.addQueryItem("uid", QString::fromLatin1(QUrl::toPercentEncoding(compact(uid.toJson()))));
        upload.addQueryItem("data", QString::fromLatin1(QUrl::toPercentEncoding(compact(data))));
        ASSERT_EQ(Control::renderNodeRequest(1, "/dataContext/upload/pixdata", upload, pixels, body, headers, nullptr), 200)
            << body.constData();
    }

    // Swaps the list out under the lock, so each call returns only what arrived since the last
    // one.
    QStringList takeEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList taken;
        taken.swap(events);
        return taken;
    }

    // The same uid names the image in the series, in the upload and in the render context
    // creation.
    const DicomImageUid uid{QStringLiteral("1.2.3.4"), 0};
    std::shared_ptr<TestUserSession> a;
    std::shared_ptr<TestUserSession> b;
    std::mutex mutex;
    QStringList events;
};

} // namespace

TEST_F(ForwardingToRenderRole, FramesOfAHeldRenderContextReachTheBrowser)
{
    const Answer data = request(Http::Post, "/render/data", a);
    ASSERT_LT(data.status, 300) << data.body.constData();
    const qint64 dataContext = QJsonDocument::fromJson(data.body).object().value("id").toVariant().toLongLong();
    uploadImage(dataContext);

    // The creation carries its body, so the render role gets the POST it takes.
    takeEvents();
    const QByteArray create = compact({{"id", dataContext}, {"image", uid.toJson()}, {"size", QJsonObject{{"w", 256}, {"h", 256}}}});
    const Answer created = request(Http::Post, "/render/image/render", a, create);
    ASSERT_EQ(created.status, 201) << created.body.constData();
    // The control side's id of the new render context, as its event names it.
    const QStringList createdEvents = takeEvents();
    ASSERT_EQ(createdEvents.size(), 1);
    // The event text is "<name> <id>", so section 1 is the control side's render context id.
    const qint64 render = createdEvents.first().section(' ', 1).toLongLong();
    const QString frame = QStringLiteral("/render/image/render/%1/render");

    const Answer jpeg = request(Http::Post, frame.arg(render), a, R"({"jpeg_quality":90})");
    EXPECT_EQ(jpeg.status, 200);
    EXPECT_TRUE(jpeg.headers.contains("image/jpeg")) << jpeg.headers.constData();
    // The frame has the 256 x 256 size from the creation request, not the 64 x 64 of the image.
    EXPECT_EQ(QImage::fromData(jpeg.body, "JPEG").size(), QSize(256, 256));
    EXPECT_EQ(takeEvents(), QStringList{QStringLiteral("rendering %1").arg(render)});

    // Without a body the frame goes as GET, which the render role refuses;
    // the frame's event still goes out.
    const Answer empty = request(Http::Post, frame.arg(render), a);
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, "unknown request");
    EXPECT_EQ(takeEvents(), QStringList{QStringLiteral("rendering %1").arg(render)});

    // Another session names neither context.
    EXPECT_EQ(request(Http::Post, frame.arg(render), b, R"({"jpeg_quality":90})").body, "render context not found");
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/render/data/%1").arg(dataContext), b).body, "data context doesn't exists");
    EXPECT_TRUE(takeEvents().isEmpty());
}
