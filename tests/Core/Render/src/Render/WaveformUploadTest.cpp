/*
 * Tests the render server's waveform path: a data context announces a waveform uid with its
 * metadata through /dataContext/add/waveform, and the reply names the uid under "required" or
 * "loaded". Raw samples then arrive through /dataContext/upload/samples, with the uid and optional
 * metadata in the query. Before each test the fixture opens data contexts 100, 110 and 120.
 * Helpers build both requests and read back the bytes a context holds. The tests check that one
 * upload serves later announcements from the same source even with --no-cache, that another source
 * or sample count gets its own samples, and which malformed requests are refused with which
 * message.
 */
#include "RenderRequest.h"

#include "Json/DicomWaveformUid.h"
#include "Json/WaveformCodec.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "RecordingLog.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderSettings.h"
#include "Render/Waveform.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using namespace RenderTest;
using Nimbra::DicomWaveformUid;
using Nimbra::RenderDataContext;

// The single uid every helper announces and uploads; its fields are passed on as given.
const DicomWaveformUid ecg(QStringLiteral("1.2.840.1.99.7"), 0);

// Two 16-bit channels at 500 Hz.
Tessal::WaveformMetaData group(qint64 samplesPerChannel)
{
    Tessal::WaveformMetaData info;
    info.samplesType = Tessal::S16;
    info.samplesPerChannel = samplesPerChannel;
    info.frequency = 500.0;
    // Two channels of 16-bit samples make 4 bytes per sample index, the factor samples() uses
    // below.
    info.channels.resize(2);
    info.channels[0].type = Tessal::EcgI;
    info.channels[1].type = Tessal::EcgII;
    return info;
}

QJsonObject groupJson(qint64 samplesPerChannel)
{
    // Goes through WaveformSamples to produce the metadata JSON the routes accept, so announce and
    // a metadata-only upload describe the same group.
    return Nimbra::waveformMetadataToJson(Tessal::Dicom::WaveformSamples(group(samplesPerChannel)));
}

QByteArray samples(qint64 samplesPerChannel, char seed)
{
    // 2 channels times 2 bytes is 4 bytes per sample, so 100 samples per channel give a 400-byte
    // body; different seeds give different bodies, which shows whose upload a context ended up
    // holding.
    QByteArray bytes(int(samplesPerChannel * 4), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 3);
    return bytes;
}

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject json(const Reply &reply) { return QJsonDocument::fromJson(reply.body).object(); }


class WaveformUploadTest : public DataContextTest
{
protected:
    void SetUp() override
    {
        DataContextTest::SetUp();
        // Three contexts let one test announce the same uid several times and compare what each
        // context holds afterwards.
        openDataContexts({100, 110, 120});
    }

    // The source stands for the owner and file the storage role stamps.
    static Reply announce(qint64 dataContext, qint64 samplesPerChannel, const QString &source = QStringLiteral("ec9"))
    {
        QJsonObject entry{{"uid", ecg.toJson()}, {"data", groupJson(samplesPerChannel)}};
        // An empty source leaves the key out entirely, which the sharing test uses as its
        // no-source case.
        if (!source.isEmpty())
            entry.insert("source", source);
        const QJsonArray waveforms{entry};
        // The id goes in the query and the body is {"waveforms":[entry]}.
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/dataContext/add/waveform?id=%1").arg(dataContext),
                             compact({{"waveforms", waveforms}}));
    }

    static Reply upload(qint64 dataContext, const QString &data, const QByteArray &body)
    {
        QUrlQuery query;
        query.addQueryItem("id", QString::number(dataContext));
        // The uid travels as compact JSON text; data is either empty, relying on an earlier
        // announcement, or the metadata JSON of a waveform never announced; FullyEncoded
        // percent-encodes braces and quotes.
        query.addQueryItem("uid", QString::fromUtf8(compact(ecg.toJson())));
        query.addQueryItem("data", data);
        return renderRequest(Nimbra::Http::Post, "/dataContext/upload/samples?" + query.toString(QUrl::FullyEncoded),
                             body);
    }

    static QByteArray samplesOf(qint64 dataContext)
    {
        const std::shared_ptr<Nimbra::Render::Waveform> waveform = RenderDataContext::find(dataContext)->waveform(ecg);
        // Returns an empty array when there is no waveform under the uid or it holds no data, so a
        // comparison with samples() then fails instead of matching.
        if (!waveform)
            return QByteArray();
        const Tessal::Dicom::WaveformSamples held = waveform->samples();
        return held.hasData() ? QByteArray(held.data(), int(held.byteSize())) : QByteArray();
    }
};

QJsonArray ecgUids() { return QJsonArray{ecg.toJson()}; }

TEST_F(WaveformUploadTest, SamplesAreCachedEvenWithoutTheImageCache)
{
    QCommandLineParser parser;
    Nimbra::Render::addOptions(parser);
    // Applies --no-cache through the server's own option parsing, so the checks below run with the
    // image cache turned off.
    parser.process(QStringList{"server", "--no-cache"});
    Nimbra::Render::applyOptions(parser);

    EXPECT_EQ(json(announce(100, 100)), QJsonObject({{"required", ecgUids()}}));
    // The announced waveform exists in context 100 but stays unloaded until samples arrive.
    EXPECT_FALSE(RenderDataContext::find(100)->waveform(ecg)->isLoaded());
    const Reply stored = upload(100, QString(), samples(100, 1));
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(json(stored), QJsonObject({{"loaded", ecgUids()}}));
    // Repeating the announcement, in context 100 and then in 110 with the same default source and
    // count, is answered "loaded" at once, and 110 serves the seed-1 bytes uploaded to 100.
    EXPECT_EQ(json(announce(100, 100)), QJsonObject({{"loaded", ecgUids()}}));
    EXPECT_EQ(json(announce(110, 100)), QJsonObject({{"loaded", ecgUids()}}));
    EXPECT_EQ(samplesOf(110), samples(100, 1));
}

// The same waveform uid of another owner or file, or with no source, gets
// its own samples.
TEST_F(WaveformUploadTest, SamplesAreSharedOnlyUnderTheSameSource)
{
    announce(100, 100, "ec9");
    ASSERT_EQ(upload(100, QString(), samples(100, 1)).status, 200);
    // Context 110 uses another source and 120 sends none; each is told "required", gets its own
    // seed-5 upload, and context 100 still holds its seed-1 bytes afterwards.
    for (const auto &[dataContext, source] : {std::pair<qint64, QString>{110, "b0b"}, {120, QString()}}) {
        SCOPED_TRACE(dataContext);
        EXPECT_EQ(json(announce(dataContext, 100, source)), QJsonObject({{"required", ecgUids()}}));
        ASSERT_EQ(upload(dataContext, QString(), samples(100, 5)).status, 200);
        EXPECT_EQ(samplesOf(dataContext), samples(100, 5));
    }
    EXPECT_EQ(samplesOf(100), samples(100, 1));
}

TEST_F(WaveformUploadTest, SampleCountsMustMatch)
{
    announce(100, 100);
    // A body one byte short of 400 is refused and leaves the waveform unloaded, while a body with
    // three extra bytes is accepted and only its first 400 bytes are kept.
    QByteArray shortBody = samples(100, 1);
    shortBody.chop(1);
    expectReply(upload(100, QString(), shortBody), 400, "samples waveform not found or invalid samples");
    EXPECT_FALSE(RenderDataContext::find(100)->waveform(ecg)->isLoaded());
    ASSERT_EQ(upload(100, QString(), samples(100, 1) + "pad").status, 200);
    EXPECT_EQ(samplesOf(100), samples(100, 1));

    // The same uid with twice the samples: the cached entry does not fit it.
    EXPECT_EQ(json(announce(110, 200)), QJsonObject({{"required", ecgUids()}}));
    ASSERT_EQ(upload(110, QString(), samples(200, 9)).status, 200);
    EXPECT_EQ(samplesOf(110), samples(200, 9));
    // Context 100's shorter samples stay as they were after the larger upload.
    EXPECT_EQ(samplesOf(100), samples(100, 1));
}

TEST_F(WaveformUploadTest, RefusedRequests)
{
    // Records log output so the per-entry errors of the batch announcement below can be checked.
    TestSupport::LogRecorder log;
    // With neither an announcement nor data there is no metadata; "{}" as data fails conversion as
    // param #1, the uid being #0 as the last request shows.
    expectReply(upload(100, QString(), samples(100, 1)), 400, "samples waveform not found or invalid samples");
    expectReply(upload(100, "{}", samples(100, 1)), 400, "unable to convert request param #1: {} to waveform metadata");
    // Never announced, but described.
    EXPECT_EQ(upload(100, QString::fromUtf8(compact(groupJson(100))), samples(100, 1)).status, 200);

    const QJsonObject noData{{"uid", ecg.toJson()}};
    // One entry lacks "data" and one has an empty uid string; the whole request is refused while
    // the log names each failing entry by its index.
    const QJsonObject badUid{{"uid", QJsonObject{{"uid", ""}, {"number", 0}}}, {"data", groupJson(10)}};
    expectReply(renderRequest(Nimbra::Http::Post, "/dataContext/add/waveform?id=100",
                              compact({{"waveforms", QJsonArray{noData, badUid}}})),
                400, "invalid or absent waveforms list");
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "no metadata for waveform #0"));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "invalid or absent waveform uid #1"));
    // %7B%7D is the percent-encoded "{}", which cannot be read as a waveform uid.
    expectReply(renderRequest(Nimbra::Http::Post, "/dataContext/upload/samples?id=100&uid=%7B%7D", "x"), 400,
                "unable to convert request param #0: {} to waveform uid");
}

} // namespace
