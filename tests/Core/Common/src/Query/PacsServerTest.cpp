/*
 * Checks that PacsServer keeps its defaults when JSON values are missing, mistyped or unknown, and
 * that a complete object round trips. Also checks how CaptureParams and CaptureSourceParams read
 * and write URL queries, including empty and partial items.
 */
#include "Query/CaptureParams.h"
#include "Query/PacsServer.h"

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

TEST(PacsServerJson, UnknownWordsKeepTheDefaults)
{
    // An empty object gives an invalid server that writes an empty object.
    const PacsServer empty = PacsServer::fromJson(QJsonObject());
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.connectionParameters().mode, 0);
    EXPECT_EQ(empty.connectionParameters().port, 0);
    EXPECT_EQ(empty.connectionParameters().charset, 1);
    EXPECT_TRUE(empty.toJson().isEmpty());

    // Upper-case "CGET", the word "utf8", a string port and a string trace all fall back. The
    // written form shows the default mode and charset words, port 0, and no "scu" or "trace".
    const PacsServer odd = PacsServer::fromJson(
        QJsonObject{{"name", "pacs"}, {"mode", "CGET"}, {"charset", "utf8"}, {"port", "104"}, {"trace", "yes"}});
    EXPECT_EQ(odd.connectionParameters().mode, 0);
    EXPECT_EQ(odd.connectionParameters().charset, 1);
    EXPECT_EQ(odd.toJson(), (QJsonObject{{"personal", false}, {"name", "pacs"}, {"scp", ""}, {"host", ""}, {"port", 0},
                                         {"charset", "ISO_IR 192"}, {"mode", "cmove"}}));

    const QJsonObject full{{"personal", true}, {"name", "p"}, {"mode", "cget"}, {"scu", "ME"}, {"scp", "PEER"},
                           {"host", "127.0.0.1"}, {"port", 4242}, {"charset", "ISO_IR 144"}, {"trace", true}};
    // With every key present and well typed, the object comes back exactly.
    EXPECT_EQ(PacsServer::fromJson(full).toJson(), full);
}

TEST(CaptureParamsQuery, ItemsRoundTrip)
{
    // A non-numeric sourceFrame leaves the frame at -1, and no source is set. Study and modality
    // alone count as series parameters, but a series UID alone does not.
    CaptureParams params = CaptureParams::fromUrlQuery(QUrlQuery("study=1.2&modality=OT&sourceFrame=x"));
    EXPECT_TRUE(params.hasSeriesParameters());
    EXPECT_EQ(params.source.image.frame, -1);
    EXPECT_TRUE(params.source.isEmpty());
    EXPECT_FALSE(CaptureParams::fromUrlQuery(QUrlQuery("series=1.2.3")).hasSeriesParameters());

    // Series and instance without a class are neither valid nor empty.
    const CaptureSourceParams partial = CaptureSourceParams::fromUrlQuery(QUrlQuery("sourceSeries=9&sourceInstance=8"));
    EXPECT_FALSE(partial.isValid());
    EXPECT_FALSE(partial.isEmpty());

    params = CaptureParams::fromUrlQuery(
        QUrlQuery("study=&sourceSeries=9&sourceInstance=8&sourceClass=7&sourceFrame=0&description=a%20b"));
    QUrlQuery written;
    params.toUrlQuery(written);
    const CaptureParams back = CaptureParams::fromUrlQuery(written);
    // An empty study value is still written as an item.
    EXPECT_TRUE(written.hasQueryItem("study"));
    EXPECT_EQ(back.source.image.frame, 0);
    EXPECT_EQ(back.series.description, QStringLiteral("a b"));
    EXPECT_TRUE(back.source.isValid());

    QUrlQuery withoutClass;
    // Without a class, the source writes no sourceInstance item.
    CaptureSourceParams::fromUrlQuery(QUrlQuery("sourceSeries=9&sourceInstance=8")).toUrlQuery(withoutClass);
    EXPECT_FALSE(withoutClass.hasQueryItem("sourceInstance"));
}

} // namespace
