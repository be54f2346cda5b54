/*
 * Checks the histogram and info routes of image render contexts against an 8 x 8 signed16 image
 * with slope 2 and intercept -5, stored in data context 100 and shown by render context 7. Each
 * test drives the role through request helpers that all use session 1. The "histogram" route
 * replies with a JSON array and "info" with an object, or else a plain-text error that replaces
 * either one. Expected histograms come from histogram(), which carries the same slope and
 * intercept as the stored image. A "blank" context kind, registered in SetUp and removed in
 * TearDown, stands for a view with no image.
 */
#include "RenderRequest.h"

#include "Imaging/2D/PixelType.h"
#include "Json/DicomImageUid.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/RenderContext.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace RenderTest;
using Nimbra::DicomImageUid;
using Nimbra::RenderDataContext;


// A view that is no image: it draws nothing.
class BlankContext : public Nimbra::RenderContext
{
public:
    using RenderContext::RenderContext;
    // Returns OK without touching the image, so the histogram route can be shown refusing a
    // context that is not an image context.
    Nimbra::Result render(QImage &, const QJsonObject &) override { return Nimbra::Result::ok(); }
};

// Image contexts on an 8 x 8 signed16 image whose stored value at (x, y) is
// x + 10 y, shown as 2 v - 5.
class AbstractImageRenderContextTest : public DataContextTest
{
protected:
    void SetUp() override
    {
        DataContextTest::SetUp();
        // The factory is looked up by the type query item of /render/create; TearDown unregisters
        // it so later tests do not see the kind.
        Nimbra::Render::registerRenderContextKind("blank", [](qint64 id, const auto &dataContext) {
            return std::make_shared<BlankContext>(id, dataContext);
        });
        openDataContexts({100});
        // Two bytes per signed16 sample; left uninitialized because the loop writes all 64
        // samples.
        QByteArray bytes(8 * 8 * 2, Qt::Uninitialized);
        auto *samples = reinterpret_cast<qint16 *>(bytes.data());
        for (int i = 0; i < 64; ++i)
            samples[i] = qint16(i % 8 + 10 * (i / 8));
        store(DicomImageUid("1.2", 0), Tessal::PixelType::Signed16, bytes);
        // Render context 7 shows frame 0 of "1.2"; every test posts to it.
        ASSERT_EQ(create(7, "1.2"), 201);
    }

    void TearDown() override
    {
        Nimbra::Render::unregisterRenderContextKind("blank");
        DataContextTest::TearDown();
    }

    // Every image stored here gets slope 2 and intercept -5, whatever its pixel type; a failing
    // ASSERT only leaves this helper, not the calling test.
    static void store(const DicomImageUid &uid, int pixelType, const QByteArray &bytes)
    {
        const Tessal::ImageMetaData metaData(QSize(8, 8), pixelType, 2.0f, -5.0f);
        ASSERT_TRUE(RenderDataContext::find(100)->setImagePixels(uid, metaData, QJsonObject(), bytes));
    }

    // Returns only the HTTP status; 201 means the context was made, even when the uid names no
    // stored image.
    static int create(qint64 id, const QString &uid, const QString &type = QStringLiteral("image"))
    {
        const QJsonObject settings{{"image", QJsonObject{{"uid", uid}, {"frame", 0}}}};
        return renderRequest(Nimbra::Http::Post,
                             QStringLiteral("/render/create?id=%1&session=1&dataContext=100&type=%2").arg(id).arg(type),
                             QJsonDocument(settings).toJson())
            .status;
    }

    static Reply post(const QString &route, qint64 id, const QByteArray &body)
    {
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/render/%1?id=%2&session=1").arg(route).arg(id), body);
    }

    // On a non-200 status the reply text is printed; a body that is not a JSON array yields an
    // empty array.
    static QJsonArray histograms(qint64 id, const QByteArray &body)
    {
        const Reply reply = post("histogram", id, body);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QJsonDocument::fromJson(reply.body).array();
    }
};

// End is inclusive, begin + count - 1, so histogram(23, {1}) has begin and end both 23.
QJsonObject histogram(int begin, const QVector<int> &counts)
{
    QJsonArray array;
    for (int count : counts)
        array.append(count);
    return {{"histogramm", array}, {"begin", begin}, {"end", begin + counts.size() - 1}, {"slope", 2}, {"intercept", -5}};
}

TEST_F(AbstractImageRenderContextTest, HistogramsOfTheImageAndItsRois)
{
    // Values 0 to 77 need 78 counters; each x + 10 y occurs once, so 64 counters are 1 and the 14
    // values ending in 8 or 9 stay 0.
    const QJsonObject whole = histogram(0, [] {
        QVector<int> counts(78, 0);
        for (int i = 0; i < 64; ++i)
            ++counts[i % 8 + 10 * (i / 8)];
        return counts;
    }());
    // With no body the reply holds only the whole-image histogram.
    EXPECT_EQ(histograms(7, ""), QJsonArray{whole});

    // A polygon around the whole image, a point on (3, 2), a point outside.
    const QByteArray rois = R"({"roi":[
        {"shape":"polygon","points":[{"x":-9,"y":-9},{"x":20,"y":-9},{"x":20,"y":20},{"x":-9,"y":20}]},
        {"shape":"point","points":[{"x":3,"y":2}]},
        {"shape":"point","points":[{"x":50,"y":2}]}]})";
    // The whole image comes first, then one entry per ROI in order: the covering polygon equals
    // it, the point counts its single value 23, and the point outside gives an empty object.
    EXPECT_EQ(histograms(7, rois), (QJsonArray{whole, whole, histogram(23, {1}), QJsonObject()}));

    // ROI points are frame points: after a zoom by 2, (6, 4) is image point (3, 2).
    ASSERT_EQ(post("update", 7, R"({"scale":{"value":2}})").status, 200);
    // Index 1 because index 0 is still the whole image; with the scale of 2, frame point (6, 4)
    // divides to image point (3, 2).
    EXPECT_EQ(histograms(7, R"({"roi":[{"shape":"point","points":[{"x":6,"y":4}]}]})").at(1), histogram(23, {1}));
}

TEST_F(AbstractImageRenderContextTest, RefusedRoisReplaceTheWholeReply)
{
    struct Case
    {
        const char *body;
        int status;
        const char *reply;
    };
    // Each bad ROI list gives 400 with the message alone as the body, never a partial array. Shape
    // names match case-sensitively, and a missing shape counts as unknown.
    const Case cases[] = {
        {R"({"roi":{}})", 400, "roi array expected"},
        {R"({"roi":[{"shape":"point","points":[{"x":1,"y":1}]},1]})", 400, "invalid roi"},
        {R"({"roi":[{"shape":"ellipse","points":[{"x":1,"y":1},{"x":2,"y":1},{"x":2,"y":2}]}]})", 400,
         "invalid elliptical roi"},
        {R"({"roi":[{"shape":"polygon","points":[{"x":1,"y":1},{"x":2,"y":1}]}]})", 400, "invalid polygonal roi"},
        {R"({"roi":[{"shape":"point","points":[{"x":1,"y":1},{"x":2,"y":1}]}]})", 400, "invalid point roi"},
        {R"({"roi":[{"shape":"Point","points":[{"x":1,"y":1}]}]})", 400, "unknown roi type"},
        {R"({"roi":[{"points":[{"x":1,"y":1}]}]})", 400, "unknown roi type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        const Reply reply = post("histogram", 7, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.reply);
    }

    // Views without an image: no histogram to give.
    ASSERT_EQ(create(8, "9.9"), 201);
    expectReply(post("histogram", 8, ""), 500, "no image");
    ASSERT_EQ(create(9, "1.2", "blank"), 201);
    // The blank context has no image, so the route reports the context type rather than a missing
    // image.
    expectReply(post("histogram", 9, ""), 500, "invalid context type");
}

TEST_F(AbstractImageRenderContextTest, InfoCarriesTheStatisticsOfItsRoi)
{
    struct Case
    {
        const char *roi;
        const char *statistics; // empty: the ROI comes back unchanged
    };
    // Stored value 23 at (3, 2) rescales to 2 * 23 - 5 = 41, a single sample with no spread; the
    // point outside gives no statistics.
    const Case cases[] = {
        {R"({"shape":"point","points":[{"x":3,"y":2}]})", R"({"min":41,"max":41,"avg":41,"stddev":0})"},
        {R"({"shape":"point","points":[{"x":30,"y":2}]})", "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.roi);
        const QJsonObject roi = QJsonDocument::fromJson(c.roi).object();
        // The expected reply is the sent ROI with the statistics keys added to it.
        QJsonObject expected = roi;
        const QJsonObject statistics = QJsonDocument::fromJson(c.statistics).object();
        for (auto it = statistics.begin(); it != statistics.end(); ++it)
            expected.insert(it.key(), it.value());
        const Reply reply = post("info", 7, QJsonDocument(QJsonObject{{"roi", roi}}).toJson());
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(QJsonDocument::fromJson(reply.body).object(), QJsonObject({{"roi", expected}}));
    }

    // The whole image as a polygon: rescaled extremes and mean.
    const Reply polygon = post("info", 7, R"({"roi":{"shape":"polygon",
        "points":[{"x":-9,"y":-9},{"x":20,"y":-9},{"x":20,"y":20},{"x":-9,"y":20}]}})");
    const QJsonObject measured = QJsonDocument::fromJson(polygon.body).object().value("roi").toObject();
    // Stored 0 rescales to -5 and stored 77 to 149; the mean of x + 10 y over the grid is 3.5 + 35
    // = 38.5, so the rescaled mean is 72.
    EXPECT_EQ(measured.value("min").toDouble(), -5.0);
    EXPECT_EQ(measured.value("max").toDouble(), 2 * 77 - 5.0);
    EXPECT_NEAR(measured.value("avg").toDouble(), 2 * 38.5 - 5.0, 1e-3);

    // An empty body gives an empty object, written as indented JSON.
    expectReply(post("info", 7, ""), 200, "{\n}\n");
}

TEST_F(AbstractImageRenderContextTest, ColourAndTooWideImagesGiveEmptyHistograms)
{
    // The RGB image also gets slope 2 and intercept -5 from store.
    store(DicomImageUid("1.3", 0), Tessal::PixelType::Rgb8, QByteArray(8 * 8 * 3, '\x20'));
    ASSERT_EQ(create(8, "1.3"), 201);
    const QByteArray point = R"({"roi":[{"shape":"point","points":[{"x":3,"y":2}]}]})";
    // A colour image gives empty objects both for the whole image and for the point.
    EXPECT_EQ(histograms(8, point), (QJsonArray{QJsonObject(), QJsonObject()}));
    const QByteArray info = R"({"roi":{"shape":"point","points":[{"x":3,"y":2}]}})";
    EXPECT_EQ(QJsonDocument::fromJson(post("info", 8, info).body).object(),
              QJsonDocument::fromJson(R"({"roi":{"shape":"point","points":[{"x":3,"y":2}]}})").object());

    // Two values 2^24 apart would need 16 million counters.
    QByteArray wide(8 * 8 * 4, '\0');
    // All other samples are 0, so values span 0 to 2^24, the top one at pixel (7, 7).
    reinterpret_cast<qint32 *>(wide.data())[63] = 1 << 24;
    store(DicomImageUid("1.4", 0), Tessal::PixelType::Signed32, wide);
    ASSERT_EQ(create(9, "1.4"), 201);
    const QByteArray polygon = R"({"roi":[{"shape":"polygon",
        "points":[{"x":-9,"y":-9},{"x":20,"y":-9},{"x":20,"y":20},{"x":-9,"y":20}]}]})";
    // The range is refused as a whole: the image entry and the polygon entry both come back empty.
    EXPECT_EQ(histograms(9, polygon), (QJsonArray{QJsonObject(), QJsonObject()}));
}

} // namespace
