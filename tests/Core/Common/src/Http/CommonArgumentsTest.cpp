/*
 * Tests how route handlers get typed arguments from the request query. Each route is registered on
 * the fixture's HttpRouteTree from a path and the names of its query items, and dispatch converts
 * each item to the type of the matching handler parameter before calling it. A failed conversion
 * is expected to give a 400 whose body names the parameter index, the raw text and the target
 * type. get builds an in-memory request for a URL and returns the response status and body.
 */
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Json/JsonArguments.h"
#include "Node/NodeAccessTokenArgument.h"
#include "Query/EquipmentArgument.h"
#include "Settings/Configuration.h"

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

Result imageRoute(const DicomImageUid &uid) { return Result::ok(uid.toString().toUtf8()); }
Result samplesRoute(const DicomWaveformUid &uid, const Tessal::WaveformMetaData &metadata)
{
    return Result::ok(uid.toString().toUtf8() + " " + QByteArray::number(metadata.channels.size()));
}
Result nodeRoute(const NodeAccessToken &) { return Result::ok("node"); }
Result captureRoute(const Tessal::Dicom::EquipmentRecord &equipment)
{
    return Result::ok(equipment.manufacturer.toUtf8());
}

class CommonArguments : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handlers return the converted value as text so each test can see exactly what the
        // conversion produced.
        HttpRoute(&tree, QStringLiteral("/pixdata?uid")).add(Http::Get, imageRoute);
        // The "data=" item may be left out, as the first samples case shows, but a present value
        // must still convert.
        HttpRoute(&tree, QStringLiteral("/samples?uid&data=")).add(Http::Get, samplesRoute);
        HttpRoute(&tree, QStringLiteral("/event")).add(Http::Get, nodeRoute);
        HttpRoute(&tree, QStringLiteral("/capture")).add(Http::Get, captureRoute);
    }
    // Empties the tree after each test so the routes added by SetUp start fresh in the next one.
    void TearDown() override { HttpRouteNode::clear(tree); }

    QPair<int, QByteArray> get(const QUrl &url)
    {
        HttpRequestParser request(nullptr, Http::Get, url, {}, {});
        HttpResponse response(0, &request);
        HttpRouteNode::dispatch(tree, url.path(QUrl::FullyEncoded), request, response);
        return {response.status(), response.body()};
    }

    static QUrl withQuery(const QString &path, const QUrlQuery &query)
    {
        QUrl url(path);
        url.setQuery(query);
        return url;
    }

    HttpRouteTree tree;
};

TEST_F(CommonArguments, IdentifiersComeAsJsonInOneItem)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uid"), QStringLiteral(R"({"uid":"1.2.3","frame":4})"));
    // An image uid needs both "uid" and "frame"; its text form is "{1.2.3,4}". Without the frame
    // the conversion of parameter #0 fails.
    EXPECT_EQ(get(withQuery(QStringLiteral("/pixdata"), query)).second, "{1.2.3,4}");

    query.clear();
    query.addQueryItem(QStringLiteral("uid"), QStringLiteral(R"({"uid":"1.2.3"})"));
    EXPECT_EQ(get(withQuery(QStringLiteral("/pixdata"), query)),
              qMakePair(400, QByteArray(R"(unable to convert request param #0: {"uid":"1.2.3"} to image uid)")));
}

TEST_F(CommonArguments, WaveformMetadataMayBeEmptyButNotInvalid)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uid"), QStringLiteral(R"({"uid":"9","number":0})"));
    // A frame number of 0 is accepted, and with no "data" item the metadata has no channels, hence
    // " 0".
    EXPECT_EQ(get(withQuery(QStringLiteral("/samples"), query)).second, "{9,0} 0");

    query.addQueryItem(QStringLiteral("data"), QStringLiteral("{}"));
    // Supplying "data" as an empty object is refused as parameter #1, unlike leaving it out.
    EXPECT_EQ(get(withQuery(QStringLiteral("/samples"), query)),
              qMakePair(400, QByteArray("unable to convert request param #1: {} to waveform metadata")));

    QUrlQuery badUid;
    badUid.addQueryItem(QStringLiteral("uid"), QStringLiteral("{}"));
    EXPECT_EQ(get(withQuery(QStringLiteral("/samples"), badUid)),
              qMakePair(400, QByteArray("unable to convert request param #0: {} to waveform uid")));
}

TEST_F(CommonArguments, NodeRoutesNeedAFreshToken)
{
    // With no token in the query the node route answers 403; nodeAccessQuery supplies a fresh one.
    EXPECT_EQ(get(QUrl(QStringLiteral("/event"))).first, 403);
    EXPECT_EQ(get(withQuery(QStringLiteral("/event"), nodeAccessQuery())), qMakePair(200, QByteArray("node")));
}

TEST_F(CommonArguments, EquipmentComesFromTheQuery)
{
    QUrlQuery query;
    // Equipment is built from separate query items such as equipmentManufacturer, not from one
    // JSON item.
    query.addQueryItem(QStringLiteral("equipmentManufacturer"), QStringLiteral("Maker"));
    EXPECT_EQ(get(withQuery(QStringLiteral("/capture"), query)).second, "Maker");
}

} // namespace
