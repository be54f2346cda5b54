/*
 * Checks how pixel data reaches a data context. A series announcement through
 * /dataContext/add/series answers which images are already loaded and which are required.
 * /dataContext/upload/pixdata then delivers the pixels with the image's description. Uploaded
 * pixels can serve other data contexts from a cache, but only when uid, source and size agree, and
 * the description kept with them is the first one sent. The fixture opens data contexts 100 to 140
 * in steps of 10, so a case can announce on a fresh page, and pixelsOf reads back what a data
 * context holds for a uid.
 */
#include "RenderRequest.h"

#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "RecordingLog.h"
#include "Render/Image.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using namespace RenderTest;
using Nimbra::DicomImageUid;
using Nimbra::RenderDataContext;

// Two UIDs, each with frame 0.
const DicomImageUid ct(QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"), 0);
const DicomImageUid mr(QStringLiteral("1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457"), 0);

// What the storage role sends as an image's "data": its metadata and more.
QJsonObject imageData(int side, const QString &note)
{
    // Signed16 with slope 1 and intercept -1024; the note lets descriptions of the same image be
    // told apart.
    QJsonObject data = Nimbra::imageMetadataToJson(
        Tessal::ImageMetaData(QSize(side, side), Tessal::PixelType::Signed16, 1.0f, -1024.0f));
    data.insert(QStringLiteral("note"), note);
    return data;
}

QByteArray pixels(int side, char seed)
{
    QByteArray bytes(side * side * 2, Qt::Uninitialized);
    // Each byte is seed + 7 i, wrapping within char, so seeds give distinct bodies of the side *
    // side * 2 bytes the description implies.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

// The storage role stamps each announced image with its owner and file.
QJsonObject entry(const DicomImageUid &uid, const QJsonObject &data, const QString &source = QStringLiteral("5eed"))
{
    // A null source leaves the key out entirely; any other string, even one that is no digest, is
    // sent as it is.
    QJsonObject item{{"uid", uid.toJson()}, {"data", data}};
    if (!source.isNull())
        item.insert("source", source);
    return item;
}

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonObject json(const Reply &reply) { return QJsonDocument::fromJson(reply.body).object(); }

QJsonArray uids(std::initializer_list<DicomImageUid> list)
{
    QJsonArray array;
    for (const DicomImageUid &uid : list)
        array.append(uid.toJson());
    return array;
}

class ImageUploadTest : public DataContextTest
{
protected:
    void SetUp() override
    {
        DataContextTest::SetUp();
        openDataContexts({100, 110, 120, 130, 140});
    }


    // The image list goes under "images" in a compact JSON body.
    static Reply announce(qint64 dataContext, const QJsonArray &images)
    {
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/dataContext/add/series?id=%1").arg(dataContext),
                             compact({{"images", images}}));
    }

    static Reply upload(qint64 dataContext, const DicomImageUid &uid, const QJsonObject &data, const QByteArray &body)
    {
        QUrlQuery query;
        query.addQueryItem("id", QString::number(dataContext));
        // The uid travels as compact JSON; '+' is sent as %2B, since a plain plus in a query is
        // commonly read as a space.
        query.addQueryItem("uid", QString::fromUtf8(compact(uid.toJson())).replace('+', "%2B"));
        // An empty description is left out of the query, which makes an upload with no
        // description.
        if (!data.isEmpty())
            query.addQueryItem("data", QString::fromUtf8(compact(data)));
        return renderRequest(Nimbra::Http::Post, "/dataContext/upload/pixdata?" + query.toString(QUrl::FullyEncoded),
                             body);
    }

    static QByteArray pixelsOf(qint64 dataContext, const DicomImageUid &uid)
    {
        // No image means the uid was never announced or uploaded on this data context.
        const std::shared_ptr<Nimbra::Render::Image> image = RenderDataContext::find(dataContext)->image(uid);
        if (!image)
            return QByteArray();
        const Tessal::PixData data = image->pixData();
        // Copies the pixel bytes into the result; empty when nothing is loaded.
        return data.hasData() ? QByteArray(reinterpret_cast<const char *>(data.constData()), int(data.byteCount()))
                              : QByteArray();
    }
};

TEST_F(ImageUploadTest, AnnouncedImagesAreUploadedOnceAndSharedThroughTheCache)
{
    const QJsonArray series{entry(ct, imageData(128, "ct")), entry(mr, imageData(64, "mr"))};
    // Nothing is cached yet, so both images are required in the order announced, and announcing
    // alone stores no pixels.
    EXPECT_EQ(json(announce(100, series)), QJsonObject({{"required", uids({ct, mr})}}));
    EXPECT_TRUE(pixelsOf(100, ct).isEmpty());

    const Reply stored = upload(100, ct, imageData(128, "ct"), pixels(128, 1));
    EXPECT_EQ(stored.status, 200);
    // The upload reply lists the uid just loaded.
    EXPECT_EQ(json(stored), QJsonObject({{"loaded", uids({ct})}}));
    ASSERT_EQ(upload(100, mr, imageData(64, "mr"), pixels(64, 2)).status, 200);

    const QJsonArray sentData{imageData(128, "ct"), imageData(64, "mr")};
    // Once both are loaded, a new announcement lists them as loaded, with their stored
    // descriptions in the same order.
    EXPECT_EQ(json(announce(100, series)), QJsonObject({{"loaded", uids({ct, mr})}, {"loadedImageData", sentData}}));
    // Another page finds the pixels in the cache, with the first description.
    EXPECT_EQ(json(announce(110, {entry(ct, imageData(128, "other")), entry(mr, imageData(64, "other"))})),
              QJsonObject({{"loaded", uids({ct, mr})}, {"loadedImageData", sentData}}));
    // Page 110 got the cached bytes without uploading.
    EXPECT_EQ(pixelsOf(110, ct), pixels(128, 1));
    EXPECT_EQ(pixelsOf(110, mr), pixels(64, 2));

    // With the cache off, page 120 must upload again, and its own description is kept.
    setOptions({"--no-image-cache"});
    EXPECT_EQ(json(announce(120, series)), QJsonObject({{"required", uids({ct, mr})}}));
    ASSERT_EQ(upload(120, ct, imageData(128, "uncached"), pixels(128, 3)).status, 200);
    EXPECT_EQ(pixelsOf(120, ct), pixels(128, 3));
    EXPECT_EQ(RenderDataContext::find(120)->image(ct)->description(), imageData(128, "uncached"));
}

// One SOP Instance UID held by two owners, or re-imported with other
// pixels, comes with another source: nobody gets pixels that are not theirs.
// Without a source (or with one that is no digest) nothing is shared.
TEST_F(ImageUploadTest, PixelsAreSharedOnlyUnderTheSameSource)
{
    // The first owner, under source "aa01", uploads its pixels on page 100.
    announce(100, {entry(ct, imageData(64, "first"), QStringLiteral("aa01"))});
    ASSERT_EQ(upload(100, ct, imageData(64, "first"), pixels(64, 1)).status, 200);

    struct Case {
        qint64 dataContext;
        QString source;
        const char *note;
    };
    // Another digest, no source and a path-like source all miss the cache: each page uploads and
    // keeps its own bytes and description.
    for (const Case &c : {Case{110, QStringLiteral("bb02"), "another owner"}, Case{120, QString(), "no source"},
                          Case{130, QStringLiteral("AA01/../x"), "not a digest"}}) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(json(announce(c.dataContext, {entry(ct, imageData(64, c.note), c.source)})),
                  QJsonObject({{"required", uids({ct})}}));
        ASSERT_EQ(upload(c.dataContext, ct, imageData(64, c.note), pixels(64, 9)).status, 200);
        EXPECT_EQ(pixelsOf(c.dataContext, ct), pixels(64, 9));
        EXPECT_EQ(RenderDataContext::find(c.dataContext)->image(ct)->description(), imageData(64, c.note));
    }
    // None of those uploads replaced the pixels of page 100.
    EXPECT_EQ(pixelsOf(100, ct), pixels(64, 1));
    // The first owner's next page still finds its own pixels.
    EXPECT_EQ(json(announce(140, {entry(ct, imageData(64, "again"), QStringLiteral("aa01"))})),
              QJsonObject({{"loaded", uids({ct})}, {"loadedImageData", QJsonArray{imageData(64, "first")}}}));
    // Page 140 is served the first owner's pixels under the same source, with the first
    // description.
    EXPECT_EQ(pixelsOf(140, ct), pixels(64, 1));
    // Re-imported with other pixels, the image is asked for again even on a
    // page that holds the old ones.
    EXPECT_EQ(json(announce(140, {entry(ct, imageData(64, "again"), QStringLiteral("cc03"))})),
              QJsonObject({{"required", uids({ct})}}));
}

TEST_F(ImageUploadTest, BodiesOfTheWrongLength)
{
    // Announced with a 128 x 128 signed16 description, so the body must hold 32768 bytes.
    announce(100, {entry(ct, imageData(128, "ct"))});
    QByteArray shortBody = pixels(128, 1);
    shortBody.chop(1);
    // One byte short is refused, and the announced image stays unloaded.
    expectReply(upload(100, ct, imageData(128, "ct"), shortBody), 400, "pixdata image not found or invalid pixdata");
    EXPECT_TRUE(pixelsOf(100, ct).isEmpty());
    EXPECT_FALSE(RenderDataContext::find(100)->image(ct)->isLoaded());

    // Odd-length padding after the pixels is dropped.
    const QByteArray padded = pixels(128, 1) + QByteArray(1, '\0');
    ASSERT_EQ(upload(100, ct, imageData(128, "ct"), padded).status, 200);
    // The stored bytes match the body without its padding.
    EXPECT_EQ(pixelsOf(100, ct), pixels(128, 1));
    EXPECT_EQ(RenderDataContext::find(100)->image(ct)->description(), imageData(128, "ct"));
}

TEST_F(ImageUploadTest, ACachedEntryOfAnotherSizeCountsAsRequired)
{
    // Page 100 caches a 128 x 128 image.
    announce(100, {entry(ct, imageData(128, "small"))});
    ASSERT_EQ(upload(100, ct, imageData(128, "small"), pixels(128, 1)).status, 200);

    // The same uid from another file, four times larger.
    EXPECT_EQ(json(announce(110, {entry(ct, imageData(256, "large"))})), QJsonObject({{"required", uids({ct})}}));
    // The 256 x 256 body is accepted under the same uid on page 110.
    ASSERT_EQ(upload(110, ct, imageData(256, "large"), pixels(256, 5)).status, 200);
    EXPECT_EQ(pixelsOf(110, ct), pixels(256, 5));
    EXPECT_EQ(RenderDataContext::find(110)->image(ct)->description(), imageData(256, "large"));
    // The first page keeps its own.
    EXPECT_EQ(pixelsOf(100, ct), pixels(128, 1));
}

TEST_F(ImageUploadTest, UnannouncedUploadsNeedAValidDescription)
{
    // Without an announcement the upload itself must carry the description; with none it is
    // refused.
    expectReply(upload(100, mr, QJsonObject(), pixels(64, 2)), 400, "pixdata image not found or invalid pixdata");
    // With a description the image loads at once, and a later announcement finds it loaded with
    // that description.
    EXPECT_EQ(json(upload(100, mr, imageData(64, "mr"), pixels(64, 2))), QJsonObject({{"loaded", uids({mr})}}));
    EXPECT_EQ(json(announce(100, {entry(mr, imageData(64, "mr"))})),
              QJsonObject({{"loaded", uids({mr})}, {"loadedImageData", QJsonArray{imageData(64, "mr")}}}));
}

TEST_F(ImageUploadTest, RefusedRequests)
{
    struct Case
    {
        int method;
        QString request;
        QByteArray body;
        int status;
        QByteArray reply;
    };
    // The uid JSON, percent-encoded so it can go into the query as it stands.
    const QByteArray ctUid = QUrl::toPercentEncoding(QString::fromUtf8(compact(ct.toJson())));
    // Replies are matched by prefix, because the JSON parse error goes on with the parser's own
    // detail after "json parsing error: ". A uid that is not JSON is reported as param #0, and GET
    // on the series route is unknown.
    const Case cases[] = {
        {Nimbra::Http::Post, "/dataContext/add/series?id=100", "", 400, "invalid or absent image list"},
        {Nimbra::Http::Post, "/dataContext/add/series?id=100", "[]", 400, "json object expected"},
        {Nimbra::Http::Post, "/dataContext/add/series?id=100", R"({"images":[)", 400, "json parsing error: "},
        {Nimbra::Http::Post, "/dataContext/add/series?id=999", "{}", 404, "data context not found"},
        {Nimbra::Http::Post, "/dataContext/add/series", "{}", 400,
         "invalid data context id or no data context id specified"},
        {Nimbra::Http::Get, "/dataContext/add/series?id=100", "", 400, "unknown request"},
        {Nimbra::Http::Post, "/dataContext/upload/pixdata?id=100", "x", 400, "query item expected: uid"},
        {Nimbra::Http::Post, "/dataContext/upload/pixdata?id=100&uid=nope", "x", 400,
         "unable to convert request param #0: nope to image uid"},
        {Nimbra::Http::Post, "/dataContext/upload/pixdata?uid=" + ctUid, "x", 400,
         "invalid data context id or no data context id specified"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request.toStdString() + " " + c.body.toStdString());
        const Reply reply = renderRequest(c.method, c.request, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(reply.body.startsWith(c.reply)) << reply.body.constData();
    }
}

TEST_F(ImageUploadTest, UnusableEntriesAreLoggedAndSkipped)
{
    TestSupport::LogRecorder log;
    // An entry with no "data" fails the whole request, and the log names the entry by its index.
    expectReply(announce(100, {QJsonObject{{"uid", ct.toJson()}}}), 400, "invalid or absent image list");
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "no metadata for image #0"));

    // An entry whose uid string is empty.
    const QJsonObject badUid{{"uid", QJsonObject{{"uid", ""}, {"frame", 0}}}, {"data", imageData(8, "x")}};
    const DicomImageUid third(QStringLiteral("1.2.3"), 2);
    // The bad entry at index 1 is skipped, and the entries on either side of it are still
    // answered.
    EXPECT_EQ(json(announce(100, {entry(ct, imageData(128, "ct")), badUid, entry(third, imageData(8, "t"))})),
              QJsonObject({{"required", uids({ct, third})}}));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "invalid or absent image uid #1"));
}

} // namespace
