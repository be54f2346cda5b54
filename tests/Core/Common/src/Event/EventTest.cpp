/*
 * Tests the JSON codec for addressed events. readEvent turns an object into an AddressedEvent
 * holding a source, free content, a flat destination list and per-destination matrix content, and
 * the two writers must produce objects that readEvent reads back the same way. A helper flattens
 * the matrix into sorted maps, so the expectations do not depend on the order readEvent gives
 * destinations or names. Members of the wrong type are expected to read as empty or zero instead
 * of failing.
 */
#include "Event/Event.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <map>

using namespace Nimbra;

namespace {

// QJsonDocument::fromJson gives a null document on bad text, and object() on that gives an empty
// object, so a typo in a literal shows up as an empty object rather than a crash.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Destination -> name -> values, independent of the reader's order.
std::map<qint64, std::map<QString, QJsonArray>> byDestination(const AddressedEvent &event)
{
    // A destination listed twice ends in one map entry; a later entry with the same name replaces
    // the earlier values in the map.
    std::map<qint64, std::map<QString, QJsonArray>> result;
    for (size_t i = 0; i < event.destinations.size(); ++i) {
        auto &named = result[event.destinations[i]];
        // Destinations without a matching content entry still appear, with an empty name map, and
        // the index never runs past destinationContent.
        if (i < event.destinationContent.size()) {
            for (const auto &[name, values] : event.destinationContent[i])
                named[name] = values;
        }
    }
    return result;
}

TEST(EventCodec, ReadsDestinationList)
{
    // The source id 7.9 is expected as 7, so fractional ids are truncated. When "dst" is present,
    // only that list is expected to be used: the matrix is ignored and destinationContent stays
    // empty.
    const AddressedEvent event = readEvent(json(R"({
        "source": {"id": 7.9, "type": "ImportContext"}, "content": {"progress": 3},
        "dst": [3, 5], "matrix": [{"dst": [9], "content": [{"name": "a", "value": 1}]}]})"));
    EXPECT_EQ(event.event.source.id, 7);
    EXPECT_EQ(event.event.source.type, QStringLiteral("ImportContext"));
    EXPECT_EQ(event.event.content, json(R"({"progress": 3})"));
    EXPECT_EQ(event.destinations, (std::vector<qint64>{3, 5}));
    EXPECT_TRUE(event.destinationContent.empty());
}

TEST(EventCodec, CollectsMatrixValuesPerDestinationAndName)
{
    const AddressedEvent event = readEvent(json(R"({"matrix": [
        {"dst": [1, 2], "content": [{"name": "a", "value": 1}]},
        {"dst": [2], "content": [{"name": "a", "value": 2}, {"name": "b", "value": 3}]}]})"));
    // Destination 2 is in both rows, so its "a" values join in row order: 1 from the first row,
    // then 2 from the second.
    const auto expected = std::map<qint64, std::map<QString, QJsonArray>>{
        {1, {{QStringLiteral("a"), QJsonArray{1}}}},
        {2, {{QStringLiteral("a"), QJsonArray{1, 2}}, {QStringLiteral("b"), QJsonArray{3}}}},
    };
    EXPECT_EQ(byDestination(event), expected);
    // With no "source" member the id reads as 0 and the type as empty.
    EXPECT_EQ(event.event.source.id, 0);
    EXPECT_TRUE(event.event.source.type.isEmpty());
}

TEST(EventCodec, WrittenMatrixReadsBack)
{
    Event event;
    event.source = {42, QStringLiteral("RemoteStudyContext")};
    EventMatrixRow first{{10, 11}, {}};
    addEventMatrixContent(first, QStringLiteral("state"), QStringLiteral("done"));
    EventMatrixRow second{{11}, {}};
    addEventMatrixContent(second, QStringLiteral("state"), QStringLiteral("seen"));
    addEventMatrixContent(second, QStringLiteral("count"), 4);

    // The matrix rows, the event's source and the free content all go into one object; the source
    // is written as an object with "id" and "type".
    const QJsonObject written = eventToJsonWithMatrix({first, second}, event, json(R"({"kind": "study"})"));
    EXPECT_EQ(written.value(QStringLiteral("source")).toObject(), json(R"({"id": 42, "type": "RemoteStudyContext"})"));
    const AddressedEvent back = readEvent(written);
    EXPECT_EQ(back.event.content, json(R"({"kind": "study"})"));
    // Destination 11 is in both rows, so "state" collects "done" from the first and "seen" from
    // the second, in row order.
    const auto expected = std::map<qint64, std::map<QString, QJsonArray>>{
        {10, {{QStringLiteral("state"), QJsonArray{QStringLiteral("done")}}}},
        {11, {{QStringLiteral("state"), QJsonArray{QStringLiteral("done"), QStringLiteral("seen")}},
              {QStringLiteral("count"), QJsonArray{4}}}},
    };
    EXPECT_EQ(byDestination(back), expected);

    // 8589934592 is 2 to the 33rd, above any 32-bit integer, so it shows the id survives as a
    // qint64 through a JSON number.
    const QJsonObject withDst = eventToJsonWithDst(QSet<qint64>{8589934592}, event, {});
    EXPECT_EQ(readEvent(withDst).destinations, (std::vector<qint64>{8589934592}));
}

TEST(EventCodec, ToleratesMalformedMembers)
{
    // A number for "source", an array for "content" and a string for "dst" each read as empty.
    const AddressedEvent event = readEvent(json(R"({"source": 5, "content": [1], "dst": "x"})"));
    EXPECT_TRUE(event.destinations.empty());
    EXPECT_TRUE(event.event.content.isEmpty());
    // Out-of-range numbers and numeric strings are not dropped; each entry stays in the list and
    // reads as 0.
    EXPECT_EQ(readEvent(json(R"({"dst": [1e300, "3"]})")).destinations, (std::vector<qint64>{0, 0}));
}

} // namespace
