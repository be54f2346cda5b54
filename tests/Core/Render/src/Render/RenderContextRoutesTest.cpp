/*
 * Exercises the render HTTP routes end to end: creating render contexts, binding requests by
 * context id and session, refusing the project route for other kinds, closing render contexts with
 * their data context, encoding frames as JPEG or PNG, the replies for null, abandoned and
 * unencodable frames, and the expiry of a queued frame. SetUp registers the LatchContext factory
 * under the kind "test" and then builds sessions 1 and 2, each with one page context and one data
 * context, so every test starts with data contexts 100 (session 1) and 200 (session 2). The static
 * latch and counter in LatchContext let a test hold one render inside the render gate while it
 * queues more requests from other threads.
 */
#include "RenderRequest.h"

#include "RecordingLog.h"
#include "Render/RenderContext.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"

#include <QImage>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace RenderTest;
using Nimbra::RenderContext;
using Nimbra::Result;

// Renders a grey frame of its size whose value is the window level; with
// {"block": true} it waits for the test's latch first.
class LatchContext : public RenderContext
{
public:
    using RenderContext::RenderContext;

    // Points at the promise of the running test; it must be set before any render with {"block":
    // true} is sent, since the render waits on its future.
    static std::promise<void> *latch;
    // Counts renders that reached the blocking wait; atomic because renders run on request threads
    // while the test thread polls it.
    static std::atomic<int> rendering;

    Result render(QImage &image, const QJsonObject &settings) override
    {
        // The counter is raised before waiting so the test can tell that this render has started
        // and is holding the render gate.
        if (settings.value("block").toBool()) {
            ++rendering;
            latch->get_future().wait();
        }
        // A failure with no image is what the route test expects to come back as 204 with an empty
        // body.
        if (settings.value("abandon").toBool())
            return Result::failure();
        // Succeeds without touching the image, so the route gets a null image; the test expects
        // 200, an empty body and a "null image rendered" log line.
        if (settings.value("null").toBool())
            return Result::ok();
        // An 8x8 RGB888 red frame, which the route test expects to end in 500 "image encoding
        // failed".
        if (settings.value("unencodable").toBool()) {
            image = QImage(8, 8, QImage::Format_RGB888);
            image.fill(Qt::red);
            return Result::ok();
        }
        // Falls back to 16x8 when no valid size was set; with size 64x48 and window level 90 this
        // gives a 64x48 frame of grey 90.
        image = QImage(imageSize().isValid() ? imageSize() : QSize(16, 8), QImage::Format_Grayscale8);
        image.fill(uint(window().center()));
        return Result::ok();
    }
};

// Reset to nullptr at the end of the expiry test so no later render sees the address of a finished
// local promise.
std::promise<void> *LatchContext::latch = nullptr;
std::atomic<int> LatchContext::rendering{0};

class RenderContextRoutesTest : public RenderRoleTest
{
protected:
    void SetUp() override
    {
        RenderRoleTest::SetUp();
        // The factory receives the new context's id and its data context from the create route.
        Nimbra::Render::registerRenderContextKind("test", [](qint64 id, const auto &dataContext) {
            return std::make_shared<LatchContext>(id, dataContext);
        });
        // The ASSERT inside the loop stops SetUp at the first refused request, naming it in the
        // message.
        for (const char *request : {"/session/create?id=1", "/session/create?id=2", "/pageContext/create?id=10&session=1",
                                    "/pageContext/create?id=20&session=2",
                                    "/dataContext/create?id=100&pageContext=10&session=1",
                                    "/dataContext/create?id=200&pageContext=20&session=2"})
            ASSERT_EQ(get(QString::fromLatin1(request)).status, 201) << request;
    }

    void TearDown() override
    {
        // Unregisters the kind before the base teardown so the next test's SetUp can register it
        // again.
        Nimbra::Render::unregisterRenderContextKind("test");
        RenderRoleTest::TearDown();
    }

    // Posts to /render/create with the query items exactly as given and an optional JSON body.
    static Reply create(const QString &items, const QByteArray &body = QByteArray())
    {
        return renderRequest(Nimbra::Http::Post, "/render/create?" + items, body);
    }

    // Session 1 is the default because it owns the contexts created in these tests.
    static Reply frame(qint64 id, const QByteArray &body, qint64 session = 1)
    {
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/render/render?id=%1&session=%2").arg(id).arg(session),
                             body);
    }
};

TEST_F(RenderContextRoutesTest, Creation)
{
    struct Case
    {
        const char *items;
        QByteArray body;
        int status;
        QByteArray reply;
    };
    // Cases run in order and depend on each other: the second reuses id 5 from the first to hit
    // the duplicate check, and every id 7 case is refused for a different reason; the kind name
    // "Test" shows kind lookup is case-sensitive.
    const Case cases[] = {
        {"id=5&session=1&dataContext=100&type=test", R"({"window":{"w":10,"l":20}})", 201, R"({"id":5})"},
        {"id=5&session=1&dataContext=100&type=test", R"({"size":{"w":8,"h":8}})", 400,
         "render context with such id already exists"},
        {"id=6&session=1&dataContext=100&type=test", "", 201, R"({"id":6})"},
        {"id=7&session=1&dataContext=999&type=test", "", 404, "data context doesn't exists"},
        {"id=7&session=1&dataContext=200&type=test", "", 403, "foreign session data context"},
        {"id=7&session=1&dataContext=100&type=Test", "", 400, "unknown render context type"},
        {"id=7&session=1&dataContext=100&type=hologram", "", 400, "unknown render context type"},
        {"id=7&session=1&dataContext=100&type=test", R"({"size":{"w":7681,"h":100}})", 400, "image size too big"},
        {"id=7&session=1&dataContext=100&type=test", "[1]", 400, "json object expected"},
        {"id=7&session=1&type=test", "", 400, "query item expected: dataContext"},
        {"id=x&session=1&dataContext=100&type=test", "", 400, "unable to convert request param #0: x to long integer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items);
        const Reply reply = create(QString::fromLatin1(c.items), c.body);
        EXPECT_EQ(reply.status, c.status);
        // JSON replies are compared as documents so key order and spacing do not matter; error
        // replies are plain text compared byte for byte.
        if (c.reply.startsWith('{'))
            EXPECT_EQ(QJsonDocument::fromJson(reply.body), QJsonDocument::fromJson(c.reply));
        else
            EXPECT_EQ(reply.body, c.reply);
    }
    // None of the refused requests left a context registered under id 7.
    EXPECT_FALSE(Nimbra::Render::findRenderContext(7));
    // The refused duplicate did not touch the registered context.
    EXPECT_EQ(Nimbra::Render::findRenderContext(5)->window().center(), 20);
}

TEST_F(RenderContextRoutesTest, BindingByIdAndSession)
{
    create("id=5&session=1&dataContext=100&type=test");
    struct Case
    {
        int method;
        const char *request;
        int status;
        QByteArray reply;
    };
    // Order matters here too: the next-to-last close succeeds and the last one then finds nothing;
    // an unknown id gives 400 on /render/render but 404 on /render/close, and the histogram and
    // project routes refuse the "test" kind with different texts.
    const Case cases[] = {
        {Nimbra::Http::Get, "/render/close?session=1", 400, "invalid render context id or no render context id specified"},
        {Nimbra::Http::Get, "/render/close?id=9&session=1", 404, "render context not found"},
        {Nimbra::Http::Get, "/render/close?id=5", 400, "invalid render session id or no render session id specified"},
        {Nimbra::Http::Get, "/render/close?id=5&session=2", 403, "foreign session render context"},
        {Nimbra::Http::Post, "/render/render?id=9&session=1", 400, "render context not found"},
        {Nimbra::Http::Post, "/render/render?id=5&session=2", 403, "foreign session render context"},
        {Nimbra::Http::Post, "/render/update?id=5&session=1", 200, ""},
        {Nimbra::Http::Post, "/render/info?id=5&session=1", 200, ""},
        {Nimbra::Http::Get, "/render/volume_histogram?id=5&session=1", 400, "invalid context type"},
        {Nimbra::Http::Post, "/render/project?id=5&session=1", 400, "invalid render context type"},
        {Nimbra::Http::Get, "/render/close?id=5&session=1", 200, ""},
        {Nimbra::Http::Get, "/render/close?id=5&session=1", 404, "render context not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Each request carries "{}" so only the query and the context decide the reply.
        const Reply reply = renderRequest(c.method, QString::fromLatin1(c.request), "{}");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }
}

TEST_F(RenderContextRoutesTest, ProjectRefusesOtherKindsBeforeReadingTheBody)
{
    // Uses a registered kind other than "test" so that project's kind check is reached.
    ASSERT_EQ(create("id=8&session=1&dataContext=100&type=image").status, 201);
    // A truncated object, a non-object and a valid empty object all get the same refusal, showing
    // the kind is checked before the body is parsed.
    for (const QByteArray &body : {QByteArray("{\"point\":"), QByteArray("[1]"), QByteArray("{}")}) {
        const Reply reply = renderRequest(Nimbra::Http::Post, "/render/project?id=8&session=1", body);
        EXPECT_EQ(reply.status, 400) << body.constData();
        EXPECT_EQ(reply.body, "invalid render context type") << body.constData();
    }
    // The context is bound before its kind is looked at.
    EXPECT_EQ(renderRequest(Nimbra::Http::Post, "/render/project?id=9&session=1", "{").body,
              "render context not found");
}

TEST_F(RenderContextRoutesTest, ClosingTheDataContextTakesItsRenderContexts)
{
    create("id=5&session=1&dataContext=100&type=test");
    // A weak_ptr observes the context without keeping it alive, so expiry below proves nothing
    // else still owns it.
    std::weak_ptr<RenderContext> held = Nimbra::Render::findRenderContext(5);
    get("/dataContext/close?id=100&session=1");
    EXPECT_FALSE(Nimbra::Render::findRenderContext(5));
    EXPECT_TRUE(held.expired());
}

TEST_F(RenderContextRoutesTest, FramesAsJpegOrPng)
{
    create("id=5&session=1&dataContext=100&type=test", R"({"size":{"w":64,"h":48},"window":{"w":100,"l":90}})");
    // An empty body selects the default encoding, JPEG at the encoder's default quality, and is
    // the reference for the loop below.
    const Reply jpeg = frame(5, "");
    ASSERT_EQ(jpeg.status, 200);
    EXPECT_TRUE(jpeg.headers.contains("image/jpeg")) << jpeg.headers.constData();
    const QImage decoded = QImage::fromData(jpeg.body, "JPG");
    ASSERT_EQ(decoded.size(), QSize(64, 48));
    // JPEG is lossy, so the grey level 90 is allowed to drift by 2.
    EXPECT_NEAR(qGray(decoded.pixel(10, 10)), 90, 2);

    // Qualities outside 1..100 mean the encoder's 75; other formats mean JPEG.
    for (const char *body : {R"({"jpeg_quality":0})", R"({"jpeg_quality":101})", R"({"image_format":"gif"})",
                             R"({"jpeg_quality":"high"})"})
        EXPECT_EQ(frame(5, body).body, jpeg.body) << body;
    // A valid quality of 10 changes the bytes, so quality is really passed on when it lies in
    // 1..100.
    EXPECT_NE(frame(5, R"({"jpeg_quality":10})").body, jpeg.body);

    // PNG ignores jpeg_quality.
    const Reply png = frame(5, R"({"image_format":"png","jpeg_quality":10})");
    ASSERT_EQ(png.status, 200);
    EXPECT_TRUE(png.headers.contains("image/png")) << png.headers.constData();
    const QImage lossless = QImage::fromData(png.body, "PNG");
    ASSERT_EQ(lossless.size(), QSize(64, 48));
    // PNG is lossless, so the far corner must hold exactly 90, showing the whole frame was filled.
    EXPECT_EQ(qGray(lossless.pixel(63, 47)), 90);

    // A malformed frame body is reported with a parser message after this fixed prefix.
    EXPECT_TRUE(frame(5, "{\"window\":").body.startsWith("json parsing error: "));
}

TEST_F(RenderContextRoutesTest, NullAbandonedAndFailedFrames)
{
    create("id=5&session=1&dataContext=100&type=test");
    // Captures log messages while it is alive, which covers the null frame below.
    TestSupport::LogRecorder log;
    const Reply empty = frame(5, R"({"null":true})");
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.isEmpty());
    EXPECT_TRUE(log.contains("null image rendered"));
    const Reply abandoned = frame(5, R"({"abandon":true})");
    EXPECT_EQ(abandoned.status, 204);
    EXPECT_TRUE(abandoned.body.isEmpty());
    // A failed encode is no empty success.
    const Reply failed = frame(5, R"({"unencodable":true})");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "image encoding failed");
    // The gates were given back on every way out.
    EXPECT_EQ(frame(5, "").status, 200);
}

TEST_F(RenderContextRoutesTest, ANewerFrameExpiresTheWaitingOne)
{
    // A 16x16 frame at level 10, so A's output can be told apart from the level 200 that B
    // carries.
    create("id=5&session=1&dataContext=100&type=test", R"({"size":{"w":16,"h":16},"window":{"w":10,"l":10}})");
    // Held for the whole test to poll hasWaiter on the render gate.
    std::shared_ptr<RenderContext> context = Nimbra::Render::findRenderContext(5);
    std::promise<void> latch;
    LatchContext::latch = &latch;
    // Reset because the counter is static and would keep counts from earlier tests.
    LatchContext::rendering = 0;

    // A blocks inside render while holding the render gate until the latch is set.
    auto a = std::async(std::launch::async, [&] { return frame(5, R"({"block":true,"image_format":"png"})"); });
    // Polls for up to about 5 seconds until A is inside render; the ASSERT then requires exactly
    // one blocked render.
    for (int i = 0; i < 5000 && LatchContext::rendering.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(LatchContext::rendering.load(), 1);

    // B queues on the render gate behind A.
    auto b = std::async(std::launch::async, [&] { return frame(5, R"({"window":{"w":10,"l":200}})"); });
    // C is started only once B is the registered waiter, so C is the newer request that replaces
    // B.
    for (int i = 0; i < 5000 && !context->hasWaiter(RenderContext::RenderGate); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto c = std::async(std::launch::async, [&] { return frame(5, R"({"image_format":"png"})"); });

    ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Reply expired = b.get();
    // B is the expired one and is answered with 429 while A still blocks.
    EXPECT_EQ(expired.status, 429);
    EXPECT_EQ(expired.body, "request is expired");
    // C stays queued because A still holds the gate; 50 ms is only a short check that it has not
    // finished.
    EXPECT_EQ(c.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "C must wait for A";

    // Releasing the latch lets A finish and hand the gate to C.
    latch.set_value();
    ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(c.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A renders level 10 because B's window was not applied before A's render.
    EXPECT_EQ(qGray(QImage::fromData(a.get().body, "PNG").pixel(0, 0)), 10);
    // C renders with the expired B's window.
    EXPECT_EQ(qGray(QImage::fromData(c.get().body, "PNG").pixel(0, 0)), 200);
    LatchContext::latch = nullptr;
}

} // namespace
