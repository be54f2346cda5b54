#include "VolumeRender/VolumeContextTest.h"

#include "Json/ValueCodecs.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"
#include "Render/VolumeModel.h"
#include "Render/VolumeRender/CurvedMprRenderContext.h"
#include "Render/VolumeRender/MprRenderContext.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "RecordingLog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>
#include <functional>

namespace {

using namespace RenderTest;
using Nimbra::CurvedMprRenderContext;
using Nimbra::MprRenderContext;
using Tessal::Vector3d;

QJsonObject json(const Reply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

// Gives the tests the renderer the context drives.
template<typename Context>
class Observed : public Context
{
public:
    using Context::Context;
    using Context::renderer;
};

// A grey ramp over the window, opaque everywhere.
QJsonObject greyClut()
{
    const auto point = [](const char *d, const char *c) {
        return QJsonObject{{"d", d}, {"a", "1"}, {"r", c}, {"g", c}, {"b", c}, {"amb", "1"}, {"dif", "0"}, {"spec", "0"}};
    };
    return {{"type", "wl"},
            {"settings", QJsonObject{{"charts", QJsonArray{QJsonObject{
                                                    {"name", "grey"}, {"points", QJsonArray{point("0", "0"), point("100", "255")}}}}}}}};
}

// The whole-image histogram's counts by stored value.
std::map<int, int> histogram(const Reply &reply)
{
    const QJsonObject h = QJsonDocument::fromJson(reply.body).array().at(0).toObject();
    std::map<int, int> counts;
    const QJsonArray values = h.value("histogramm").toArray();
    for (int i = 0; i < values.size(); ++i)
        if (values.at(i).toInt() != 0)
            counts[h.value("begin").toInt() + i] = values.at(i).toInt();
    return counts;
}

using Coordinates = std::vector<std::array<double, 3>>;
Coordinates coordinates(const QVector<Vector3d> &points)
{
    Coordinates out;
    for (const Vector3d &p : points)
        out.push_back({p.x, p.y, p.z});
    return out;
}

int pixelCount(const std::map<int, int> &counts)
{
    int total = 0;
    for (const auto &entry : counts)
        total += entry.second;
    return total;
}

class MprRenderContextTest : public VolumeContextTest
{
protected:
    static constexpr int side = 16;
    static constexpr int slices = 8;

    void SetUp() override
    {
        VolumeContextTest::SetUp();
        Nimbra::Render::registerRenderContextKind("observed-mpr", [](qint64 id, const auto &dataContext) {
            return std::make_shared<Observed<MprRenderContext>>(id, dataContext);
        });
        Nimbra::Render::registerRenderContextKind("observed-curved", [](qint64 id, const auto &dataContext) {
            return std::make_shared<Observed<CurvedMprRenderContext>>(id, dataContext);
        });
        openDataContexts({100});
        // 0.5 mm voxels; x and z tell apart every column and slice.
        uploadVolume("V", side, side, slices, 0.5, [](int x, int, int z) { return 1000 + 10 * x + z; });
    }

    void TearDown() override
    {
        Nimbra::Render::unregisterRenderContextKind("observed-mpr");
        Nimbra::Render::unregisterRenderContextKind("observed-curved");
        VolumeContextTest::TearDown();
    }

    template<typename Context = MprRenderContext>
    static Observed<Context> &observed(int id)
    {
        return dynamic_cast<Observed<Context> &>(*Nimbra::Render::findRenderContext(id));
    }

    // Voxel coordinates are the eye's, moved so that the near plane (eye z
    // 0) cuts slice `slice`; pixel centres on voxel centres.
    static QJsonObject camera(const QString &volume, int width, int height, double slice)
    {
        const Tessal::Matrix4x4d unit = Nimbra::RenderDataContext::find(100)->volumeModel(volume)->unitMatrix();
        return {{"volume", volume},
                {"size", QJsonObject{{"w", width}, {"h", height}}},
                {"model_matrix", Nimbra::matrix4x4ToJson(Tessal::Matrix4x4d::translation(0, 0, -slice) * unit.inverted())},
                {"projection", QJsonObject{{"type", "parallel"}, {"left", -0.5}, {"right", width - 0.5},
                                           {"bottom", -0.5}, {"top", height - 0.5}, {"near", 0}, {"far", 100}}}};
    }
};

TEST_F(MprRenderContextTest, ModeWordsSetTheEngineOptionsAndTheSlabRange)
{
    ASSERT_EQ(create(5, "observed-mpr", R"({"volume":"V"})").status, 201);
    const ZqRenderer *r = observed(5).renderer();
    const uint32_t thin = ZQ_BIT_SECTION | ZQ_BIT_NEAR_PLANE;
    EXPECT_EQ(r->options & (thin | ZQ_BIT_PROJECTIONS | ZQ_BIT_NO_OCTREES), thin | ZQ_BIT_NO_OCTREES);

    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char *body;
        int mode;
        uint32_t bits;
        float low;
        float high;
    };
    // Thickness is in millimetres, the slab in voxel steps of 0.5 mm.
    const Case cases[] = {
        {R"({"mpr_mode":"MIP","thickness":3})", 1, ZQ_BIT_MAXIMUM, -3, 3},
        {R"({"thickness":1})", 1, ZQ_BIT_MAXIMUM, -3, 3},
        {R"({"mpr_mode":"minip"})", 2, ZQ_BIT_MINIMUM, -1, 1},
        {R"({"mpr_mode":"Aip","thickness":2})", 3, ZQ_BIT_AVERAGE, -2, 2},
        {R"({"mpr_mode":"slab","thickness":5})", 0, thin, -2, 2},
        {R"({"mpr_mode":"mip"})", 1, ZQ_BIT_MAXIMUM, -5, 5},
        {R"({"mpr_mode":1})", 0, thin, -5, 5},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(post("update", 5, c.body).status, 200) << c.body;
        EXPECT_EQ(observed(5).mprMode(), c.mode) << c.body;
        EXPECT_EQ(r->options & (thin | ZQ_BIT_PROJECTIONS), c.bits) << c.body;
        EXPECT_EQ(r->slabLow, c.low) << c.body;
        EXPECT_EQ(r->slabHigh, c.high) << c.body;
    }

    // Without a volume there is no spacing to scale by: the range stays.
    ASSERT_EQ(create(6, "observed-mpr", R"({"mpr_mode":"mip","thickness":3})").status, 201);
    EXPECT_EQ(observed(6).renderer()->slabLow, -inf);
    EXPECT_EQ(observed(6).renderer()->options & ZQ_BIT_PROJECTIONS, uint32_t(ZQ_BIT_MAXIMUM));
}

TEST_F(MprRenderContextTest, AnInvalidScreenTransformKeepsTheOldOne)
{
    ASSERT_EQ(create(5, "observed-mpr", compact(camera("V", side, side, 3))).status, 201);
    auto &context = observed(5);
    const QTransform turn(0, 1, -1, 0, 0, 0);
    EXPECT_EQ(post("update", 5, R"({"screen_image_transform":[[0,-1],[1,0]]})").status, 200);
    EXPECT_EQ(context.screenTransform(), turn);
    EXPECT_EQ(context.renderer()->imageTransform[1], -1.0);

    struct Case
    {
        const char *value;
        int status;
    };
    const Case cases[] = {
        {"[[1,0,0]]", 400},
        {"[[0,0],[0,0]]", 400},
        {"[[1,0],[0,1],[0,0,0]]", 400},
        {"[[1,0,0,0],[0,1]]", 400},
        {"[1,0]", 400},
        {"{}", 400},
        {"[[1,0],[0,1e308],[0,0,1e308]]", 400},
        // Entries in range whose inverse is not: 1e39 across, 5e77 up,
        // and a move back of 1e40.
        {"[[1e-39,0],[0,1e-39]]", 400},
        {"[[1e-39,0.5],[0,1e-39]]", 400},
        {"[[1e-10,0,1e30],[0,1,0]]", 400},
    };
    for (const Case &c : cases) {
        expectReply(post("update", 5, QByteArray(R"({"screen_image_transform":)") + c.value + "}"), c.status,
                    "invalid screen image transform");
        EXPECT_EQ(context.screenTransform(), turn) << c.value;
        EXPECT_EQ(context.renderer()->imageTransform[1], -1.0) << c.value;
    }

    // Turned about the frame centre, the centre itself stays put.
    const QPointF centre(side / 2.0, side / 2.0);
    const Vector3d onScreen = context.mapPoint(centre, true);
    const Vector3d inFrame = context.mapPoint(centre, false);
    EXPECT_NEAR(onScreen.x, inFrame.x, 1e-9);
    EXPECT_NEAR(onScreen.y, inFrame.y, 1e-9);
    EXPECT_NEAR(onScreen.z, inFrame.z, 1e-9);
    EXPECT_NEAR(inFrame.z, 3.0, 1e-9) << "points lie on the near plane";

    EXPECT_EQ(post("update", 5, R"({"screen_image_transform":[[1,0],[0,1]]})").status, 200);
    EXPECT_TRUE(context.screenTransform().isIdentity());

    // A small scale, a far move and a plain shear, inverses in range: screen
    // points map back to finite ones.
    for (const char *value : {"[[1e-5,0],[0,1e-5]]", "[[2,0,1e30],[0,2,0]]", "[[2,1,-3],[1,1,4]]"}) {
        EXPECT_EQ(post("update", 5, QByteArray(R"({"screen_image_transform":)") + value + "}").status, 200) << value;
        EXPECT_FALSE(context.screenTransform().isIdentity()) << value;
        const Vector3d p = context.mapPoint(centre, true);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << value;
    }
}

// The engine takes the slab and the cut's depth in voxel steps: a thickness
// whose steps leave single precision is refused at the update, and a volume
// bound after it leaves the view without frames until a thickness fits.
TEST_F(MprRenderContextTest, TheThicknessMustFitSinglePrecisionInVoxelSteps)
{
    ASSERT_EQ(create(5, "observed-mpr", R"({"volume":"V"})").status, 201);
    const ZqRenderer *r = observed(5).renderer();
    struct Case
    {
        const char *body;
        int status;
        double thickness;
        float high;
    };
    // Over 0.5 mm voxels the slab spans half the steps each way, the cut all.
    const Case cases[] = {
        {R"({"mpr_mode":"mip","thickness":1.7e38})", 200, 1.7e38, float(1.7e38)},
        {R"({"mpr_mode":"mip","thickness":3e38})", 400, 1.7e38, float(1.7e38)},
        {R"({"thickness":2e38})", 400, 1.7e38, float(1.7e38)},
        {R"({"mpr_mode":"mip","thickness":1})", 200, 1, 1.0f},
    };
    for (const Case &c : cases) {
        const Reply reply = post("update", 5, c.body);
        EXPECT_EQ(reply.status, c.status) << c.body;
        if (c.status == 400)
            EXPECT_EQ(reply.body, "invalid thickness") << c.body;
        EXPECT_EQ(observed(5).thickness(), c.thickness) << c.body;
        EXPECT_EQ(r->slabLow, -c.high) << c.body;
        EXPECT_EQ(r->slabHigh, c.high) << c.body;
    }

    // 3e38 mm is 1.5e38 steps of 2 mm, but 6e38 of 0.5 mm.
    uploadVolume("W", side, side, slices, 2.0, [](int x, int, int z) { return 1000 + 10 * x + z; });
    QJsonObject view = camera("W", side, side, 3);
    view.insert("clut", greyClut());
    view.insert("window", QJsonObject{{"l", 1075}, {"w", 150}});
    view.insert("mpr_mode", "mip");
    view.insert("thickness", 3e38);
    view.insert("curve", QJsonObject{{"points", QJsonArray{QJsonObject{{"x", 0}, {"y", 4}, {"z", 2}},
                                                           QJsonObject{{"x", 8}, {"y", 4}, {"z", 2}}}}});
    const auto rendererOf = [](int id, const QByteArray &type) -> const ZqRenderer * {
        return type == "observed-curved" ? observed<CurvedMprRenderContext>(id).renderer() : observed(id).renderer();
    };
    const QByteArray png = R"({"image_format":"png"})";
    int id = 5;
    for (const QByteArray type : {"observed-mpr", "observed-curved"}) {
        ASSERT_EQ(create(++id, type.constData(), compact(view)).status, 201) << type.constData();
        const ZqRenderer *renderer = rendererOf(id, type);
        EXPECT_EQ(renderer->slabHigh, float(7.5e37)) << type.constData();
        EXPECT_EQ(post("render", id, png).status, 200) << type.constData();

        ASSERT_EQ(post("update", id, R"({"volume":"V","mpr_mode":"mip"})").status, 200) << type.constData();
        EXPECT_EQ(renderer->slabHigh, float(7.5e37)) << type.constData() << ": the engine keeps its range";
        expectReply(post("render", id, png), 400, "invalid thickness");
        expectReply(post("histogram", id, R"({"roi":[]})"), 400, "invalid thickness");

        ASSERT_EQ(post("update", id, R"({"mpr_mode":"mip","thickness":1})").status, 200) << type.constData();
        EXPECT_EQ(renderer->slabHigh, 1.0f) << type.constData();
        EXPECT_EQ(post("render", id, png).status, 200) << type.constData();
        EXPECT_EQ(post("histogram", id, R"({"roi":[]})").status, 200) << type.constData();
    }
}

TEST_F(MprRenderContextTest, TheCurrentImageIsTheCutTheFrameShows)
{
    expectReply(create(5, "mpr", compact({{"size", QJsonObject{{"w", 8}, {"h", 8}}}})), 201, "{\n    \"id\": 5\n}\n");
    expectReply(post("histogram", 5, "{}"), 400, "invalid context state: no volume model");

    QJsonObject settings = camera("V", side, side, 3);
    settings.insert("clut", greyClut());
    settings.insert("window", QJsonObject{{"l", 1075}, {"w", 150}});
    ASSERT_EQ(post("update", 5, compact(settings)).status, 200);

    // The voxel box's corners sit on pixel centres 0 and 15: 15 pixels a
    // side, one per voxel step, from voxel (0, 0, 3).
    struct Case
    {
        const char *body;
        int offset;
    };
    const Case cases[] = {
        {R"({"mpr_mode":"none"})", 3},
        // 2 mm is 4 voxel steps about slice 3: the walk 1.0 -> 5.0 samples
        // slices 1 to 4.
        {R"({"mpr_mode":"mip","thickness":2})", 4},
        {R"({"mpr_mode":"minip","thickness":2})", 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(post("update", 5, c.body).status, 200) << c.body;
        std::map<int, int> expected;
        for (int x = 0; x < side - 1; ++x)
            expected[1000 + 10 * x + c.offset] = side - 1;
        EXPECT_EQ(histogram(post("histogram", 5, "{}")), expected) << c.body;

        // The frame shows the same values through the window.
        const Reply frame = post("render", 5, R"({"image_format":"png"})");
        ASSERT_EQ(frame.status, 200) << c.body;
        const QImage image = QImage::fromData(frame.body, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(side, side));
        for (int u = 0; u < side - 1; ++u) {
            const double grey = (10.0 * u + c.offset) / 150.0 * 255.0;
            EXPECT_NEAR(qRed(image.pixel(u, 7)), grey, 2.0) << c.body << " column " << u;
            EXPECT_EQ(qAlpha(image.pixel(u, 7)), 255);
        }
    }

    // Statistics through screen points: a point on column 4.
    const Reply info = post("info", 5, R"({"roi":{"shape":"point","points":[{"x":4,"y":6}]},"volume":{"uid":"V","xsize":0}})");
    ASSERT_EQ(info.status, 200);
    const QJsonObject reply = json(info);
    EXPECT_FALSE(reply.contains("xsize"));
    EXPECT_EQ(reply.value("roi").toObject().value("avg").toDouble(), 1041.0);
}

TEST_F(MprRenderContextTest, AFailedEngineCutLogsItsCodeAndGivesTheEmptyImage)
{
    ASSERT_EQ(create(5, "observed-mpr", R"({"volume":"V"})").status, 201);
    Tessal::ImageMetaData metaData(QSize(4, 4), Tessal::PixelType::Unsigned16, 1.0f, 0.0f);
    metaData.setOrigin({0, 0, 0});
    metaData.setAxes({1, 0, 0}, {0, 1, 0});
    metaData.setPixelSpacing(QSizeF(0.5, 0.5));
    ASSERT_TRUE(observed(5).getSlice(metaData).hasData());

    // A slab without end is refused by the engine.
    metaData.setThickness(std::numeric_limits<double>::infinity());
    TestSupport::LogRecorder log;
    EXPECT_FALSE(observed(5).getSlice(metaData).hasData());
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("Core/Render/src/Render/VolumeRender/MprRenderContext:223 "
                                         "zqGetSlice() failed, code: %1")
                              .arg(int(ZQ_BAD_VALUE))});
}

TEST_F(MprRenderContextTest, ViewsLargerThanAnyFrameGiveTheEmptyImage)
{
    // A view squeezed a millionfold along x counts 10^7 pixels per voxel
    // down the frame: far past the largest frame, so nothing is cut.
    QJsonObject settings = camera("V", side, side, 3);
    const Tessal::Matrix4x4d unit = Nimbra::RenderDataContext::find(100)->volumeModel("V")->unitMatrix();
    settings.insert("model_matrix",
                    Nimbra::matrix4x4ToJson(Tessal::Matrix4x4d::scale(1e-6, 1, 1, 1) * unit.inverted()));
    ASSERT_EQ(create(5, "mpr", compact(settings)).status, 201);
    // A curve a billion voxels long, refused before its bounds are walked.
    const QJsonObject curve{{"points", QJsonArray{QJsonObject{{"x", 0}, {"y", 4}, {"z", 2}},
                                                   QJsonObject{{"x", 1e9}, {"y", 4}, {"z", 2}}}}};
    ASSERT_EQ(create(6, "curved", compact({{"volume", "V"}, {"curve", curve}})).status, 201);
    for (int id : {5, 6}) {
        const Reply reply = post("histogram", id, R"({"roi":[]})");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(reply.body).array(), QJsonArray{QJsonObject()}) << id;
    }
}

TEST_F(MprRenderContextTest, CurvesAreSmoothedAndRefusedBelowTwoSamples)
{
    ASSERT_EQ(create(7, "observed-curved", R"({"volume":"V"})").status, 201);
    auto &context = observed<CurvedMprRenderContext>(7);
    EXPECT_TRUE(context.renderer()->options & ZQ_BIT_CURVED);
    EXPECT_TRUE(std::isnan(context.mapPoint(QPointF(3, 3), false).x));

    const QJsonObject straight{{"points", QJsonArray{QJsonObject{{"x", 0}, {"y", 4}, {"z", 2}},
                                                      QJsonObject{{"x", 4}, {"y", 4}, {"z", 2}},
                                                      QJsonObject{{"x", 8}, {"y", 4}, {"z", 2}}}}};
    ASSERT_EQ(post("update", 7, compact({{"curve", straight}})).status, 200);
    const QVector<Vector3d> kept = context.curvePoints();
    EXPECT_EQ(coordinates(kept), (Coordinates{{0, 4, 2}, {4, 4, 2}, {8, 4, 2}}));
    EXPECT_EQ(context.curveLength(), 8.0);
    EXPECT_EQ(context.renderer()->curvePointCount, 3);

    const char *refused[] = {
        R"({"curve":{"points":[{"x":1,"y":1,"z":1}]}})",
        R"({"curve":{"points":[{"x":1,"y":1,"z":1},{"x":1,"y":1,"z":1}]}})",
        R"({"curve":{"points":[{"x":1,"y":1,"z":1},{"x":1,"y":1,"z":1},{"x":1,"y":1,"z":1}]}})",
        R"({"curve":{"points":[]}})",
    };
    for (const char *body : refused) {
        expectReply(post("update", 7, body), 400, "invalid curve");
        EXPECT_EQ(coordinates(context.curvePoints()), coordinates(kept)) << body;
        EXPECT_EQ(context.renderer()->curvePointCount, 3) << body;
    }

    // The angle waits for the next points.
    const float before = context.renderer()->curvePoints[4];
    ASSERT_EQ(post("update", 7, R"({"curve":{"angle":90}})").status, 200);
    EXPECT_EQ(context.renderer()->curvePoints[4], before);
    ASSERT_EQ(post("update", 7, compact({{"curve", straight}})).status, 200);
    EXPECT_NE(context.renderer()->curvePoints[4], before);
}

TEST_F(MprRenderContextTest, CurvedSettingsThatCouldNeverRenderAreRefusedAtTheUpdate)
{
    QJsonObject view = camera("V", side, side, 1);
    view.insert("clut", greyClut());
    view.insert("window", QJsonObject{{"l", 1100}, {"w", 400}});
    view.insert("image_format", "png");
    ASSERT_EQ(create(7, "observed-curved", compact(view)).status, 201);
    auto &context = observed<CurvedMprRenderContext>(7);

    // No curve yet: a frame is refused, and an edit the body made is
    // reported all the same.
    expectReply(post("render", 7, R"({"image_format":"png"})"), 400, "invalid curve");
    const Reply edited =
        post("render", 7, R"({"image_format":"png","edit_command":"cut_contour",)"
                          R"("contour":[{"x":-4,"y":-4},{"x":30,"y":-4},{"x":30,"y":30}]})");
    EXPECT_EQ(edited.status, 400);
    EXPECT_TRUE(edited.headers.contains("Pragma: edited=")) << edited.headers.constData();

    const QJsonObject straight{{"points", QJsonArray{QJsonObject{{"x", 0}, {"y", 4}, {"z", 2}},
                                                      QJsonObject{{"x", 8}, {"y", 4}, {"z", 2}}}}};
    ASSERT_EQ(post("update", 7, compact({{"curve", straight}})).status, 200);
    const std::vector<float> kept(context.renderer()->curvePoints, context.renderer()->curvePoints + 18);

    const char *refused[] = {
        // A point without z is no point of the volume.
        R"({"curve":{"points":[{"x":0,"y":4},{"x":8,"y":4,"z":2}]}})",
        R"({"curve":{"points":[{"x":0,"y":4,"z":2},{"x":"8","y":4,"z":2}]}})",
        // Distinct, but too close for the engine to measure in floats.
        R"({"curve":{"points":[{"x":1,"y":1,"z":1},{"x":1.000000000001,"y":1,"z":1}]}})",
        R"({"curve":{"points":[{"x":1,"y":1,"z":1},{"x":1,"y":1.0000001,"z":1},{"x":1,"y":1,"z":1.0000001}]}})",
        // Past single precision: points, a length made of points that fit,
        // the normal and the angle.
        R"({"curve":{"points":[{"x":-1e308,"y":4,"z":2},{"x":1e308,"y":4,"z":2}]}})",
        R"({"curve":{"points":[{"x":-3e38,"y":4,"z":2},{"x":3e38,"y":4,"z":2}]}})",
        R"({"curve":{"normal":{"z":1e39},"points":[{"x":0,"y":4,"z":2},{"x":8,"y":4,"z":2}]}})",
        R"({"curve":{"angle":-1e39,"points":[{"x":0,"y":4,"z":2},{"x":8,"y":4,"z":2}]}})",
    };
    for (const char *body : refused) {
        expectReply(post("update", 7, body), 400, "invalid curve");
        EXPECT_EQ(std::vector<float>(context.renderer()->curvePoints, context.renderer()->curvePoints + 18), kept)
            << body;
        EXPECT_EQ(post("render", 7, R"({"image_format":"png"})").status, 200) << body;
    }

    // Nor is such a curve taken at creation.
    QJsonObject far = view;
    far.insert("curve", QJsonObject{{"points", QJsonArray{QJsonObject{{"x", -1e308}, {"y", 4}, {"z", 2}},
                                                          QJsonObject{{"x", 1e308}, {"y", 4}, {"z", 2}}}}});
    expectReply(create(8, "curved", compact(far)), 400, "invalid curve");
    EXPECT_EQ(Nimbra::Render::findRenderContext(8), nullptr);

    // A normal's missing components are 0: {"z": 1} is (0, 0, 1).
    const auto across = [&](const QJsonObject &normal) {
        QJsonObject curve = straight;
        curve.insert("normal", normal);
        EXPECT_EQ(post("update", 7, compact({{"curve", curve}})).status, 200);
        return std::vector<float>(context.renderer()->curvePoints, context.renderer()->curvePoints + 18);
    };
    EXPECT_EQ(across({{"z", 1}}), across({{"x", 0}, {"y", 0}, {"z", 1}}));
    EXPECT_NE(across({{"y", 1}}), across({{"z", 1}}));
}

// Camera, screen and slab numbers past single precision, where the engine
// draws, directly or once inverted or scaled to voxels: each is refused at
// the update with its setting's 400, and the view draws the frame it drew
// before.
TEST_F(MprRenderContextTest, SettingsPastSinglePrecisionAreRefusedAtTheUpdate)
{
    QJsonObject view = camera("V", side, side, 3);
    view.insert("clut", greyClut());
    view.insert("window", QJsonObject{{"l", 1075}, {"w", 150}});
    struct Case
    {
        const char *body;
        const char *text;
        bool mprOnly;
    };
    const Case cases[] = {
        {R"({"model_matrix":[[1,0,0,1e39],[0,1,0,0],[0,0,1,0],[0,0,0,1]]})", "invalid model matrix", false},
        {R"({"projection":{"type":"parallel","left":-1e39,"right":15.5,"bottom":-0.5,"top":15.5,"near":0,"far":100}})",
         "invalid projection", false},
        {R"({"translate":{"z":-1e39}})", "invalid translation", false},
        {R"({"screen_image_transform":[[1,0,1e39],[0,1,0]]})", "invalid screen image transform", true},
        {R"({"thickness":1e39})", "invalid thickness", true},
        // In range themselves, past it as the engine uses them: the
        // transform's inverse, the thickness in steps of 0.5 mm.
        {R"({"screen_image_transform":[[1e-39,0.5],[0,1e-39]]})", "invalid screen image transform", true},
        {R"({"mpr_mode":"mip","thickness":3e38})", "invalid thickness", true},
    };
    int id = 10;
    for (const QByteArray type : {"volume", "mpr"}) {
        ASSERT_EQ(create(++id, type.constData(), compact(view)).status, 201);
        const Reply before = post("render", id, R"({"image_format":"png"})");
        ASSERT_EQ(before.status, 200);
        for (const Case &c : cases) {
            if (c.mprOnly && type == "volume")
                continue;
            expectReply(post("update", id, c.body), 400, c.text);
            const Reply after = post("render", id, R"({"image_format":"png"})");
            EXPECT_EQ(after.status, 200) << type.constData() << c.body;
            EXPECT_EQ(after.body, before.body) << type.constData() << c.body;
        }
    }
}

TEST(CurvedMprSpline, SamplesKeepEveryInputPointAndSkipRepeats)
{
    using Points = QVector<Vector3d>;
    const auto smooth = [](const Points &points) {
        return coordinates(CurvedMprRenderContext::smoothCurve(points, 0.001));
    };
    EXPECT_EQ(smooth({}), Coordinates());
    EXPECT_EQ(smooth({{1, 2, 3}, {1, 2, 3}}), Coordinates({{1, 2, 3}}));
    const Coordinates straight = smooth({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}});
    EXPECT_EQ(straight, Coordinates({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}));

    // A repeated point: its empty segment adds no sample, and each input
    // point is a sample, in order, once.
    const Points bend{{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 0}};
    const Coordinates samples = smooth(bend);
    EXPECT_GT(samples.size(), 20u);
    int next = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (next < bend.size() && samples[i] == Coordinates{{bend[next].x, bend[next].y, bend[next].z}}[0])
            next += next == 1 ? 2 : 1;
        if (i > 0) {
            EXPECT_NE(samples[i], samples[i - 1]) << i;
        }
    }
    EXPECT_EQ(next, bend.size());
}

TEST_F(MprRenderContextTest, TheCurvedImageSpansTheCurveAndTheVolumeAcrossIt)
{
    // 101 columns and 55 rows: a straight curve along x at row 20 whose
    // across vector is -y, so its across lines are clipped from 35 units
    // before it (y = 55) to 20 after (y = 0). Image row r samples y = 55 - r:
    // image row 0 lies past the last voxel, has no data and counts in no
    // histogram, and voxel row 0 is not cut.
    uploadVolume("C", 101, 55, 4, 1.0, [](int x, int y, int) { return 100 + x + 1000 * (y >= 20); });
    QJsonObject settings = camera("C", 64, 64, 1);
    settings.insert("curve",
                    QJsonObject{{"normal", QJsonObject{{"x", 0}, {"y", 1}, {"z", 0}}},
                                {"points", QJsonArray{QJsonObject{{"x", 0}, {"y", 20}, {"z", 1.5}},
                                                      QJsonObject{{"x", 100}, {"y", 20}, {"z", 1.5}}}}});
    ASSERT_EQ(create(7, "curved", compact(settings)).status, 201);
    const std::map<int, int> counts = histogram(post("histogram", 7, "{}"));
    EXPECT_EQ(pixelCount(counts), 100 * 54);
    int low = 0;
    for (const auto &entry : counts)
        low += entry.first < 1000 ? entry.second : 0;
    EXPECT_EQ(low, 100 * 19) << "rows on the near side of the curve";

    settings.insert("clut", greyClut());
    settings.insert("window", QJsonObject{{"l", 600}, {"w", 1200}});
    settings.insert("image_format", "png");
    const Reply frame = post("render", 7, compact(settings));
    ASSERT_EQ(frame.status, 200);
    EXPECT_EQ(QImage::fromData(frame.body, "PNG").size(), QSize(64, 64));
}

// Views that reach past the volume: a cut turned 45 degrees about z, whose
// bounding image has empty corners, and a curve running past both ends of
// the volume. Every voxel of slice z holds 1000 + 100 z, so an empty pixel,
// or a point sample that blends one in, reads less.
TEST_F(MprRenderContextTest, StatisticsCountOnlySamplesInsideTheVolume)
{
    uploadVolume("Z", 16, 16, 8, 0.5, [](int, int, int z) { return 1000 + 100 * z; });
    uploadVolume("W", 101, 55, 4, 1.0, [](int, int, int z) { return 1000 + 100 * z; });

    QJsonObject turned = camera("Z", 24, 24, 3);
    const Tessal::Matrix4x4d unit = Nimbra::RenderDataContext::find(100)->volumeModel("Z")->unitMatrix();
    turned.insert("model_matrix",
                  Nimbra::matrix4x4ToJson(Tessal::Matrix4x4d::translation(4.2, 4.3, -3)
                                          * Tessal::Matrix4x4d::rotationAround(Vector3d(7.5, 7.5, 0),
                                                                               Vector3d(0, 0, 1), M_PI / 4)
                                          * unit.inverted()));
    ASSERT_EQ(create(5, "observed-mpr", compact(turned)).status, 201);

    // 20.3 voxels past x = 0 and x = 100, at slice 2.
    QJsonObject curved = camera("W", 64, 64, 2);
    curved.insert("curve", QJsonObject{{"normal", QJsonObject{{"x", 0}, {"y", 1}, {"z", 0}}},
                                       {"points", QJsonArray{QJsonObject{{"x", -20.3}, {"y", 20}, {"z", 2}},
                                                             QJsonObject{{"x", 120.7}, {"y", 20}, {"z", 2}}}}});
    ASSERT_EQ(create(6, "observed-curved", compact(curved)).status, 201);

    // The reference: pixels of the cut whose sample lies in the voxel box,
    // -0.5 .. size - 0.5 on every axis.
    Nimbra::Result result;
    Tessal::PixData cut;
    observed(5).currentImage(result, cut);
    ASSERT_TRUE(cut.hasData());
    const Tessal::ImageMetaData m = cut.metaData();
    int turnedInside = 0;
    for (int i = 0; i < m.height(); ++i) {
        for (int j = 0; j < m.width(); ++j) {
            const Vector3d p = m.origin() + m.xAxis() * j + m.yAxis() * i;
            turnedInside += p.x >= -0.5 && p.x <= 15.5 && p.y >= -0.5 && p.y <= 15.5 ? 1 : 0;
        }
    }
    ASSERT_LT(turnedInside, m.width() * m.height());
    ASSERT_GT(turnedInside, m.width() * m.height() / 3);
    // 101 of the 141 columns along the curve meet the volume, and 54 of
    // the 55 rows (as in TheCurvedImageSpansTheCurveAndTheVolumeAcrossIt).
    const int curvedInside = 101 * 54;

    // A polygon far round the frame covers the whole image.
    const QByteArray everything =
        R"({"shape":"polygon","points":[{"x":-1000,"y":-1000},{"x":1000,"y":-1000},{"x":1000,"y":1000},{"x":-1000,"y":1000}]})";
    struct Case
    {
        int id;
        const char *mode;
        int value;
        int inside;
    };
    // Slabs of 2 mm: four steps of 0.5 mm about slice 3 walk slices 1 to 4,
    // two of 1 mm about slice 2 walk slices 2 and 3.
    const Case cases[] = {
        {5, R"({"mpr_mode":"none"})", 1300, turnedInside},
        {5, R"({"mpr_mode":"mip","thickness":2})", 1400, turnedInside},
        {5, R"({"mpr_mode":"minip","thickness":2})", 1100, turnedInside},
        {5, R"({"mpr_mode":"aip","thickness":2})", 1250, turnedInside},
        {6, R"({"mpr_mode":"none"})", 1200, curvedInside},
        {6, R"({"mpr_mode":"mip","thickness":2})", 1300, curvedInside},
        {6, R"({"mpr_mode":"minip","thickness":2})", 1200, curvedInside},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(post("update", c.id, c.mode).status, 200) << c.mode;
        const Reply histograms = post("histogram", c.id, "{\"roi\":[" + everything + "]}");
        ASSERT_EQ(histograms.status, 200) << c.id << c.mode;
        const std::map<int, int> expected{{c.value, c.inside}};
        EXPECT_EQ(histogram(histograms), expected) << c.id << c.mode;
        const QJsonObject roi = QJsonDocument::fromJson(histograms.body).array().at(1).toObject();
        EXPECT_EQ(roi.value("begin").toInt(), c.value) << c.id << c.mode;
        EXPECT_EQ(roi.value("end").toInt(), c.value) << c.id << c.mode;
        EXPECT_EQ(roi.value("histogramm").toArray(), QJsonArray{c.inside}) << c.id << c.mode;

        const Reply info = post("info", c.id, "{\"roi\":" + everything + "}");
        ASSERT_EQ(info.status, 200) << c.id << c.mode;
        const QJsonObject statistics = json(info).value("roi").toObject();
        EXPECT_EQ(statistics.value("min").toDouble(), c.value) << c.id << c.mode;
        EXPECT_EQ(statistics.value("max").toDouble(), c.value) << c.id << c.mode;
        EXPECT_EQ(statistics.value("avg").toDouble(), c.value) << c.id << c.mode;
        EXPECT_EQ(statistics.value("stddev").toDouble(), 0.0) << c.id << c.mode;
    }

    // A point in the turned image's empty corner has no value; one at its
    // centre has the slice's.
    ASSERT_EQ(post("update", 5, R"({"mpr_mode":"none"})").status, 200);
    const QRectF bounds = observed(5).sliceBounds(false);
    const auto point = [](const QPointF &p) {
        return "{\"shape\":\"point\",\"points\":[{\"x\":" + QByteArray::number(p.x()) + ",\"y\":"
               + QByteArray::number(p.y()) + "}]}";
    };
    const QByteArray corner = point(bounds.topLeft() + QPointF(0.5, 0.5));
    const QByteArray centre = point(bounds.center());
    const QJsonArray points = QJsonDocument::fromJson(post("histogram", 5, "{\"roi\":[" + corner + "," + centre + "]}").body).array();
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points.at(1).toObject(), QJsonObject());
    EXPECT_EQ(points.at(2).toObject().value("begin").toInt(), 1300);
    const QJsonObject cornerInfo = json(post("info", 5, "{\"roi\":" + corner + "}")).value("roi").toObject();
    EXPECT_FALSE(cornerInfo.contains("min"));
    EXPECT_EQ(json(post("info", 5, "{\"roi\":" + centre + "}")).value("roi").toObject().value("avg").toDouble(), 1300);
}

} // namespace
