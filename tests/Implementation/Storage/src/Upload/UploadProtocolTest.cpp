/*
 * Checks the upload protocol helpers: building request URLs from a target node, the forward list,
 * volume keys, reading the render role's replies, and building a volume's description from a
 * reply.
 */
#include "Upload/UploadProtocol.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Nimbra;
using namespace Nimbra::Storage;

TEST(UploadProtocol, RequestUrlsKeepTheTargetsItemsAndEncodeJsonValues)
{
    const QUrl node("http://render.local:8080/dataContext/upload?id=7");
    const QString uid = compactJson(DicomImageUid("1.2.3", 0).toJson());
    // Holds &, =, + and #, which must survive percent-encoding as data and must not split the
    // query.
    const QString odd = QStringLiteral("{\"name\":\"a&b=c+d#e\"}");
    // The target's host, port and own query items stay, the path is replaced, and the given items
    // are added after the target's own.
    const QUrl url = uploadRequestUrl(node, "/dataContext/upload/pixdata", {{"uid", uid}, {"data", odd}});
    EXPECT_EQ(url.host(), "render.local");
    EXPECT_EQ(url.port(), 8080);
    EXPECT_EQ(url.path(), "/dataContext/upload/pixdata");
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItems().first().first, "id");
    // Compact JSON with its keys in sorted order, frame before uid.
    EXPECT_EQ(query.queryItemValue("uid", QUrl::FullyDecoded).toStdString(), "{\"frame\":0,\"uid\":\"1.2.3\"}");
    EXPECT_EQ(query.queryItemValue("data", QUrl::FullyDecoded), odd);

    // With one node there is nothing to forward; with more, every node but the first is listed in
    // order as an indented JSON array.
    EXPECT_TRUE(forwardText({node}).isEmpty());
    const QString forward = forwardText({node, QUrl("http://b/x?id=1"), QUrl("http://c/y?id=2")});
    EXPECT_EQ(QJsonDocument::fromJson(forward.toUtf8()).array(), QJsonArray({"http://b/x?id=1", "http://c/y?id=2"}));
    EXPECT_TRUE(forward.contains('\n')) << "indented";

    // The series UID, then 40x2, then 1, each part after a '#'.
    EXPECT_EQ(volumeKey("1.2.3", 40, 2, 1), "1.2.3#40x2#1");
}

TEST(UploadProtocol, RepliesThatAreNoObjectsOrHoldNoArraysAreRefused)
{
    const struct
    {
        const char *body;
        bool accepted;
    } cases[] = {
        {"{}", true},
        {"{\"loaded\":[],\"required\":[{\"uid\":\"1.2\",\"frame\":0}]}", true},
        {"[1]", false},
        {"{\"loaded\":1}", false},
        {"{\"required\":{}}", false},
        {"not json", false},
    };
    // A reply is accepted when it is a JSON object whose loaded and required members, where
    // present, are arrays.
    for (const auto &c : cases)
        EXPECT_EQ(!parseUploadReply(1, c.body).isNull(), c.accepted) << c.body;

    // Each entry's uid and frame make one image uid.
    EXPECT_EQ(requiredImageUids(1, QJsonArray{QJsonObject{{"uid", "1.2"}, {"frame", 3}}}),
              QList<DicomImageUid>{DicomImageUid("1.2", 3)});
    // One bad entry empties the whole list.
    EXPECT_TRUE(requiredImageUids(1, QJsonArray{QJsonObject{{"uid", "1.2"}, {"frame", 0}}, QJsonObject{{"uid", ""}}})
                    .isEmpty());
}

TEST(UploadProtocol, VolumeInfoComesFromTheReply)
{
    const QJsonObject reply{{"slicingInfo", QJsonObject{{"sliceDistance", 2.5}}},
                            {"unitMatrix", QJsonArray{QJsonArray{2, 0, 0, 0}, QJsonArray{0, 1, 0, 0},
                                                      QJsonArray{0, 0, 1, 0}, QJsonArray{0, 0, 0, 1}}}};
    // A window list of one entry, passed along unchanged into the description.
    const UploadVolumeInfo info = volumeInfoFromReply("1.2.3", 1, "1.2.3#40x2#1", reply, {Tessal::Window(40, 400, 0)});
    const QJsonObject json = info.toJson();
    EXPECT_EQ(json.value("series").toString(), "1.2.3");
    EXPECT_EQ(json.value("phase").toInt(), 1);
    EXPECT_EQ(json.value("uid").toString(), "1.2.3#40x2#1");
    EXPECT_EQ(json.value("slicingInfo").toObject().value("sliceDistance").toDouble(), 2.5);
    // Only what the reply's slicingInfo holds is copied; nothing is added to it.
    EXPECT_FALSE(json.value("slicingInfo").toObject().contains("usedSliceRange"));
    // The unit matrix moves under metaData; reading the first row's first value, 2, checks that
    // the rows keep their order.
    EXPECT_EQ(json.value("metaData").toObject().value("unitMatrix").toArray().first().toArray().first().toDouble(), 2.0);
    EXPECT_EQ(json.value("windows").toArray().size(), 1);
}
