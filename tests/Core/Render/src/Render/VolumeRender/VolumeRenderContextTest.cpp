/*
 * Exercises the volume render context through its HTTP routes on a 16 x 16 x 8 volume whose stored
 * value depends only on the column, 1000 + 10 x, so each expected frame, histogram and picked
 * point can be worked out by hand. The fixture registers an "observed" context kind that exposes
 * the renderer's settings and can stall the first frame in applyClut until an urgent render is
 * queued behind it. Tests cover creation and binding, clamping of quality factors, camera
 * validation, mask edits with their undo queue, the histogram, urgent cancellation and picking a
 * point in the last frame.
 */
#include "VolumeRender/VolumeContextTest.h"

#include "Json/ValueCodecs.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"
#include "Render/VolumeModel.h"
#include "Render/VolumeRender/VolumeRenderContext.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

namespace {

using namespace RenderTest;
using Nimbra::VolumeRenderContext;

constexpr int side = 16;
constexpr int slices = 8;

// An empty or non-object body parses to an empty object, so the miss cases compare against
// QJsonObject() whether the reply is empty or {}.
QJsonObject json(const Reply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

// Keeps the renderer in reach and, on request, holds the first frame until
// an urgent request waits behind it.
class ObservedVolumeContext : public VolumeRenderContext
{
public:
    using VolumeRenderContext::VolumeRenderContext;
    using VolumeRenderContext::renderer;

    // Armed by a test just before one render; cleared on first use so only one frame is held back.
    static std::promise<void> *frameStarted;

    bool applyClut(int layer, int mask, const Tessal::RenderTable &table, const Tessal::Window &window) override
    {
        if (frameStarted) {
            // Signalled before waiting so the test thread can send its urgent request while this
            // frame is still inside applyClut.
            frameStarted->set_value();
            // Cleared before the wait so the urgent frame, which also passes through applyClut, is
            // not held, and set_value is not repeated on the same promise, which would throw.
            frameStarted = nullptr;
            // The ten-second limit lets the frame finish even if no urgent request arrives, so a
            // failing test cannot hang here.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!isUrgentWaiting() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return VolumeRenderContext::applyClut(layer, mask, table, window);
    }
};

std::promise<void> *ObservedVolumeContext::frameStarted = nullptr;

// A red step at the window's middle: transparent below, opaque unlit red
// from there on.
QJsonObject redStepClut()
{
    const auto point = [](const char *d, const char *a) {
        return QJsonObject{{"d", d}, {"a", a}, {"r", "255"}, {"g", "0"}, {"b", "0"},
                           {"amb", "1"}, {"dif", "0"}, {"spec", "0"}};
    };
    // With d 50 at the window's middle, the near-vertical ramp from 49.999 to 50 leaves no
    // half-opaque sample: at level 1075, column 7 (1070) is fully transparent and column 8 (1080)
    // fully opaque.
    const QJsonArray points{point("0", "0"), point("49.999", "0"), point("50", "1"), point("100", "1")};
    return {{"type", "wl"},
            {"settings", QJsonObject{{"charts", QJsonArray{QJsonObject{{"name", "step"}, {"points", points}}}}}}};
}

class VolumeRenderContextTest : public VolumeContextTest
{
protected:
    void SetUp() override
    {
        VolumeContextTest::SetUp();
        // Registered per test and removed in TearDown, so the observed kind exists only while this
        // fixture runs.
        Nimbra::Render::registerRenderContextKind("observed", [](qint64 id, const auto &dataContext) {
            return std::make_shared<ObservedVolumeContext>(id, dataContext);
        });
        // Must precede the upload, whose requests all target data context 100.
        openDataContexts({100});
        // Every slice alike: column x holds 1000 + 10 x.
        uploadVolume("V", side, side, slices, 1.0, [](int x, int, int) { return 1000 + 10 * x; });
    }

    void TearDown() override
    {
        Nimbra::Render::unregisterRenderContextKind("observed");
        VolumeContextTest::TearDown();
    }

    static ObservedVolumeContext &observed(int id)
    {
        // Throws std::bad_cast if the context was created with another kind, so only "observed"
        // contexts may be passed.
        return dynamic_cast<ObservedVolumeContext &>(*Nimbra::Render::findRenderContext(id));
    }

    // Pixel centres on voxel centres, looking along +z.
    static QJsonObject camera()
    {
        // Left -0.5 and right 15.5 span 16 units, so a 16-pixel frame has pixel centres at 0, 1,
        // ..., 15, matching the voxel centres under the inverted unit matrix.
        const Tessal::Matrix4x4d unit = Nimbra::RenderDataContext::find(100)->volumeModel("V")->unitMatrix();
        return {{"model_matrix", Nimbra::matrix4x4ToJson(unit.inverted())},
                {"projection", QJsonObject{{"type", "parallel"}, {"left", -0.5}, {"right", side - 0.5},
                                           {"bottom", -0.5}, {"top", side - 0.5}, {"near", -100}, {"far", 100}}}};
    }

    // The volume under that camera with the red step at 1075: columns 8 and
    // up are opaque through every slice.
    static QJsonObject steppedView()
    {
        QJsonObject settings = camera();
        settings.insert("volume", "V");
        settings.insert("clut", redStepClut());
        settings.insert("window", QJsonObject{{"l", 1075}, {"w", 150}});
        return settings;
    }
};

} // namespace

TEST_F(VolumeRenderContextTest, CreationBindsTheVolumeAndRatesTheSoftwareDevice)
{
    // Expected rating of the software device: three per thread-pool thread, e.g. 24 with 8
    // threads.
    const double performance = 3.0 * Tessal::Multiprocessing::ThreadPoolManager::threadCount();
    const Reply bound = create(5, "volume", R"({"volume":"V"})");
    EXPECT_EQ(bound.status, 201);
    EXPECT_EQ(json(bound),
              QJsonObject({{"id", 5}, {"device", QJsonObject{{"class", "cpu"}, {"performance", performance}}}}));

    struct Case
    {
        const char *body;
        int status;
        QByteArray reply;
    };
    // All cases use id 6: the empty body creates an unbound context whose reply has no device; the
    // rest fail validation, an empty string and a number as invalid uids, an unknown uid as not
    // found.
    const Case cases[] = {
        {"", 201, "{\n    \"id\": 6\n}\n"},
        {R"({"volume":""})", 400, "invalid volume uid"},
        {R"({"volume":7})", 400, "invalid volume uid"},
        {R"({"volume":"W"})", 404, "volume not found"},
    };
    for (const Case &c : cases)
        expectReply(create(6, "volume", c.body), c.status, c.reply);

    // An unbound context has nothing to draw or count until a body names a volume.
    expectReply(post("render", 6, R"({"size":{"w":8,"h":8}})"), 400, "no volume model");
    expectReply(get("/render/volume_histogram?id=6&session=1"), 400, "invalid context state: no volume model");
    // Without a volume the requested performance is reported as 0.
    EXPECT_EQ(json(post("info", 6, R"({"renderDevicePerformance":1})")), QJsonObject({{"renderDevicePerformance", 0}}));
    EXPECT_EQ(post("update", 6, R"({"volume":"V"})").status, 200);
    // Once bound, info answers the volume fields asked for with the real sizes, 16 and 8, not the
    // zeros sent.
    EXPECT_EQ(json(post("info", 6, R"({"renderDevicePerformance":1,"volume":{"uid":"V","xsize":0,"zsize":0}})")),
              QJsonObject({{"renderDevicePerformance", performance}, {"xsize", side}, {"zsize", slices}}));
}

TEST_F(VolumeRenderContextTest, QualityFactorsAreClampedToWhatTheContextSends)
{
    ASSERT_EQ(create(5, "observed", R"({"volume":"V"})").status, 201);
    const ZqRenderer *r = observed(5).renderer();
    struct Case
    {
        const char *body;
        double resample;
        int rayStep;
    };
    // Rows run in order on one context, so each expectation includes what earlier rows left:
    // resample factors clamp to 0.01..2 and ray step exponents to 0..3, a non-numeric factor keeps
    // the previous 0.01, and a body without factors keeps 0.01 and 1.
    const Case cases[] = {
        {R"({"imageResampleFactor":5,"rayStepFactor":7})", 2.0, 3},
        {R"({"imageResampleFactor":-1,"rayStepFactor":-2})", 0.01, 0},
        {R"({"imageResampleFactor":0.5,"rayStepFactor":2})", 0.5, 2},
        {R"({"imageResampleFactor":"x","rayStepFactor":1})", 0.01, 1},
        {R"({"size":{"w":8,"h":8}})", 0.01, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(post("update", 5, c.body).status, 200) << c.body;
        EXPECT_EQ(r->resampleFactor, c.resample) << c.body;
        EXPECT_EQ(r->rayStepExponent, c.rayStep) << c.body;
    }
}

TEST_F(VolumeRenderContextTest, CameraErrorsKeepWhatCameBefore)
{
    ASSERT_EQ(create(5, "observed", R"({"volume":"V"})").status, 201);
    const ZqRenderer *r = observed(5).renderer();
    // Row-major scale by 2 with a translation of 1 along x in the last column, read back at m[0],
    // m[3] and m[10].
    const QJsonArray scaled{QJsonArray{2, 0, 0, 1}, QJsonArray{0, 2, 0, 0}, QJsonArray{0, 0, 2, 0},
                            QJsonArray{0, 0, 0, 1}};
    const QJsonObject ortho{{"type", "ortho"}, {"left", 0}, {"right", 1}, {"bottom", 0}, {"top", 1}, {"far", 1}};
    // The projection is refused, yet the model matrix from the same body is already applied, as
    // the read-back shows.
    expectReply(post("update", 5, compact({{"model_matrix", scaled}, {"projection", ortho}})), 400,
                "invalid projection");
    double m[16];
    zqGetModelViewMatrix(r, m);
    EXPECT_EQ(m[0], 2.0);
    EXPECT_EQ(m[3], 1.0);
    EXPECT_EQ(m[10], 2.0);

    const QJsonArray threeRows{scaled.at(0), scaled.at(1), scaled.at(2)};
    const QJsonArray singular{scaled.at(0), scaled.at(0), scaled.at(2), scaled.at(3)};
    const auto frustum = [](const char *type, double left, double right, double nearPlane, double farPlane) {
        return QJsonObject{{"type", type},   {"left", left}, {"right", right},  {"bottom", -1},
                           {"top", 1},       {"near", nearPlane}, {"far", farPlane}};
    };
    struct Case
    {
        QJsonObject body;
        int status;
        QByteArray reply;
    };
    // Every failing row must leave the scaled matrix untouched. Three rows or two equal rows are
    // refused as model matrices; zero width or near equal to far are refused as projections;
    // capitalised and misspelt perspective types pass with a valid frustum.
    const Case cases[] = {
        {{{"model_matrix", threeRows}}, 400, "invalid model matrix"},
        {{{"model_matrix", singular}}, 400, "invalid model matrix"},
        {{{"projection", frustum("parallel", 1, 1, 0, 1)}}, 400, "invalid projection"},
        {{{"projection", frustum("Perspective", -1, 1, 2, 2)}}, 400, "invalid projection"},
        {{{"projection", frustum("Perspective", -1, 1, 1, 10)}}, 200, ""},
        {{{"projection", frustum("persepective", -1, 1, 1, 10)}}, 200, ""},
        // Perspectives no frame could be drawn with.
        {{{"projection", frustum("perspective", -1, 1, 0, 10)}}, 400, "invalid projection"},
        {{{"projection", frustum("perspective", -1, 1, -1, 10)}}, 400, "invalid projection"},
        {{{"projection", frustum("perspective", -1, 1, 1e-9, 1e12)}}, 400, "invalid projection"},
        {{{"projection", frustum("parallel", -1, 1, -1, 1)}, {"translate", QJsonObject{{"x", 1}, {"y", 0}, {"z", 0}}}}, 200, ""},
    };
    for (const Case &c : cases)
        expectReply(post("update", 5, compact(c.body)), c.status, c.reply);
    // The translation multiplies on the left of the kept matrix: T(1,0,0) times the scale gives
    // m[3] = 1 + 1 = 2, where the right side would give 1 + 2 = 3.
    zqGetModelViewMatrix(r, m);
    EXPECT_EQ(m[3], 2.0) << "the translation multiplies onto the kept model matrix";

    // Missing components of a translation are 0.
    ASSERT_EQ(post("update", 5, R"({"translate":{"x":5}})").status, 200);
    zqGetModelViewMatrix(r, m);
    // 2 + 5 = 7.
    EXPECT_EQ(m[3], 7.0);
    EXPECT_EQ(m[7], 0.0);
    EXPECT_EQ(m[11], 0.0);
}

TEST_F(VolumeRenderContextTest, EditCommandsCutTheMaskAndReportTheQueue)
{
    QJsonObject settings = camera();
    settings.insert("volume", "V");
    settings.insert("clut", redStepClut());
    settings.insert("window", QJsonObject{{"l", 1075}, {"w", 150}});
    settings.insert("size", QJsonObject{{"w", side}, {"h", side}});
    ASSERT_EQ(create(5, "volume", compact(settings)).status, 201);
    const auto pragma = [](bool edited, bool canUndo, bool canRedo) {
        const auto word = [](bool b) { return b ? "true" : "false"; };
        return QByteArray("Pragma: edited=\"") + word(edited) + "\"; canUndo=\"" + word(canUndo)
               + "\"; canRedo=\"" + word(canRedo) + "\"";
    };
    // Row 5 of a frame as r for opaque red, . for fully transparent and ? for anything else, so
    // any partial blend shows up.
    const auto frameRow = [](const Reply &reply) {
        const QImage frame = QImage::fromData(reply.body, "PNG").convertToFormat(QImage::Format_ARGB32);
        QString row;
        for (int u = 0; u < side; ++u)
            row += frame.pixel(u, 5) == qRgba(255, 0, 0, 255) ? 'r' : (qAlpha(frame.pixel(u, 5)) == 0 ? '.' : '?');
        return row.toStdString();
    };

    // Nothing to undo in a fresh context.
    const Reply undo = post("update", 5, R"({"edit_command":"UNDO"})");
    EXPECT_EQ(undo.status, 200);
    EXPECT_TRUE(undo.headers.contains(pragma(false, false, false))) << undo.headers.constData();
    EXPECT_FALSE(post("update", 5, R"({"window":{"w":150,"l":1075}})").headers.contains("Pragma"));

    // Columns 12 to 15 of the frame lie inside the contour: cut through
    // every slice. Each render names the volume again; the cut stays.
    const Reply cut = post("render", 5,
                           R"({"volume":"V","image_format":"png","edit_command":"cut_contour",)"
                           R"("contour":[{"x":11.5,"y":-4},{"x":30,"y":-4},{"x":30,"y":30},{"x":11.5,"y":30}]})");
    // The contour from x 11.5 holds pixel centres 12 to 15; columns 0 to 7 stay transparent by the
    // clut and 8 to 11 stay red.
    ASSERT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.headers.contains(pragma(true, true, false))) << cut.headers.constData();
    EXPECT_EQ(frameRow(cut), "........rrrr....");
    EXPECT_EQ(frameRow(post("render", 5, R"({"volume":"V","image_format":"png"})")), "........rrrr....");

    const Reply undone = post("render", 5, R"({"image_format":"png","edit_command":"undo"})");
    EXPECT_TRUE(undone.headers.contains(pragma(true, false, true))) << undone.headers.constData();
    EXPECT_EQ(frameRow(undone), "........rrrrrrrr");
    const Reply redone = post("render", 5, R"({"image_format":"png","edit_command":"Redo"})");
    EXPECT_TRUE(redone.headers.contains(pragma(true, true, false))) << redone.headers.constData();
    EXPECT_EQ(frameRow(redone), "........rrrr....");
    const Reply all = post("render", 5, R"({"image_format":"png","edit_command":"undo_all"})");
    EXPECT_TRUE(all.headers.contains(pragma(true, false, true))) << all.headers.constData();
    EXPECT_EQ(frameRow(all), "........rrrrrrrr");

    // No table in this volume: nothing is edited.
    const Reply table = post("update", 5, R"({"edit_command":"remove_table"})");
    // canRedo is still true from the undo_all before; nothing was changed, so edited is false.
    EXPECT_TRUE(table.headers.contains(pragma(false, false, true))) << table.headers.constData();

    // Two points enclose no area and are refused.
    expectReply(post("update", 5, R"({"edit_command":"cut_contour","contour":[{"x":1,"y":1},{"x":2,"y":2}]})"), 400,
                "invalid contour");
    expectReply(post("update", 5, R"({"edit_command":"paint"})"), 400, "invalid edit operation");
    const Reply project = post("project", 5, R"({"point":{"x":1,"y":1}})");
    EXPECT_EQ(project.status, 200);
    // Column 1 holds 1010, below the step, so no opaque voxel lies under the point.
    EXPECT_EQ(json(project), QJsonObject());
}

TEST_F(VolumeRenderContextTest, HistogramCountsEveryStoredValueBetweenTheOccupiedEnds)
{
    ASSERT_EQ(create(5, "volume", R"({"volume":"V"})").status, 201);
    QJsonArray counts;
    // Counts cover every value from 1000 to 1150 inclusive, 151 entries; each multiple of ten is
    // one column seen in 16 rows of 8 slices, 128 voxels, and all others are 0.
    for (int v = 1000; v <= 1150; ++v)
        counts.append(v % 10 == 0 ? side * slices : 0);
    const QJsonArray expected{
        QJsonObject{{"histogramm", counts}, {"begin", 1000}, {"end", 1150}, {"slope", 1}, {"intercept", 0}}};
    // The GET and POST routes must return the same single-entry array.
    for (const Reply &reply : {get("/render/volume_histogram?id=5&session=1"), post("histogram", 5, "{}")}) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(reply.body).array(), expected);
    }
}

TEST_F(VolumeRenderContextTest, FramesShowTheClutStepAndAnUrgentRenderStopsTheRunningOne)
{
    ASSERT_EQ(create(5, "observed", compact(steppedView())).status, 201);
    // No size has been sent yet, so this render answers 200 with an empty body.
    expectReply(post("render", 5, "{}"), 200, "");

    std::promise<void> started;
    ObservedVolumeContext::frameStarted = &started;
    std::future<Reply> first = std::async(std::launch::async, [] {
        return post("render", 5, R"({"size":{"w":16,"h":16},"image_format":"png"})");
    });
    // Waits until the first frame is stalled in applyClut; only then does the urgent request queue
    // behind it.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Reply urgent = post("render", 5, R"({"urgent":true,"image_format":"png"})");
    // The stalled frame is abandoned with 204 once the urgent one takes over.
    EXPECT_EQ(first.get().status, 204);
    ASSERT_EQ(urgent.status, 200);

    const QImage frame = QImage::fromData(urgent.body, "PNG").convertToFormat(QImage::Format_ARGB32);
    // The urgent body names no size, so the 16 x 16 sent with the cancelled request was kept.
    ASSERT_EQ(frame.size(), QSize(side, side));
    // Stored values vary only with x, so every row shows the same split at column 8.
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u)
            ASSERT_EQ(frame.pixel(u, v), u >= 8 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 0)) << u << "," << v;

    // A new window reloads the tables before the next frame: the step moves
    // to 1035, between columns 3 and 4.
    const Reply moved = post("render", 5, R"({"window":{"l":1035,"w":150},"image_format":"png"})");
    ASSERT_EQ(moved.status, 200);
    const QImage next = QImage::fromData(moved.body, "PNG").convertToFormat(QImage::Format_ARGB32);
    // Column 4 holds 1040, above 1035; column 3 holds 1030, below it.
    for (int u = 0; u < side; ++u)
        EXPECT_EQ(next.pixel(u, 5), u >= 4 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 0)) << u;
}

TEST_F(VolumeRenderContextTest, ProjectionFindsTheFirstOpaqueSliceUnderAFramePoint)
{
    ASSERT_EQ(create(5, "volume", compact(steppedView())).status, 201);
    const QByteArray onColumn = R"({"point":{"x":10,"y":5}})";
    // Before any size there is no frame to point into.
    EXPECT_EQ(json(post("project", 5, onColumn)), QJsonObject());

    ASSERT_EQ(post("render", 5, R"({"size":{"w":16,"h":16},"image_format":"png"})").status, 200);
    const Reply hit = post("project", 5, onColumn);
    ASSERT_EQ(hit.status, 200);
    const QJsonObject point = json(hit);
    // Column 10 holds 1100, opaque already in slice 0, so the first hit lies at depth 0 and frame
    // point (10, 5) maps back to voxel (10, 5).
    EXPECT_NEAR(point.value("x").toDouble(-1), 10, 1e-3);
    EXPECT_NEAR(point.value("y").toDouble(-1), 5, 1e-3);
    EXPECT_NEAR(point.value("z").toDouble(-1), 0, 1e-3);

    // Column 3 (1030) is transparent, x 40 lies outside the 16-pixel frame, and a threshold of 2
    // exceeds the step's full opacity of 1, so none of these finds a voxel.
    for (const char *body : {R"({"point":{"x":3,"y":5}})", R"({"point":{"x":40,"y":5}})",
                             R"({"point":{"x":10,"y":5},"opacityThreshold":2})"}) {
        const Reply miss = post("project", 5, body);
        EXPECT_EQ(miss.status, 200) << body;
        EXPECT_EQ(json(miss), QJsonObject()) << body;
    }
    // Nor does a context without a volume.
    ASSERT_EQ(create(6, "volume", R"({"size":{"w":16,"h":16}})").status, 201);
    EXPECT_EQ(json(post("project", 6, onColumn)), QJsonObject());
}
