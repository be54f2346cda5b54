/*
 * Drives the render server's volume endpoints through renderRequest the way a page would. A data
 * context announces a volume's slices, and the reply names the first slice it still needs. Each
 * uploaded slice then returns what was loaded and the next slice required, until the last reply
 * carries the volume's metadata, slicing info and unit matrix. The helpers derive uids, metadata
 * and pixels from a series name and an index, so announcements and uploads agree. Tests cover
 * cache sharing, refused order and sizes, memory freed on close, and concurrent fills across data
 * contexts 100 to 130.
 */
#include "RenderRequest.h"

#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderSettings.h"
#include "RecordingLog.h"
#include "Render/Implementation/VolumeModel.h"
#include "Render/VolumeModel.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"
#include "VolumeEngine/ZqEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <future>

#include <unistd.h>

namespace {

using namespace RenderTest;
using Nimbra::DicomImageUid;
using Nimbra::RenderDataContext;

// Edge length in pixels of every fixture slice; one slice body is 64 * 64 * 2 = 8192 bytes.
constexpr int side = 64;

DicomImageUid sliceUid(const QString &series, int i)
{
    // Uids differ by series and index, so slice 2 of series "1" and slice 2 of series "2" never
    // collide; the uid's number is always 0 here.
    return DicomImageUid(QStringLiteral("1.2.826.0.1.3680043.2.%1.%2").arg(series).arg(i), 0);
}

Tessal::ImageMetaData sliceMetaData(int i)
{
    // Slice i lies in the x-y plane with its origin at z = 2i mm, so three slices span 0 to 4 mm
    // with a uniform 2 mm distance, as the first test expects in slicingInfo.
    Tessal::ImageMetaData m(QSize(side, side), Tessal::PixelType::Unsigned16, 1.0f, 0.0f);
    m.setAxes(Tessal::Vector3d(1, 0, 0), Tessal::Vector3d(0, 1, 0));
    m.setOrigin(Tessal::Vector3d(0, 0, 2.0 * i));
    m.setPixelSpacing(QSizeF(1, 1));
    return m;
}

QByteArray slicePixels(int i)
{
    // Two bytes per Unsigned16 pixel, the size the server checks: a body one byte shorter is
    // refused as an invalid slice size.
    QByteArray bytes(side * side * 2, Qt::Uninitialized);
    auto *values = reinterpret_cast<quint16 *>(bytes.data());
    for (int p = 0; p < side * side; ++p)
        values[p] = quint16(100 * i + p % side);
    return bytes;
}

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }
// A body that isn't a JSON object, such as an empty error reply, yields an empty object, so the
// comparisons fail.
QJsonObject json(const Reply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

QJsonArray uids(const QList<DicomImageUid> &list)
{
    // Each uid keeps its own JSON form, so these arrays compare equal to the "loaded" and
    // "required" arrays of replies.
    QJsonArray array;
    for (const DicomImageUid &uid : list)
        array.append(uid.toJson());
    return array;
}

class VolumeUploadTest : public DataContextTest
{
protected:
    void SetUp() override
    {
        DataContextTest::SetUp();
        // Four data contexts, each standing for one page; tests use them to see what one page's
        // load does to another's.
        openDataContexts({100, 110, 120, 130});
    }

    // Slices as the storage role announces them, stamped with their source.
    static QJsonArray images(const QString &series, int count)
    {
        // The per-slice source is "5" followed by the index, so it differs between slices of a
        // series but repeats across series.
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(QJsonObject{{"uid", sliceUid(series, i).toJson()},
                                     {"data", Nimbra::imageMetadataToJson(sliceMetaData(i))},
                                     {"source", QStringLiteral("5%1").arg(i)}});
        return array;
    }

    // The volume's source stands for its owner and slice files; by default
    // one per volume uid.
    static Reply announce(qint64 dataContext, const QString &volume, const QJsonArray &slices,
                          const QString &source = QString())
    {
        // A null source selects the default stamp, the hex of the uid's Latin-1 bytes ("V" gives
        // "56"); an empty but non-null source such as "" is sent as is, giving a volume without a
        // source.
        const QString stamp = source.isNull() ? QString::fromLatin1(volume.toLatin1().toHex()) : source;
        // The reply either lists the "required" slice or, when a cached volume matches uid and
        // source, all slices as "loaded".
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/dataContext/add/volume?id=%1").arg(dataContext),
                             compact({{"images", slices}, {"uid", volume}, {"source", stamp}}));
    }

    static Reply upload(qint64 dataContext, const QString &volume, const DicomImageUid &uid, const QByteArray &body)
    {
        // The slice uid travels as compact JSON inside the query; FullyEncoded percent-encodes its
        // braces and quotes so they survive in the URL.
        QUrlQuery query;
        query.addQueryItem("id", QString::number(dataContext));
        query.addQueryItem("uid", QString::fromUtf8(compact(uid.toJson())));
        query.addQueryItem("volume", volume);
        return renderRequest(Nimbra::Http::Post, "/dataContext/upload/slice?" + query.toString(QUrl::FullyEncoded),
                             body);
    }

    static QJsonObject step(const QString &series, int loaded, int required)
    {
        // Expected reply after uploading slice `loaded`: that one uid as loaded and, for a
        // non-negative `required`, the next slice asked for; a negative `required` leaves the key
        // out.
        QJsonObject reply{{"loaded", uids({sliceUid(series, loaded)})}};
        if (required >= 0)
            reply.insert("required", uids({sliceUid(series, required)}));
        return reply;
    }

    // Uploads slices from..count-1 of a series announced as the volume.
    static QJsonObject uploadAll(qint64 dataContext, const QString &volume, const QString &series, int from, int count)
    {
        // Returns the parsed reply of the last upload, or an empty object when from >= count; a
        // failed slice is reported and the loop goes on.
        QJsonObject last;
        for (int i = from; i < count; ++i) {
            const Reply reply = upload(dataContext, volume, sliceUid(series, i), slicePixels(i));
            EXPECT_EQ(reply.status, 200) << reply.body.constData();
            last = json(reply);
        }
        return last;
    }

};

TEST_F(VolumeUploadTest, SlicesAreAskedOneByOneAndTheFinishedVolumeIsShared)
{
    const QString v = "V";
    // The announcement asks only for slice 0; each upload then confirms its slice and asks for the
    // next, so slices go strictly one at a time.
    EXPECT_EQ(json(announce(100, v, images("1", 3))), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
    EXPECT_EQ(json(upload(100, v, sliceUid("1", 0), slicePixels(0))), step("1", 0, 1));
    EXPECT_EQ(json(upload(100, v, sliceUid("1", 1), slicePixels(1))), step("1", 1, 2));
    // The third slice finishes the volume: nothing is required any more and the reply adds the
    // volume's description.
    const QJsonObject done = json(upload(100, v, sliceUid("1", 2), slicePixels(2)));
    EXPECT_EQ(done.value("loaded"), QJsonValue(uids({sliceUid("1", 2)})));
    EXPECT_FALSE(done.contains("required"));

    const QJsonObject meta = done.value("metaData").toObject();
    EXPECT_EQ(meta.value("pixel_type"), "u16");
    EXPECT_EQ(meta.value("size").toObject(), QJsonObject({{"x", 64}, {"y", 64}, {"z", 7}}));
    EXPECT_EQ(done.value("slicingInfo").toObject().value("sliceDistance"), 2.0);
    EXPECT_EQ(done.value("slicingInfo").toObject().value("isSliceDistanceUniform"), true);
    const QJsonArray unit = done.value("unitMatrix").toArray();
    ASSERT_EQ(unit.size(), 4);
    // The expected matrix scales every axis by 1/63, one over the largest voxel extent less one,
    // and shifts each axis by (n - 1) / 2 voxels in those units: 31.5/63 = 0.5 for x and y, 3/63
    // for the 7-voxel depth.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(unit.at(i).toArray().at(i).toDouble(), 1.0 / 63, 1e-12) << i;
    EXPECT_NEAR(unit.at(0).toArray().at(3).toDouble(), -0.5, 1e-12);
    EXPECT_NEAR(unit.at(1).toArray().at(3).toDouble(), -0.5, 1e-12);
    EXPECT_NEAR(unit.at(2).toArray().at(3).toDouble(), -3.0 / 63, 1e-12);

    // Page 100's data context now holds a valid model under the announced uid.
    const std::shared_ptr<Nimbra::VolumeModel> model = RenderDataContext::find(100)->volumeModel(v);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isValid());
    EXPECT_EQ(model->uid(), v);

    // The browser's camera and a renderer bound to the volume share one matrix.
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, model->volume(), nullptr), ZQ_OK);
    double layerMatrix[16];
    ASSERT_EQ(zqGetLayerMatrix(renderer.get(), 0, layerMatrix), ZQ_OK);
    // The layer matrix is read row-major, so element (r, c) sits at index 4r + c.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(unit.at(r).toArray().at(c).toDouble(), layerMatrix[4 * r + c], 1e-12) << r << ", " << c;

    // Another page finds the volume in the cache without an upload.
    const QJsonObject again = json(announce(110, v, images("1", 3)));
    // Same uid and default source as page 100, so page 110 gets all three slices as loaded, the
    // same metadata and the very same shared volume.
    EXPECT_EQ(again.value("loaded"), QJsonValue(uids({sliceUid("1", 0), sliceUid("1", 1), sliceUid("1", 2)})));
    EXPECT_EQ(again.value("metaData"), done.value("metaData"));
    EXPECT_EQ(RenderDataContext::find(110)->volumeModel(v)->sharedVolume(), model->sharedVolume());

    // Slices sent before as a series build the volume within the announcement.
    const QJsonArray series = images("2", 3);
    ASSERT_EQ(renderRequest(Nimbra::Http::Post, "/dataContext/add/series?id=120", compact({{"images", series}})).status,
              200);
    // Pixels go to upload/pixdata keyed only by data context and slice uid, with no volume named;
    // the later announcement of "W" in page 120 then comes back complete.
    for (int i = 0; i < 3; ++i) {
        QUrlQuery query;
        query.addQueryItem("id", "120");
        query.addQueryItem("uid", QString::fromUtf8(compact(sliceUid("2", i).toJson())));
        ASSERT_EQ(renderRequest(Nimbra::Http::Post,
                                "/dataContext/upload/pixdata?" + query.toString(QUrl::FullyEncoded), slicePixels(i))
                      .status,
                  200);
    }
    const QJsonObject built = json(announce(120, "W", series));
    EXPECT_EQ(built.value("loaded").toArray().size(), 3);
    EXPECT_FALSE(built.contains("required"));
    // Series "2" has the geometry of series "1", so the built volume has the same 64 x 64 x 7
    // size.
    EXPECT_EQ(built.value("metaData").toObject().value("size"), meta.value("size"));
}

TEST_F(VolumeUploadTest, RequestsOutOfOrderChangeNothing)
{
    const QString v = "V";
    // Uploading before any announcement is refused: page 100 has no loading context for V yet.
    expectReply(upload(100, v, sliceUid("1", 0), slicePixels(0)), 400, "no volume loading context");
    announce(100, v, images("1", 3));
    // While V is still loading in page 100, a second announcement there is refused rather than
    // restarting the fill.
    expectReply(announce(100, v, images("1", 3)), 500, "Volume loading context uid=V already exists");
    // Only the required slice is accepted: slice 1 before slice 0, and a slice of another series,
    // are both out of order.
    expectReply(upload(100, v, sliceUid("1", 1), slicePixels(1)), 400, "invalid request order for volume uid=V");
    expectReply(upload(100, v, sliceUid("9", 0), slicePixels(0)), 400, "invalid request order for volume uid=V");
    QByteArray shortBody = slicePixels(0);
    shortBody.chop(1);
    // 8191 bytes instead of 8192 are refused for their size, and the loading context stays where
    // it was, as the next upload of slice 0 shows.
    expectReply(upload(100, v, sliceUid("1", 0), shortBody), 400, "slice adding error: invalid slice size");
    EXPECT_EQ(json(upload(100, v, sliceUid("1", 0), slicePixels(0))), step("1", 0, 1));
    // After slice 0 the context asks for slice 1, so slice 2 is out of order.
    expectReply(upload(100, v, sliceUid("1", 2), slicePixels(2)), 400, "invalid request order for volume uid=V");
    EXPECT_TRUE(uploadAll(100, v, "1", 1, 3).contains("metaData"));
    // Finishing the volume removes its loading context, so a further upload is treated like one
    // before any announcement.
    expectReply(upload(100, v, sliceUid("1", 2), slicePixels(2)), 400, "no volume loading context");
    // Re-announcing the finished volume in the same page gets all three slices from the cache.
    EXPECT_EQ(json(announce(100, v, images("1", 3))).value("loaded").toArray().size(), 3);
}

TEST_F(VolumeUploadTest, RefusedAndFailedVolumes)
{
    TestSupport::LogRecorder log;
    // With a single slice no loading context can be made; the same announcement again is refused
    // with another message.
    expectReply(announce(100, "V", images("1", 1)), 500, "Unable to create volume loading context for uid=V");
    expectReply(announce(100, "V", images("1", 1)), 500, "unknown error");
    // An empty volume uid is refused with 400, and the message ends with that empty uid.
    expectReply(announce(100, "", images("1", 3)), 400, "invalid volume uid: ");

    // A volume that cannot get its cache bytes stays failed, and its slices
    // are refused as out of order; the empty fill goes at once.
    Tessal::ObjectCache::instance()->setLimits(0, 1000, 1000);
    expectReply(announce(100, "W", images("1", 3)), 500, "cache memory limit exceeded");
    // The failed W in page 100 accepts no slice, not even the first.
    expectReply(upload(100, "W", sliceUid("1", 0), slicePixels(0)), 400, "invalid request order for volume uid=W");
    Tessal::ObjectCache::instance()->setLimits(0, 1LL << 30, 1LL << 30);
    // With limits of 1 << 30, page 110 starts a fresh fill of W and is asked for slice 0, so the
    // failure in page 100 isn't reused.
    EXPECT_EQ(json(announce(110, "W", images("1", 3))), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
}

TEST_F(VolumeUploadTest, TwoPagesLoadingTwoVolumesCrosswiseBothFinish)
{
    // Page 100 fills V and page 110 fills W, each stopping after slice 0 so both fills are in
    // progress.
    announce(100, "V", images("1", 3));
    announce(110, "W", images("2", 3));
    uploadAll(100, "V", "1", 0, 1);
    uploadAll(110, "W", "2", 0, 1);
    // Each page asks for the volume the other is filling; the waits hold no
    // page's mutex, so both loads go on.
    auto vOnB = std::async(std::launch::async, [] { return announce(110, "V", images("1", 3)); });
    auto wOnA = std::async(std::launch::async, [] { return announce(100, "W", images("2", 3)); });
    // The main thread finishes both volumes while the two announcements wait on their own threads;
    // each waiter then gets its volume with all three slices loaded.
    EXPECT_TRUE(uploadAll(100, "V", "1", 1, 3).contains("metaData"));
    EXPECT_TRUE(uploadAll(110, "W", "2", 1, 3).contains("metaData"));
    // The 20 s waits turn a stalled announcement into a failed assertion.
    ASSERT_EQ(vOnB.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(wOnA.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(json(vOnB.get()).value("loaded").toArray().size(), 3);
    EXPECT_EQ(json(wOnA.get()).value("loaded").toArray().size(), 3);
}

TEST_F(VolumeUploadTest, WithoutVolumeCachingEachPageBuildsItsOwn)
{
    // With volume caching off, page 110 is asked for slice 0 of a volume page 100 has finished,
    // and page 100's own model stays valid.
    setOptions({"--no-volume-cache"});
    announce(100, "V", images("1", 2));
    EXPECT_TRUE(uploadAll(100, "V", "1", 0, 2).contains("metaData"));
    EXPECT_EQ(json(announce(110, "V", images("1", 2))), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
    EXPECT_TRUE(RenderDataContext::find(100)->volumeModel("V")->isValid());
}

// Bytes of this process in memory.
qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    // The second field of /proc/self/statm is the resident size in pages, multiplied by the page
    // size; -1 when the file can't be read or has too few fields.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Three 32 x 32 slices 1 mm apart at 1 mm pixels, each changed as a case says.
QJsonArray smallSlices(const std::function<void(int, Tessal::ImageMetaData &)> &change)
{
    QJsonArray array;
    for (int i = 0; i < 3; ++i) {
        Tessal::ImageMetaData m(QSize(32, 32), Tessal::PixelType::Unsigned16, 1.0f, 0.0f);
        m.setAxes(Tessal::Vector3d(1, 0, 0), Tessal::Vector3d(0, 1, 0));
        m.setOrigin(Tessal::Vector3d(0, 0, i));
        m.setPixelSpacing(QSizeF(1, 1));
        // The case's change runs after the defaults, so it overrides them only for the slices it
        // picks by index; entries carry no "source".
        change(i, m);
        array.append(QJsonObject{{"uid", sliceUid("7", i).toJson()}, {"data", Nimbra::imageMetadataToJson(m)}});
    }
    return array;
}

TEST_F(VolumeUploadTest, GridsTheSlicesCannotFillAreRefusedBeforeAnythingIsAllocated)
{
    // `sized` gives a change that sets the same size on every slice.
    const auto sized = [](QSize size) { return [size](int, Tessal::ImageMetaData &m) { m.setSize(size); }; };
    // Degenerate sizes get 500 with this prefix followed by the case's uid; grids too large get
    // 400 with their voxel counts.
    const QByteArray unusable = "Unable to create volume loading context for uid=";
    const struct
    {
        const char *name;
        std::function<void(int, Tessal::ImageMetaData &)> change;
        int status;
        QByteArray text;
    } cases[] = {
        // One slice off to the side stretches the plane to 8032 x 8032.
        {"stray", [](int i, Tessal::ImageMetaData &m) { if (i == 1) m.setOrigin(Tessal::Vector3d(8000, 8000, 1)); },
         400, "volume too large for uid=stray: 8032x8032x3 voxels exceed the limit of 786432"},
        // One fine slice sets the voxel size for all: 3200 x 3200 x 301.
        {"fine", [](int i, Tessal::ImageMetaData &m) { if (i == 1) m.setPixelSpacing(QSizeF(0.01, 0.01)); },
         400, "volume too large for uid=fine: 3200x3200x301 voxels exceed the limit of 786432"},
        // One slice far along the normal stretches the depth.
        {"gap", [](int i, Tessal::ImageMetaData &m) { if (i == 2) m.setOrigin(Tessal::Vector3d(0, 0, 8000)); },
         400, "volume too large for uid=gap: 32x32x12001 voxels exceed the limit of 786432"},
        {"negative", sized(QSize(-4, -4)), 500, unusable + "negative"},
        {"dot", sized(QSize(1, 1)), 500, unusable + "dot"},
        {"line", sized(QSize(32767, 1)), 500, unusable + "line"},
    };
    // Resident size before the cases, to show that no grid was allocated for any of them.
    const qint64 before = residentBytes();
    for (const auto &c : cases) {
        const Reply reply = announce(100, c.name, smallSlices(c.change));
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.text) << c.name << ": " << reply.body.constData();
        // After each refused case the cache still holds no bytes.
        EXPECT_EQ(Tessal::ObjectCache::instance()->usedBytes(0), 0) << c.name;
    }
    // Nothing was built: a grid refused for its size is refused again alike.
    expectReply(announce(100, "stray", smallSlices(cases[0].change)), 400, cases[0].text);
    // The stray grid alone, 8032 x 8032 x 3 voxels of 2 bytes, would take about 387 MB; growth
    // under 100 MiB shows none was allocated.
    EXPECT_LT(residentBytes() - before, 100LL << 20);
    // The unchanged slices, 32 x 32 x 3, are accepted in the same page after all the refusals.
    EXPECT_TRUE(announce(100, "plain", smallSlices([](int, Tessal::ImageMetaData &) {})).status == 200);
}

TEST_F(VolumeUploadTest, TheVoxelBudgetComesFromTheConfiguration)
{
    // The fixture's three slices make 64 x 64 x 7 voxels.
    Nimbra::Render::readConfiguration(QJsonObject{{"max_volume_voxels", 64 * 64 * 7 - 1}});
    expectReply(announce(100, "V", images("1", 3)), 400,
                "volume too large for uid=V: 64x64x7 voxels exceed the limit of 28671");
    // A limit equal to the voxel count is accepted, and the refused announcement left nothing
    // behind that blocks a new one for V.
    Nimbra::Render::readConfiguration(QJsonObject{{"max_volume_voxels", 64 * 64 * 7}});
    EXPECT_EQ(announce(100, "V", images("1", 3)).status, 200);
}

TEST_F(VolumeUploadTest, TheCacheCountsTheBytesTheEngineHolds)
{
    announce(100, "V", images("1", 3));
    ASSERT_TRUE(uploadAll(100, "V", "1", 0, 3).contains("metaData"));
    const ZqVolume *volume = RenderDataContext::find(100)->volumeModel("V")->volume();
    // A 64 x 64 x 7 grid takes whole bricks on whole 2 MiB pages: far more
    // than its voxels' bytes.
    EXPECT_EQ(Tessal::ObjectCache::instance()->usedBytes(0), 2 << 20);
    EXPECT_GE(2 << 20, volume->storageBytes);
    EXPECT_GT(volume->storageBytes, 64 * 64 * 7 * 2);
}

TEST_F(VolumeUploadTest, ClosingADataContextFreesTheVolumeItWasLoading)
{
    // 512 x 512 x 96 slices, all but the last sent: about 50 MB of voxels
    // the engine holds for the unfinished volume.
    constexpr int width = 512;
    // Each slice is 512 * 512 * 2 = 524288 bytes; the 95 sent are 49,807,360 bytes, about 47.5
    // MiB.
    constexpr int count = 96;
    QJsonArray slices;
    for (int i = 0; i < count; ++i) {
        Tessal::ImageMetaData m(QSize(width, width), Tessal::PixelType::Unsigned16, 1.0f, 0.0f);
        m.setAxes(Tessal::Vector3d(1, 0, 0), Tessal::Vector3d(0, 1, 0));
        m.setOrigin(Tessal::Vector3d(0, 0, i));
        m.setPixelSpacing(QSizeF(1, 1));
        slices.append(QJsonObject{{"uid", sliceUid("8", i).toJson()}, {"data", Nimbra::imageMetadataToJson(m)}});
    }
    const qint64 before = residentBytes();
    ASSERT_EQ(announce(110, "big", slices).status, 200);
    // Every slice body is the same constant byte; only its size matters here.
    const QByteArray pixels(width * width * 2, '\x11');
    for (int i = 0; i + 1 < count; ++i)
        ASSERT_EQ(upload(110, "big", sliceUid("8", i), pixels).status, 200) << i;
    const qint64 loaded = residentBytes();
    // The unfinished fill must show in resident memory, over 40 MiB.
    EXPECT_GT(loaded - before, 40LL << 20);
    // Closing page 110 must release the unfinished volume: resident growth falls under 20 MiB and
    // the cache counts no bytes.
    ASSERT_EQ(get("/dataContext/close?id=110&session=1").status, 200);
    EXPECT_LT(residentBytes() - before, 20LL << 20);
    EXPECT_EQ(Tessal::ObjectCache::instance()->usedBytes(0), 0);
}

// One volume uid (the same series) from two owners' files, or re-imported,
// comes with another source: each page gets the volume of its own pixels.
// Without a source a page builds its volume for itself.
TEST_F(VolumeUploadTest, VolumesAreSharedOnlyUnderTheSameSource)
{
    announce(100, "V", images("1", 2), "aa");
    ASSERT_TRUE(uploadAll(100, "V", "1", 0, 2).contains("metaData"));

    // Source "bb" matches nothing cached, so page 110 uploads its own pixels, slicePixels(7) for
    // both slices.
    EXPECT_EQ(json(announce(110, "V", images("1", 2), "bb")), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
    const QByteArray other = slicePixels(7);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(upload(110, "V", sliceUid("1", i), other).status, 200);
    // An empty source also gets a fresh fill.
    EXPECT_EQ(json(announce(120, "V", images("1", 2), "")), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
    // Same uid and source "aa" as page 100, so page 130 gets both slices from the cache.
    EXPECT_EQ(json(announce(130, "V", images("1", 2), "aa")).value("loaded").toArray().size(), 2);

    const auto volumeOf = [](qint64 dataContext) { return RenderDataContext::find(dataContext)->volumeModel("V"); };
    ASSERT_TRUE(volumeOf(110));
    EXPECT_NE(volumeOf(110)->sharedVolume(), volumeOf(100)->sharedVolume());
    EXPECT_EQ(volumeOf(130)->sharedVolume(), volumeOf(100)->sharedVolume());
    // Re-imported slices replace the finished volume of a page.
    EXPECT_EQ(json(announce(130, "V", images("1", 2), "cc")), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
}

// A page that stops sending the slices of a volume it fills blocks no other
// page: a waiter on another thread takes the fill over when the first page
// closes, and a waiter on the same thread (any thread may carry the next
// request) builds the volume itself once the fill shows no progress.
TEST_F(VolumeUploadTest, AnAbandonedFillBlocksNoOtherPage)
{
    // Page 100 starts V and stops after slice 0.
    announce(100, "V", images("1", 3));
    uploadAll(100, "V", "1", 0, 1);
    auto waiter = std::async(std::launch::async, [] { return announce(120, "V", images("1", 3)); });
    // Page 120's announcement, on its own thread, still waits after 200 ms because page 100's fill
    // is in progress.
    ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Closing page 100 frees the waiter, which takes the fill over from its start and is asked for
    // slice 0.
    ASSERT_EQ(get("/dataContext/close?id=100&session=1").status, 200);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(json(waiter.get()), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
    uploadAll(120, "V", "1", 0, 1);

    TestSupport::LogRecorder log;
    // Page 110 announces on the test's thread while page 120's fill sits at slice 0; it returns
    // with a fill of its own, and the log shows why.
    EXPECT_EQ(json(announce(110, "V", images("1", 3))), QJsonObject({{"required", uids({sliceUid("1", 0)})}}));
    EXPECT_TRUE(uploadAll(110, "V", "1", 0, 3).contains("metaData"));
    EXPECT_TRUE(log.contains(QStringLiteral("volume uid=V: another load of it shows no progress, building it apart")));

    // The fill that was taken over ends in the cached volume.
    EXPECT_TRUE(uploadAll(120, "V", "1", 1, 3).contains("metaData"));
    // Page 130 gets the volume page 120 finished; page 110's separately built volume is another
    // shared volume but valid.
    EXPECT_EQ(json(announce(130, "V", images("1", 3))).value("loaded").toArray().size(), 3);
    const auto volumeOf = [](qint64 dataContext) { return RenderDataContext::find(dataContext)->volumeModel("V"); };
    EXPECT_EQ(volumeOf(130)->sharedVolume(), volumeOf(120)->sharedVolume());
    EXPECT_NE(volumeOf(110)->sharedVolume(), volumeOf(120)->sharedVolume());
    EXPECT_TRUE(volumeOf(110)->isValid());
}

TEST(VolumeModel, WithoutAnEngineVolumeItIsInvalidAndHasNoMatrix)
{
    // A default Data gives a model with no engine volume.
    const Nimbra::Implementation::VolumeModel model(QStringLiteral("V"), Nimbra::Implementation::VolumeModel::Data());
    EXPECT_FALSE(model.isValid());
    EXPECT_EQ(model.volume(), nullptr);
    // Its unit matrix is then all zeros, not an identity.
    const Tessal::Matrix4x4d unit = model.unitMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(unit.constData()[i], 0.0) << i;
}

} // namespace
