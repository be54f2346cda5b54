/*
 * Renders ECG waveforms through the render endpoints and checks the PNG frames pixel by pixel or
 * as whole images. Before each test the fixture reads both waveform groups of a sample ECG file
 * shipped with pydicom, using DCMTK, and stores their samples in data context 100. Then create
 * opens a 1000 x 800 waveform render context for a group, and render or frame draws it with
 * optional settings. Tests compare trace pixels with positions computed from the samples, and
 * compare frames to show which settings are refused, ignored, kept or reset.
 */
#include "RenderRequest.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkWaveformReader.h"
#include "Dicom/Model/Waveform/DicomWaveformReader.h"
#include "Dicom/Model/Waveform/WaveformSamples.h"
#include "Json/DicomWaveformUid.h"
#include "RecordingLog.h"
#include "Render/RenderDataContext.h"
#include "Render/Waveform.h"
#include "Render/WaveformRenderContext.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace RenderTest;
using Nimbra::DicomWaveformUid;
using Nimbra::RenderDataContext;

// The sample ECG file installed with the pydicom package; SetUp asserts it exists, so every
// fixture test fails where it is absent.
const QString ecgPath = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/waveform_ecg.dcm");
// Both groups share the file's uid and differ only in the group number read from it.
const DicomWaveformUid group0(QStringLiteral("1.2.840.1.99.7"), 0);
const DicomWaveformUid group1(QStringLiteral("1.2.840.1.99.7"), 1);
// The defaults: 96 / 24.5 px/mm, 50 mm/s, 10000 mm per unit.
constexpr double pxPerMM = 96.0 / 24.5;

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject parse(const char *text) { return QJsonDocument::fromJson(text).object(); }

// Picked so that traces, grid and texts tell apart by colour.
const QJsonObject traceColors{{"color", QJsonObject{{"grid", "#ffffff"},
                                                    {"background", "#ffffff"},
                                                    {"wave", "#0000ff"},
                                                    {"ruler", "#ff0000"},
                                                    {"annotation", "#ff0000"}}}};

// Matches the blue wave of traceColors, including partly antialiased pixels, while the white grid
// and background and the red ruler and annotations all fail it.
bool isTracePixel(QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 200 && qGreen(pixel) < 200; }

class WaveformRenderContextTest : public DataContextTest
{
protected:
    // Painting frames with text needs a QGuiApplication; one is made for the suite and dropped
    // after its last test.
    static void SetUpTestSuite() { application = makeGuiApplication(); }
    static void TearDownTestSuite() { application.reset(); }

    void SetUp() override
    {
        DataContextTest::SetUp();
        openDataContexts({100});
        ASSERT_TRUE(QFileInfo::exists(ecgPath));
        // For each group the metadata comes from the dataset's tags, the samples are read into a
        // buffer of exactly byteSize bytes, and both go to data context 100 before any render
        // context exists.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(ecgPath.toUtf8().constData()).good());
        const Tessal::Dicom::DcmtkDicomTagReader tags(file.getDataset(), QStringLiteral("default"));
        const Tessal::Dicom::DcmtkWaveformReader reader(&file);
        for (const DicomWaveformUid &uid : {group0, group1}) {
            const Tessal::WaveformMetaData group = Tessal::Dicom::readWaveformGroup(tags, uid.number());
            ASSERT_TRUE(group.isValid());
            QByteArray bytes(int(group.byteSize()), Qt::Uninitialized);
            ASSERT_TRUE(reader.readWaveform(uid.number(), group, bytes.data()));
            ASSERT_TRUE(RenderDataContext::find(100)->setWaveformSamples(uid, group, bytes));
        }
    }

    static void create(qint64 id, const DicomWaveformUid &uid, QJsonObject settings = QJsonObject())
    {
        // Size and waveform are set last, so they replace any such keys in the given settings.
        settings.insert("size", QJsonObject{{"w", 1000}, {"h", 800}});
        settings.insert("waveform", uid.toJson());
        // Creation must answer 201; the id names the render context for later render and close
        // requests.
        ASSERT_EQ(renderRequest(Nimbra::Http::Post,
                                QStringLiteral("/render/create?id=%1&session=1&dataContext=100&type=waveform").arg(id),
                                compact(settings))
                      .status,
                  201);
    }

    static Reply render(qint64 id, QJsonObject settings = QJsonObject())
    {
        // Every render asks for PNG, which frame decodes.
        settings.insert("image_format", "png");
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/render/render?id=%1&session=1").arg(id),
                             compact(settings));
    }

    static QImage frame(qint64 id, const QJsonObject &settings = QJsonObject())
    {
        const Reply reply = render(id, settings);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        // Converting to ARGB32 lets frames from any PNG layout compare pixel by pixel; an
        // undecodable body gives a null image.
        return QImage::fromData(reply.body, "PNG").convertToFormat(QImage::Format_ARGB32);
    }

    static Tessal::Dicom::WaveformSamples samples(const DicomWaveformUid &uid)
    {
        return RenderDataContext::find(100)->waveform(uid)->samples();
    }

    static std::unique_ptr<QGuiApplication> application;
};

std::unique_ptr<QGuiApplication> WaveformRenderContextTest::application;

// Trace pixels are compared with where each channel's samples put them;
// labels and ruler texts (left of x = 240 and in the top rows) are left out.
TEST_F(WaveformRenderContextTest, EcgTracesLieOnlyInTheBandsOfTheVisibleChannels)
{
    const Tessal::Dicom::WaveformSamples ecg = samples(group0);
    // Of the 12 channels only the first few fit into 800 rows.
    ASSERT_EQ(ecg.channels.size(), 12);
    const struct
    {
        double positionY;
        int visibleChannels;
    } cases[] = {{0.0, 7}, {-0.003, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.positionY);
        QJsonObject settings = traceColors;
        settings.insert("position", QJsonObject{{"x", 0}, {"y", c.positionY}});
        create(7, group0, settings);
        const QImage png = frame(7);
        ASSERT_EQ(png.size(), QSize(1000, 800));
        // Truncated toward zero: -117.55 becomes -117.
        const int offY = int(c.positionY * 10000 * pxPerMM);

        // Expected row span of channel k in column x, one point per column; an
        // antialiased pen of width 1 reaches into the neighbouring columns.
        const auto span = [&](int k, int x) {
            const QVector<double> values = ecg.channelValues(k);
            // Channel k's baseline is (k + 1) * 30 mm from the top; a sample v rises above it by
            // sampleScaleFactor * v * 10000 mm.
            const double base = (k + 1) * 30.0;
            double lo = 1e9, hi = -1e9;
            for (int j : {x - 1, x, x + 1, x + 2}) {
                // Column j is j / (50 * pxPerMM) seconds at 50 mm/s, so column 196 is about 1 s;
                // the sample index is clamped to the last sample.
                const double t = j / (50 * pxPerMM);
                const double v = values[std::min(int(t * ecg.frequency), values.size() - 1)];
                const double y = offY + (base - ecg.channels[k].sampleScaleFactor * v * 10000) * pxPerMM;
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
            // Two pixels of slack on each side of the span.
            return std::make_pair(lo - 2, hi + 2);
        };

        int missing = 0, stray = 0;
        // Columns 240 to 989 leave out the labels on the left and the last ten columns.
        for (int x = 240; x < 990; ++x) {
            for (int k = 0; k < c.visibleChannels; ++k) {
                const auto [lo, hi] = span(k, x);
                // Spans reaching into the top 40 rows, where the ruler texts are, or past the
                // bottom edge aren't checked for missing pixels.
                if (lo < 40 || hi >= 800)
                    continue;
                bool found = false;
                for (int y = std::max(0, int(lo)); y <= std::min(799, int(hi)) && !found; ++y)
                    found = isTracePixel(png.pixel(x, y));
                // missing counts channel-columns with no trace pixel in their span; stray counts
                // trace pixels outside every visible channel's span.
                missing += found ? 0 : 1;
            }
            for (int y = 0; y < 800; ++y) {
                if (!isTracePixel(png.pixel(x, y)))
                    continue;
                bool inBand = false;
                for (int k = 0; k < c.visibleChannels && !inBand; ++k) {
                    const auto [lo, hi] = span(k, x);
                    inBand = y >= lo && y <= hi;
                }
                stray += inBand ? 0 : 1;
            }
        }
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(stray, 0);
        // Closing context 7 lets the next case create it again.
        ASSERT_EQ(get("/render/close?id=7&session=1").status, 200);
    }
}

// Scrolled past its 10 s the trace is gone, while labels stay; scrolled
// right it starts x seconds from the left edge.
TEST_F(WaveformRenderContextTest, HorizontalScrollMovesOnlyTheTraces)
{
    // Columns holding at least one trace pixel, left to right.
    const auto traceColumns = [](const QImage &png) {
        QVector<int> columns;
        for (int x = 0; x < png.width(); ++x) {
            for (int y = 0; y < png.height(); ++y) {
                if (isTracePixel(png.pixel(x, y))) {
                    columns.append(x);
                    break;
                }
            }
        }
        return columns;
    };
    create(7, group0, traceColors);
    const QImage gone = frame(7, parse(R"({"position":{"x":-11,"y":0}})"));
    EXPECT_TRUE(traceColumns(gone).isEmpty());
    // Some label box below the ruler is still drawn (in the annotation red).
    bool labelled = false;
    // Searches the left 60 columns below row 100 for the red of the annotation colour.
    for (int y = 100; y < 800 && !labelled; ++y) {
        for (int x = 0; x < 60 && !labelled; ++x)
            labelled = qRed(gone.pixel(x, y)) > 200 && qBlue(gone.pixel(x, y)) < 100;
    }
    EXPECT_TRUE(labelled);

    const QVector<int> right = traceColumns(frame(7, parse(R"({"position":{"x":1,"y":0}})")));
    // One second at 50 mm/s is int(50 * 96 / 24.5) = 195 px; the first trace column must lie
    // within a pixel of it, and the trace must still reach column 990.
    const int offX = int(50 * pxPerMM);
    ASSERT_FALSE(right.isEmpty());
    EXPECT_GE(right.first(), offX - 1);
    EXPECT_LE(right.first(), offX + 1);
    EXPECT_GE(right.last(), 990);
}

TEST(WaveformColorTextTest, ReadsHexAndRgbForms)
{
    // An eight-digit hex drops its leading byte ("#80123456" gives 0x123456); three-digit hex,
    // incomplete rgb, non-hex digits, numbers and null are refused, and "hsl(...)" is accepted
    // without changing the colour.
    const struct
    {
        QJsonValue text;
        bool ok;
        quint32 color;
    } cases[] = {
        {"#00ff00", true, 0x00FF00},
        {"rgb(0, 255, 0)", true, 0x00FF00},
        {"#80123456", true, 0x123456},
        {"hsl(0,0,0)", true, 0xABCDEF},
        {"#0f0", false, 0},
        {"rgb(1,2)", false, 0},
        {"rgb(1,x,2)", false, 0},
        {"#zzzzzz", false, 0},
        {QJsonValue(0x00FF00), false, 0},
        {QJsonValue(), false, 0},
    };
    for (const auto &c : cases) {
        // Starting from 0xABCDEF shows an accepted text that sets no colour as unchanged.
        quint32 color = 0xABCDEF;
        EXPECT_EQ(Nimbra::colorFromJson(c.text, color), c.ok) << c.text.toString().toStdString();
        // Only accepted texts are checked for their colour.
        if (c.ok) {
            EXPECT_EQ(color, c.color) << c.text.toString().toStdString();
        }
    }
}

// Each request fails or is ignored and leaves the frame as a fresh context
// draws it.
TEST_F(WaveformRenderContextTest, RefusedOrIgnoredSettingsChangeNothing)
{
    // Context 8 is never changed, so its first frame stands for a fresh context.
    create(8, group0);
    const QImage fresh = frame(8);
    ASSERT_FALSE(fresh.isNull());
    create(7, group0);
    // The first missing or bad colour of grid, background and wave names the failure; rows
    // answered 200 are accepted, such as a negative pixel size or a notch filter with value 0, yet
    // must not change the frame either.
    const struct
    {
        const char *settings;
        int status;
        const char *body;
    } cases[] = {
        {R"({"color":{"grid":"#00ff00"}})", 400, "invalid background color"},
        {R"({"color":{"grid":"#00ff00","background":"#000000","wave":"#0f0"}})", 400, "invalid wave color"},
        {R"({"color":3})", 400, "'color' isn't an object"},
        {R"({"grid":{"mm_per_sec":25},"position":{"x":1,"y":0.001}})", 400, "invalid 'grid'"},
        {R"({"grid":[25,10]})", 400, "'grid' is not an object"},
        {R"({"pixel_size":2})", 400, "'pixel_size' isn't an object"},
        // Would make a grid of more cells than pixels.
        {R"({"pixel_size":{"pixelPerHMM":0.01,"pixelPerYMM":0.01}})", 200, nullptr},
        {R"({"pixel_size":{"pixelPerHMM":-4}})", 200, nullptr},
        {R"({"filter":{"type":"notch","value":0}})", 200, nullptr},
        {R"({"filter":{"type":"notch","value":1}})", 400, "invalid filter type"},
        {R"({"filter":"lp"})", 400, "'filter' is not an object"},
        {R"({"waveform":{"uid":"","number":0}})", 400, "invalid waveform uid"},
        {R"({"waveform":"1.2.840.1.99.7"})", 400, "invalid waveform uid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        const Reply reply = render(7, parse(c.settings));
        EXPECT_EQ(reply.status, c.status);
        if (c.body) {
            EXPECT_EQ(reply.body, c.body);
        }
        // After every request, refused or not, context 7 draws exactly as the fresh one.
        EXPECT_EQ(frame(7), fresh);
    }
}

TEST_F(WaveformRenderContextTest, ColoursAreStoredInReadingOrder)
{
    // Context 8 sets all five colours with green waves; context 9 keeps the defaults, which must
    // look different.
    const QJsonObject green = parse(
        R"({"color":{"grid":"#ff3232","background":"#ffffff","wave":"#00ff00","ruler":"#000002","annotation":"#000002"}})");
    create(8, group0, green);
    const QImage greenTraces = frame(8);
    create(9, group0);
    ASSERT_NE(frame(9), greenTraces);

    // The wave colour is kept although the ruler's fails.
    expectReply(render(9, parse(R"json({"color":{"grid":"#000000","background":"#000000","wave":"rgb(0, 255, 0)",)json"
                                R"json("ruler":"red","annotation":"#000002"}})json")),
                400, "invalid ruler color");
    // Context 9 now draws exactly like context 8.
    EXPECT_EQ(frame(9), greenTraces);
}

TEST_F(WaveformRenderContextTest, FiltersRecomputeTheTracesUntilDisabled)
{
    create(8, group0);
    const QImage plain = frame(8);
    create(7, group0);
    // A low-pass filter changes the traces of context 7 away from the unfiltered frame of context
    // 8.
    const QImage lowPass = frame(7, parse(R"({"filter":{"type":"LP","value":5}})"));
    EXPECT_NE(lowPass, plain);
    // Kept across renders and changes of position.
    EXPECT_EQ(frame(7), lowPass);
    EXPECT_NE(frame(7, parse(R"({"filter":{"type":"lp","value":20}})")), lowPass);
    // A new value recomputes the traces, and a type with no value gives the unfiltered frame
    // again.
    EXPECT_EQ(frame(7, parse(R"({"filter":{"type":"lp"}})")), plain);

    // High-pass and lms filters change the frame as well; setting lms and then hp to value 0
    // brings back the unfiltered frame.
    const QImage baseline = frame(7, parse(R"({"filter":{"type":"hp","value":1}})"));
    EXPECT_NE(baseline, plain);
    EXPECT_NE(frame(7, parse(R"({"filter":{"type":"lms","value":50}})")), baseline);
    frame(7, parse(R"({"filter":{"type":"lms","value":0}})"));
    EXPECT_EQ(frame(7, parse(R"({"filter":{"type":"hp","value":0}})")), plain);
}

// The filtered channels of the first waveform (12 channels of 10000
// samples) must not be drawn for the second.
TEST_F(WaveformRenderContextTest, ChangingTheWaveformDropsItsFilteredChannels)
{
    // The two groups differ in sample count, so filtered channels of group 0 drawn for group 1
    // would change the frame.
    ASSERT_NE(samples(group1).samplesPerChannel, samples(group0).samplesPerChannel);
    create(8, group1);
    const QImage second = frame(8);
    create(7, group0);
    const QImage first = frame(7, parse(R"({"filter":{"type":"lp","value":5}})"));
    EXPECT_NE(first, second);
    // Switching context 7 to group 1 with no filter setting gives exactly context 8's unfiltered
    // frame of group 1.
    EXPECT_EQ(frame(7, QJsonObject{{"waveform", group1.toJson()}}), second);
}

TEST_F(WaveformRenderContextTest, AMissingWaveformGivesANullFrame)
{
    TestSupport::LogRecorder log;
    // A context built directly, without the create endpoint, with id 7 and data context 100.
    auto context = std::make_shared<Nimbra::WaveformRenderContext>(7, RenderDataContext::find(100));
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    const QJsonObject settings{{"size", QJsonObject{{"w", 100}, {"h", 100}}},
                               {"waveform", DicomWaveformUid(QStringLiteral("9.9"), 0).toJson()}};
    // An unknown waveform isn't an error: render leaves a null image and logs an error.
    EXPECT_FALSE(context->render(image, settings).isError());
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "no such waveform UID in the parent data context"));

    // Over HTTP the same case creates with 201 and renders with 200 and an empty body.
    create(8, DicomWaveformUid(QStringLiteral("9.9"), 0));
    const Reply reply = render(8);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.isEmpty());
}

} // namespace
