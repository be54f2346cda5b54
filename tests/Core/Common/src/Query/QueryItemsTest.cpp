/*
 * Tests the query item helpers and the data source types as a receiving role would see them.
 * overTheWire encodes a query into a URL and parses it back. The tests show that texts, bytes and
 * typed values survive that trip. They also cover how DataSource, DataSourceWithUser and
 * DataSourceList read JSON and query forms, fall back on defaults, and match and hash. Finally
 * they check how RenderDeviceInfo refuses incomplete or out-of-range objects.
 */
#include "Query/DataSource.h"
#include "Query/DataSourceWithUser.h"
#include "Query/QueryItems.h"
#include "Query/RenderDeviceInfo.h"

#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

// What the receiving role sees: the query goes through a URL on the wire.
QUrlQuery overTheWire(const QUrlQuery &query)
{
    // The path exists only so the URL can carry the query; encoding to bytes and parsing back
    // reproduces the transport.
    QUrl url(QStringLiteral("/route"));
    url.setQuery(query);
    return QUrlQuery(QUrl::fromEncoded(url.toEncoded()));
}

TEST(QueryItems, TextsReachTheReceiverUnchanged)
{
    // Each text holds characters with meaning in a query ('+', '&', '=', '#', '%', '\\', ';', '/',
    // '?'), or non-ASCII, or is a null string. Each must come back equal.
    const QString texts[] = {
        QStringLiteral("a+b & c=d #e"), QStringLiteral("Müller^Jürgen"), QStringLiteral("100%"),
        QStringLiteral("日本語"), QString(), QStringLiteral("a\\b;c/d?e"),
    };
    for (const QString &text : texts) {
        QUrlQuery query;
        addQueryItem(query, QStringLiteral("text"), text);
        EXPECT_EQ(queryItemValue(overTheWire(query), QStringLiteral("text")), text) << text.toStdString();
    }
    QUrlQuery query;
    // Raw bytes, including '+' and bytes outside ASCII, with the length given explicitly.
    addQueryItem(query, QStringLiteral("bytes"), QByteArray("+\x01\xff", 3));
    EXPECT_EQ(queryItemBytes(overTheWire(query), QStringLiteral("bytes")), QByteArray("+\x01\xff", 3));
}

TEST(QueryItems, ConvertsValuesByType)
{
    // Values are written by type. Booleans become "true" or "false", 2^32 checks values past 32
    // bits, and the maximum quint64 is written in full decimal.
    const QUrlQuery query = overTheWire(makeUrlQuery({
        {QStringLiteral("flag"), true},
        {QStringLiteral("off"), false},
        {QStringLiteral("big"), qint64(4294967296)},
        {QStringLiteral("negative"), -7},
        {QStringLiteral("unsigned"), quint64(18446744073709551615ull)},
        {QStringLiteral("text"), QStringLiteral("x+y")},
    }));
    EXPECT_EQ(queryItemValue(query, QStringLiteral("flag")), QStringLiteral("true"));
    EXPECT_EQ(queryItemValue(query, QStringLiteral("off")), QStringLiteral("false"));
    EXPECT_EQ(queryItemValue(query, QStringLiteral("big")), QStringLiteral("4294967296"));
    EXPECT_EQ(queryItemValue(query, QStringLiteral("negative")), QStringLiteral("-7"));
    EXPECT_EQ(queryItemValue(query, QStringLiteral("unsigned")), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(queryItemValue(query, QStringLiteral("text")), QStringLiteral("x+y"));
    // Items keep the order they were given in.
    EXPECT_EQ(query.queryItems().first().first, QStringLiteral("flag"));
}

// Invalid text yields an empty object.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

TEST(DataSource, ReadsJsonAndQueryForms)
{
    // In order: an id alone means "storage"; a receiver without an id gets -1; an empty object has
    // no name and -1. A storage without an id takes defaultId. A numeric type gives no name and a
    // string id gives 0. The id 12.9 reads as 12.
    struct Case { const char *json; int defaultId; QString name; qint64 id; };
    const Case cases[] = {
        {R"({"id": 5})", 7, QStringLiteral("storage"), 5},
        {R"({"type": "receiver"})", 7, QStringLiteral("receiver"), -1},
        {R"({})", 7, QString(), -1},
        {R"({"type": "storage"})", 3, QStringLiteral("storage"), 3},
        {R"({"type": 1, "id": "x"})", 3, QString(), 0},
        {R"({"id": 12.9})", 3, QStringLiteral("storage"), 12},
    };
    for (const Case &c : cases) {
        const DataSource source = DataSource::fromJson(json(c.json), c.defaultId);
        EXPECT_EQ(source.name(), c.name) << c.json;
        EXPECT_EQ(source.id(), c.id) << c.json;
    }

    struct QueryCase { QString query; int defaultId; QString name; qint64 id; };
    // The query form mirrors the JSON cases. "a%2Bb" decodes to "a+b", and a non-numeric id gives
    // 0.
    const QueryCase queryCases[] = {
        {QStringLiteral("dataSourceId=12"), 3, QStringLiteral("storage"), 12},
        {QStringLiteral("dataSource=storage"), 3, QStringLiteral("storage"), 3},
        {QStringLiteral("dataSource=receiver"), 3, QStringLiteral("receiver"), -1},
        {QStringLiteral("other=1"), 3, QString(), -1},
        {QStringLiteral("dataSource=a%2Bb&dataSourceId=x"), 3, QStringLiteral("a+b"), 0},
    };
    for (const QueryCase &c : queryCases) {
        const DataSource source = DataSource::fromQuery(QUrlQuery(c.query), c.defaultId);
        EXPECT_EQ(source.name(), c.name) << c.query.toStdString();
        EXPECT_EQ(source.id(), c.id) << c.query.toStdString();
    }
}

TEST(DataSourceWithUser, AStorageSourceIsAlwaysItsOwnersStorage)
{
    // The default user is 3. A storage id always equals the user id, so dataSourceId 99 is ignored
    // for storage, while dataSourceUserId sets both. A remote source keeps its own id 12, and a
    // non-numeric user id gives 0.
    struct Case { QString query; QString name; qint64 id; int user; };
    const Case cases[] = {
        {QString(), QString(), -1, 3},
        {QStringLiteral("dataSourceUserId=7"), QStringLiteral("storage"), 7, 7},
        // Another user's id in "dataSourceId" does not open that user's storage.
        {QStringLiteral("dataSource=storage&dataSourceId=99"), QStringLiteral("storage"), 3, 3},
        {QStringLiteral("dataSourceId=99&dataSourceUserId=8"), QStringLiteral("storage"), 8, 8},
        {QStringLiteral("dataSource=remote&dataSourceId=12"), QStringLiteral("remote"), 12, 3},
        {QStringLiteral("dataSource=receiver&dataSourceUserId=x"), QStringLiteral("receiver"), -1, 0},
    };
    for (const Case &c : cases) {
        const DataSourceWithUser source = DataSourceWithUser::fromQuery(QUrlQuery(c.query), 3);
        EXPECT_EQ(source.name(), c.name) << c.query.toStdString();
        EXPECT_EQ(source.id(), c.id) << c.query.toStdString();
        EXPECT_EQ(source.userId(), c.user) << c.query.toStdString();
    }
}

TEST(DataSource, WritesOnlyMeaningfulMembers)
{
    // A storage source with id 0 writes only its type; a source without a name writes only its id.
    EXPECT_EQ(DataSource(QStringLiteral("storage"), 0).toJson(), json(R"({"type": "storage"})"));
    EXPECT_EQ(DataSource(QString(), 9).toJson(), json(R"({"id": 9})"));

    QUrlQuery query;
    DataSource(QStringLiteral("receiver"), 0).addToQuery(query);
    EXPECT_EQ(query.toString(), QStringLiteral("dataSource=receiver"));

    // The id is 2^33, so it checks that 64-bit ids survive both the query and the JSON form.
    const DataSource source(QStringLiteral("remote study"), 8589934592);
    QUrlQuery roundTrip;
    source.addToQuery(roundTrip);
    EXPECT_EQ(DataSource::fromQuery(overTheWire(roundTrip), 1), source);
    EXPECT_EQ(DataSource::fromJson(source.toJson(), 1), source);
}

TEST(DataSource, MatchesPatternsAndHashesEqualSourcesAlike)
{
    // A pattern id of -1 matches any id with the same name; the names must always agree.
    const DataSource source(QStringLiteral("receiver"), 4);
    EXPECT_TRUE(source.matches(DataSource(QStringLiteral("receiver"), -1)));
    EXPECT_TRUE(source.matches(DataSource(QStringLiteral("receiver"), 4)));
    EXPECT_FALSE(source.matches(DataSource(QStringLiteral("receiver"), 5)));
    EXPECT_FALSE(source.matches(DataSource(QStringLiteral("storage"), -1)));
    EXPECT_EQ(qHash(source), qHash(DataSource(QStringLiteral("receiver"), 4)));
    // Pins the hash of a name with id -1 to qHash of the name with seed 0, plus 0.
    EXPECT_EQ(qHash(DataSource(QStringLiteral("x"), -1)), ::qHash(QStringLiteral("x"), 0) + 0u);
}

TEST(DataSourceList, ReadsSourcesUserAndQueue)
{
    // Only two sources are expected: the entry with an empty type and the bare number 5 are not
    // kept. An id without a type reads as storage, and the user 11 comes from an entry.
    const DataSourceList record = DataSourceList::fromJson(json(R"({
        "sources": [{"type": "", "id": 0}, {"type": "receiver", "id": 3, "userId": 11}, {"id": 4}, 5],
        "eventQueue": 77
    })"), 2);
    ASSERT_EQ(record.sources().size(), 2);
    EXPECT_EQ(record.sources().at(0), DataSource(QStringLiteral("receiver"), 3));
    EXPECT_EQ(record.sources().at(1), DataSource(QStringLiteral("storage"), 4));
    EXPECT_EQ(record.userId(-1), 11);
    EXPECT_EQ(record.eventQueue(), 77);
    EXPECT_TRUE(record.hasEventQueue());

    // A top-level userId (12) wins over an entry's; without either, the default 2 is used.
    const DataSourceList overridden = DataSourceList::fromJson(
        json(R"({"sources": [{"id": 1, "userId": 11}], "userId": 12})"), 2);
    EXPECT_EQ(overridden.userId(-1), 12);
    EXPECT_EQ(DataSourceList::fromJson(json("{}"), 2).userId(-1), 2);
    EXPECT_TRUE(DataSourceList::fromJson(json("{}"), 2).isEmpty());
}

TEST(DataSourceList, EmptyListStandsForTheUsersStorage)
{
    // An empty list contains any storage source but nothing else.
    const DataSourceList none;
    EXPECT_TRUE(none.containsSource(DataSource(QStringLiteral("storage"), 5)));
    EXPECT_FALSE(none.containsSource(DataSource(QStringLiteral("receiver"), 5)));

    // A receiver with id -1 acts as a pattern. Its JSON omits the id.
    DataSourceList some(DataSource(QStringLiteral("receiver"), -1), 0);
    EXPECT_TRUE(some.containsSource(DataSource(QStringLiteral("receiver"), 5)));
    EXPECT_FALSE(some.containsSource(DataSource(QStringLiteral("storage"), 5)));
    EXPECT_EQ(some.toJson(), json(R"({"sources": [{"type": "receiver"}]})"));
}

TEST(RenderDeviceInfo, RoundTripsAndRefusesIncompleteObjects)
{
    RenderDeviceInfo info;
    info.name = QStringLiteral("software");
    info.type = QStringLiteral("cpu");
    info.driverVersion = QStringLiteral("1");
    info.softMemoryLimit = 1000;
    info.hardMemoryLimit = 2000;
    info.chosenForRender = true;
    const QJsonObject object = info.toJson();
    // The key is spelled "choosed_for_render" in the JSON form.
    EXPECT_TRUE(object.value(QStringLiteral("choosed_for_render")).toBool());
    const RenderDeviceInfo back = RenderDeviceInfo::fromJson(object);
    EXPECT_EQ(back.name, info.name);
    EXPECT_EQ(back.hardMemoryLimit, 2000);
    EXPECT_TRUE(back.chosenForRender);

    // A limit of 2^32 is out of range and 1.5 is not an integer; both read as -1.
    const RenderDeviceInfo tooLarge = RenderDeviceInfo::fromJson(
        json(R"({"name": "a", "type": "b", "driver_version": "c", "soft_limit_memory": 4294967296, "hard_limit_memory": 1.5})"));
    EXPECT_EQ(tooLarge.softMemoryLimit, -1);
    EXPECT_EQ(tooLarge.hardMemoryLimit, -1);

    // Without driver_version and the limits, nothing is taken, not even the name.
    const RenderDeviceInfo incomplete = RenderDeviceInfo::fromJson(json(R"({"name": "a", "type": "b"})"));
    EXPECT_TRUE(incomplete.name.isEmpty());
    EXPECT_EQ(incomplete.softMemoryLimit, -1);
}

} // namespace
