/*
 * Runs the render role's routes through a real HTTP listener on a loopback port, sends each
 * request with a curl child process and checks the "body|status" text that curl prints. Each test
 * first builds the chain of session, page context and data context, then announces data, uploads
 * its raw bytes, and renders or queries against it. The fixture sets up render settings, devices
 * and routes before it listens, and it releases the object cache and devices after the routes are
 * cleared.
 */
#include "RenderRequest.h"

#include "Json/DicomImageUid.h"
#include "Json/DicomWaveformUid.h"
#include "Json/MetadataCodecs.h"
#include "Json/WaveformCodec.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace RenderTest;

// The render routes over HTTP on a loopback listener, driven by curl.
class RenderListenerTest : public RenderRoleTest
{
protected:
    // One GUI application serves the whole suite; makeGuiApplication gives null when an
    // application already exists, and reset then frees nothing.
    static void SetUpTestSuite() { application = makeGuiApplication(); }
    static void TearDownTestSuite() { application.reset(); }

    void SetUp() override
    {
        if (!QFileInfo::exists("/usr/bin/curl"))
            GTEST_SKIP() << "curl is not installed";
        Nimbra::Render::resetRenderSettings();
        // The upload test later reads /device/info and expects a device marked as chosen for
        // render, which relies on this initialisation.
        Nimbra::Render::initDevices(-1);
        RenderRoleTest::SetUp();
        // Port 0 asks for any free port; serverPort() then gives the one that was bound, and base
        // is built from it.
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    }

    void TearDown() override
    {
        // Teardown runs in reverse of SetUp: first the listener, then the routes and context
        // managers, then the cache and devices.
        listener.close();
        RenderRoleTest::TearDown();
        Nimbra::Render::releaseObjectCache();
        Nimbra::Render::releaseDevices();
    }

    // "body|status" of one bounded curl run while the listener accepts.
    QByteArray curl(const QStringList &arguments)
    {
        QProcess process;
        // -s silences progress, -m 20 caps curl at 20 seconds, and -w appends "|" and the status
        // code after the body, so an empty 201 reply reads "|201".
        process.start("curl", QStringList{"-s", "-m", "20", "-w", "|%{http_code}"} + arguments);
        if (!process.waitForStarted(10000))
            return QByteArray();
        // The test thread must keep accepting connections while curl runs, so it alternates 20 ms
        // waits for curl to finish with 20 ms waits for a connection; 1500 rounds bound the loop
        // at about 60 seconds.
        for (int i = 0; i < 1500 && !process.waitForFinished(20); ++i)
            listener.waitForNewConnection(20);
        return process.readAllStandardOutput();
    }

    static QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

    Nimbra::Render::RequestListener listener;
    QString base;
    static std::unique_ptr<QGuiApplication> application;
};

std::unique_ptr<QGuiApplication> RenderListenerTest::application;

TEST_F(RenderListenerTest, UploadsNeedTheDataContextIdAlone)
{
    // Data context 100 needs page context 10, which needs session 1; each create answers 201 with
    // an empty body.
    EXPECT_EQ(curl({base + "/session/create?id=1"}), "|201");
    EXPECT_EQ(curl({base + "/pageContext/create?id=10&session=1"}), "|201");
    EXPECT_EQ(curl({base + "/dataContext/create?id=100&pageContext=10&session=1"}), "|201");
    // Only GET /ping is routed, so POST falls through to unknown request.
    EXPECT_EQ(curl({"-X", "POST", base + "/ping"}), "unknown request|400");

    const Nimbra::DicomImageUid ct(QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"), 0);
    const QJsonObject data = Nimbra::imageMetadataToJson(
        Tessal::ImageMetaData(QSize(128, 128), Tessal::PixelType::Signed16, 1.0f, -1024.0f));
    // The same compact uid and metadata go percent-encoded into the upload query, which ties the
    // pixel bytes to the announced image.
    const QByteArray uid = QJsonDocument(ct.toJson()).toJson(QJsonDocument::Compact);
    const QByteArray announcement =
        QJsonDocument(QJsonObject{{"images", QJsonArray{QJsonObject{{"uid", ct.toJson()}, {"data", data}}}}})
            .toJson(QJsonDocument::Compact);
    const QByteArray announced = curl({"--data-binary", announcement, base + "/dataContext/add/series?id=100"});
    ASSERT_TRUE(announced.endsWith("|200")) << announced.constData();
    // chopped(4) strips the "|200" suffix, leaving JSON that lists the announced image as still
    // required.
    EXPECT_EQ(QJsonDocument::fromJson(announced.chopped(4)).object(),
              QJsonObject({{"required", QJsonArray{ct.toJson()}}}));

    QTemporaryDir folder;
    const QString pixels = QDir(folder.path()).filePath("pixels");
    // 128 x 128 pixels of 2 bytes each match the Signed16 metadata: 32768 bytes.
    TestSupport::writeFile(pixels, QByteArray(128 * 128 * 2, '\x11'));
    const QString upload = base + "/dataContext/upload/pixdata?id=100&uid=" + QUrl::toPercentEncoding(uid) +
                           "&data=" + QUrl::toPercentEncoding(QJsonDocument(data).toJson(QJsonDocument::Compact));
    // The "@" prefix makes curl send the file's contents as the body.
    const QByteArray stored = curl({"--data-binary", "@" + pixels, upload});
    EXPECT_TRUE(stored.endsWith("|200")) << stored.constData();
    EXPECT_TRUE(stored.contains("\"loaded\"")) << stored.constData();

    const QByteArray devices = curl({base + "/device/info"});
    EXPECT_TRUE(devices.contains("\"choosed_for_render\": true")) << devices.constData();
    // Without --data-binary curl sends a GET, which this route does not answer.
    EXPECT_EQ(curl({base + "/dataContext/add/series?id=100"}), "unknown request|400");
}

TEST_F(RenderListenerTest, WaveformFramesAndColourErrors)
{
    EXPECT_EQ(curl({base + "/session/create?id=1"}), "|201");
    EXPECT_EQ(curl({base + "/pageContext/create?id=10&session=1"}), "|201");
    EXPECT_EQ(curl({base + "/dataContext/create?id=100&pageContext=10&session=1"}), "|201");

    // Two 16-bit voltage channels of 1000 samples at 500 Hz.
    Tessal::WaveformMetaData group;
    group.samplesType = Tessal::S16;
    group.samplesPerChannel = 1000;
    group.frequency = 500.0;
    group.channels.resize(2);
    for (auto &channel : group.channels) {
        channel.type = Tessal::EcgII;
        channel.metric = Tessal::Voltage;
        channel.sampleScaleFactor = 1e-6;
    }
    const Nimbra::DicomWaveformUid ecg(QStringLiteral("1.2.840.1.99.7"), 0);
    const QByteArray uid = compact(ecg.toJson());
    const QJsonObject data = Nimbra::waveformMetadataToJson(Tessal::Dicom::WaveformSamples(group));
    const QByteArray announced = curl({"--data-binary",
                                       compact({{"waveforms", QJsonArray{QJsonObject{{"uid", ecg.toJson()}, {"data", data}}}}}),
                                       base + "/dataContext/add/waveform?id=100"});
    ASSERT_TRUE(announced.endsWith("|200")) << announced.constData();

    QTemporaryDir folder;
    const QString samples = QDir(folder.path()).filePath("samples");
    // Two channels of 1000 two-byte samples make 4000 bytes, stored interleaved.
    QByteArray bytes(4000, Qt::Uninitialized);
    for (int i = 0; i < 2000; ++i)
        reinterpret_cast<qint16 *>(bytes.data())[i] = qint16((i / 2) % 100 * 10);
    TestSupport::writeFile(samples, bytes);
    const QByteArray stored = curl({"--data-binary", "@" + samples,
                                    base + "/dataContext/upload/samples?id=100&uid=" + QUrl::toPercentEncoding(uid)});
    ASSERT_TRUE(stored.endsWith("|200")) << stored.constData();

    const QJsonObject create{{"size", QJsonObject{{"w", 1000}, {"h", 800}}}, {"waveform", ecg.toJson()}};
    const QByteArray created =
        curl({"--data-binary", compact(create), base + "/render/create?id=7&session=1&dataContext=100&type=waveform"});
    EXPECT_TRUE(created.endsWith("|201")) << created.constData();
    const QString render = base + "/render/render?id=7&session=1";
    // A grid colour given alone is refused, and the message names the background colour.
    EXPECT_EQ(curl({"--data-binary", R"({"color":{"grid":"#00ff00"}})", render}), "invalid background color|400");
    const QString png = QDir(folder.path()).filePath("frame.png");
    // -o writes the body to the file, so stdout holds only "|200".
    EXPECT_EQ(curl({"-o", png, "--data-binary", R"({"image_format":"png"})", render}), "|200");
    // The PNG takes the width and height from the size in the create request.
    EXPECT_EQ(QImage(png, "PNG").size(), QSize(1000, 800));
}

} // namespace
