/*
 * Unit tests of RenderContext itself, without routes: init parsing of the size, pixel filter,
 * window and clut settings, and the gates driven directly through acquireGate and releaseGate with
 * ImageRenderCondition objects. PlainContext supplies a context with id 1 and no data context
 * whose render does nothing. The expiry test uses three threads: A holds the render gate, an
 * urgent B waits, and a newer C replaces B, which then gets false, while C is granted with B's
 * settings already applied.
 */
#include "RecordingLog.h"
#include "Render/RenderContext.h"
#include "Render/RenderSettings.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using Nimbra::RenderContext;
using Nimbra::Result;

// A kind that renders nothing; the gate tests drive it by hand.
class PlainContext : public RenderContext
{
public:
    // Id 1 and a null data context suffice because these tests never touch data.
    PlainContext()
        : RenderContext(1, nullptr)
    {
    }
    Result render(QImage &, const QJsonObject &) override { return Result::ok(); }
};

// A body that is not a JSON object yields an empty QJsonObject.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }

// Waits (bounded) until another thread has become the gate's waiter.
bool waitForWaiter(RenderContext &context, int gate)
{
    // About 5000 one-millisecond sleeps, so a stuck thread fails the test after roughly 5 seconds
    // instead of hanging it.
    for (int i = 0; i < 5000; ++i) {
        if (context.hasWaiter(gate))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(RenderContextTest, SizeSettings)
{
    struct Case
    {
        const char *body;
        QByteArray reply;
        QSize size;
    };
    // The size column is imageSize after the call: 7680x4320 is still accepted, 7681 wide is "too
    // big", while a zero, a string, a missing field or 1e12 is "invalid", and every refusal keeps
    // the previous 640x480.
    const Case cases[] = {
        {R"({"size":{"w":640,"h":480}})", "", QSize(640, 480)},
        {R"({"size":{"w":7680,"h":4320}})", "", QSize(7680, 4320)},
        {R"({"size":{"w":7681,"h":100}})", "image size too big", QSize(640, 480)},
        {R"({"size":{"w":0,"h":10}})", "invalid image size", QSize(640, 480)},
        {R"({"size":{"w":"10","h":10}})", "invalid image size", QSize(640, 480)},
        {R"({"size":{"w":10}})", "invalid image size", QSize(640, 480)},
        {R"({"size":{"w":1e12,"h":10}})", "invalid image size", QSize(640, 480)},
    };
    PlainContext context;
    ASSERT_FALSE(context.init(object(R"({"size":{"w":640,"h":480}})")).isError());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Restoring 640x480 before each such case shows that a refusal keeps the size that was set
        // before it.
        if (c.size == QSize(640, 480))
            context.init(object(R"({"size":{"w":640,"h":480}})"));
        const Result result = context.init(object(c.body));
        EXPECT_EQ(result.body, c.reply);
        EXPECT_EQ(result.isError(), !c.reply.isEmpty());
        EXPECT_EQ(context.imageSize(), c.size);
    }

    TestSupport::LogRecorder log;
    context.init(object(R"({"size":{"w":7681,"h":100}})"));
    // A too-big size is also logged as an error naming the requested dimensions.
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "requested image size 7681x100 too big"));
}

TEST(RenderContextTest, ClutSettings)
{
    PlainContext context;
    // Before any init the pixel filter is 1.
    EXPECT_EQ(context.pixelFilter(), 1);
    ASSERT_FALSE(context.init(object(R"({"pixel_filter":"mitchel","window":{"w":400,"l":40}})")).isError());
    EXPECT_EQ(context.pixelFilter(), 3);
    EXPECT_EQ(context.window().width(), 400);
    EXPECT_EQ(context.window().center(), 40);

    // A refused setting stops the ones after it.
    EXPECT_EQ(context.init(object(R"({"pixel_filter":"Lanczos3","window":{"w":1,"l":2}})")).body,
              "invalid pixel filter");
    // Filter names are case-sensitive: "Lanczos3" is refused while "lanczos3" is known, and the
    // window after it stays 400 wide.
    EXPECT_EQ(context.pixelFilter(), 3);
    EXPECT_EQ(context.init(object(R"({"clut":"gray","window":{"w":1,"l":2}})")).body, "invalid clut");
    EXPECT_EQ(context.window().width(), 400);

    for (const char *name : {"bilinear", "bspline", "mitchel", "catmullrom", "lanczos3", "lanczos5", "lanczos7"})
        EXPECT_NE(RenderContext::pixelFilterFromName(name), 0) << name;
    EXPECT_EQ(RenderContext::pixelFilterFromName("mitchell"), 0);
}

TEST(RenderContextTest, ANewerRequestExpiresTheWaitingOne)
{
    PlainContext context;
    Nimbra::Render::ImageRenderCondition a(context, object(R"({"window":{"w":1,"l":1}})"));
    // A free gate is granted at once; false marks A as not urgent.
    ASSERT_TRUE(context.acquireGate(RenderContext::RenderGate, &a, false));

    // B asks urgently and has to wait because A holds the gate.
    std::future<bool> b = std::async(std::launch::async, [&] {
        Nimbra::Render::ImageRenderCondition condition(context, object(R"({"window":{"w":350,"l":50}})"));
        return context.acquireGate(RenderContext::RenderGate, &condition, true);
    });
    ASSERT_TRUE(waitForWaiter(context, RenderContext::RenderGate));
    EXPECT_TRUE(context.isUrgentWaiting());

    std::promise<void> cGranted;
    // C arrives while B waits; B's acquire then returns false.
    std::future<QJsonObject> c = std::async(std::launch::async, [&] {
        Nimbra::Render::ImageRenderCondition condition(context, object(R"({"pixel_filter":"bspline"})"));
        const bool granted = context.acquireGate(RenderContext::RenderGate, &condition, false);
        // What C renders with: the expired B's settings applied first.
        const QJsonObject seen{{"granted", granted}, {"w", context.window().width()}, {"l", context.window().center()}};
        context.releaseGate(RenderContext::RenderGate);
        return seen;
    });
    ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(b.get());
    // A non-urgent newcomer leaves the mark of the urgent one it replaced.
    EXPECT_TRUE(context.isUrgentWaiting());
    // Width 0 is the default window, so B's settings are still unapplied while A holds the gate.
    EXPECT_EQ(context.window().width(), 0) << "nothing is applied before the gate is granted";

    context.releaseGate(RenderContext::RenderGate);
    ASSERT_EQ(c.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // C was granted and saw B's window 350/50, as the existing comment inside C says.
    EXPECT_EQ(c.get(), QJsonObject({{"granted", true}, {"w", 350}, {"l", 50}}));
    // The urgent mark ends once C has been granted and has released the gate.
    EXPECT_FALSE(context.isUrgentWaiting());

    // The gate is free again: a lone request takes it at once.
    Nimbra::Render::ImageRenderCondition d(context, QJsonObject());
    EXPECT_TRUE(context.acquireGate(RenderContext::RenderGate, &d, false));
    context.releaseGate(RenderContext::RenderGate);
}

TEST(RenderContextTest, IndexesOutsideTheGatesAreAlwaysGranted)
{
    PlainContext context;
    RenderContext::RenderCondition condition;
    // Acquiring twice without releasing never blocks for -1 or 4, and leaves no urgent mark.
    for (int index : {-1, 4}) {
        EXPECT_TRUE(context.acquireGate(index, &condition, true));
        EXPECT_TRUE(context.acquireGate(index, &condition, true));
        context.releaseGate(index);
    }
    EXPECT_FALSE(context.isUrgentWaiting());
}

} // namespace
