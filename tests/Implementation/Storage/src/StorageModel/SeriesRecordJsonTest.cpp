/*
 * Checks how a series record turns into JSON. record() gives each test a series with a UID and
 * four objects. Each test sets more fields, calls toJson() and reads the keys back. The tests
 * cover the kind and class keys, the text and date fields, and the per-source counts.
 */
#include "StorageModel/SeriesRecord.h"

#include <gtest/gtest.h>

using namespace Nimbra::Storage;

namespace {

SeriesRecord record()
{
    SeriesRecord series;
    series.seriesUid = QStringLiteral("1.2.3.4");
    series.objectCount = 4;
    return series;
}

TEST(SeriesRecordJson, NamesOneKindOrCountsSeveral)
{
    SeriesRecord series = record();
    // Two kinds with objects give a "types" map from kind name to count. The single class gives a
    // plain "sopClass" string rather than a "sopClasses" list.
    series.objectTypeCounts = {{ObjectType::Image, 3}, {ObjectType::Pdf, 1}};
    series.sopClassCounts = {{QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), 3}};
    QJsonObject json = series.toJson();
    EXPECT_EQ(json.value("types").toObject(), (QJsonObject{{"image", 3}, {"pdf", 1}}));
    EXPECT_FALSE(json.contains("type"));
    EXPECT_EQ(json.value("sopClass").toString(), "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_FALSE(json.contains("sopClasses"));

    // A kind whose last object moved away is no kind of the series.
    series.objectTypeCounts = {{ObjectType::EditableReport, 1}, {ObjectType::SrDocument, 0}};
    // Once the zero count is dropped, only one kind remains, so the singular "type" key is
    // written.
    json = series.toJson();
    EXPECT_EQ(json.value("type").toString(), "editableReport");
    EXPECT_FALSE(json.contains("types"));

    // Codes 0 to 6 map to these words in order; 7 and -1 are out of range and read "invalid".
    const QStringList words{"image", "pdf", "structuredReport", "editableReport", "waveform", "video", "other"};
    for (int code = 0; code < words.size(); ++code)
        EXPECT_EQ(Nimbra::objectKindName(code), words.at(code));
    EXPECT_EQ(Nimbra::objectKindName(7), "invalid");
    EXPECT_EQ(Nimbra::objectKindName(-1), "invalid");
}

TEST(SeriesRecordJson, WritesSetTextsAndADateTimeOnlyWithADate)
{
    SeriesRecord series = record();
    // An empty but set modality is still written, so the lookup returns "" and not the "unset"
    // default. Number and description were never set and get no key.
    series.info.modality = QStringLiteral("");
    series.info.date = QStringLiteral("20230115");
    QJsonObject json = series.toJson();
    EXPECT_EQ(json.value("modality").toString("unset"), "");
    EXPECT_FALSE(json.contains("number"));
    EXPECT_FALSE(json.contains("description"));
    EXPECT_EQ(json.value("datetime").toString(), "2023-01-15 00:00:00.000");

    // A time of 101500.25 adds 10:15:00 and turns .25 into 250 milliseconds. Once the date is
    // cleared, the time alone writes no datetime.
    series.info.time = QStringLiteral("101500.25");
    EXPECT_EQ(series.toJson().value("datetime").toString(), "2023-01-15 10:15:00.250");
    series.info.date.clear();
    EXPECT_FALSE(series.toJson().contains("datetime"));
}

TEST(SeriesRecordJson, CountsBySource)
{
    SeriesRecord series = record();
    // With the expected key readings this gives: "stored" 3 from storedCount (not storedTotal 2),
    // "remote" 9 from expectedCount (not remoteCount 4), "downloaded" 1, no "imported" key, and
    // "volume" true from a volume count of 1.
    series.thumbnail = QByteArray("\xff\xd8", 2);
    series.volumeCount = 1;
    series.loadingState.storedTotal = 2;
    series.loadingState.storedCount = 3;
    series.loadingState.expectedCount = 9;
    series.loadingState.remoteCount = 4;
    series.loadingState.receivedCount = 1;
    const QJsonObject json = series.toJson();
    EXPECT_EQ(json.value("stored").toInt(), 3);
    EXPECT_EQ(json.value("remote").toInt(), 9);
    EXPECT_EQ(json.value("downloaded").toInt(), 1);
    EXPECT_FALSE(json.contains("imported"));
    EXPECT_FALSE(json.contains("imageCount"));
    EXPECT_EQ(json.value("objectCount").toInt(), 4);
    EXPECT_TRUE(json.value("volume").toBool());
    EXPECT_EQ(json.value("thumbnail").toString(), "image/jpeg;base64,/9g=");
}

} // namespace
