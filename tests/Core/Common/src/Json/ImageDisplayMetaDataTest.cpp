/*
 * Checks the JSON form of ImageDisplayMetaData: the stored form without the uid, the uid-only
 * form, and which keys depend on other fields. The first toJson flag controls the uid and the
 * second controls the display data. fromJson is expected to restore every written field.
 * Photometric codes are round-tripped by name.
 */
#include "Json/ImageDisplayMetaData.h"

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

Tessal::RenderTable namedTable(const QString &name)
{
    // Builds a render table from a name alone so tests can tell tables apart after a round trip.
    return Tessal::RenderTable::fromJson(QJsonObject{{"name", name}, {"tags", QJsonArray{"pclut"}}});
}

ImageDisplayMetaData ctFrame()
{
    ImageDisplayMetaData data;
    data.imageUid = DicomImageUid("1.2.3", 4);
    data.imageMetaData = Tessal::ImageMetaData(QSize(512, 512), 5, 1.0f, -1024.0f);
    data.windows = {Tessal::Window(40.0f, 400.0f, 0.0f)};
    data.valueRangeMinimum = -1024;
    data.valueRangeMaximum = 3071;
    data.photometric = PhotometricMonochrome2;
    return data;
}

TEST(ImageDisplayMetaData, StoredFormRoundTrips)
{
    ImageDisplayMetaData data = ctFrame();
    data.frameTime = 0.0f;
    data.usRegions = {UsRegion{QRectF(10, 20, 100, 200), {"cm", 0.01}, {"cm", 0.02}}};
    data.voiTables = {namedTable("voi")};
    data.paletteTable = namedTable("palette");

    const QJsonObject stored = data.toJson(false, true);
    EXPECT_FALSE(stored.contains("uid"));
    EXPECT_EQ(stored.value("frame_time").toDouble(-1), 0.0);
    EXPECT_FALSE(stored.contains("recommended_frame_time"));
    EXPECT_EQ(stored.value("pixfmt").toString(), "mono2");

    const ImageDisplayMetaData read = ImageDisplayMetaData::fromJson(stored);
    EXPECT_FALSE(read.imageUid.isValid());
    EXPECT_EQ(read.imageMetaData.size(), QSize(512, 512));
    ASSERT_EQ(read.windows.size(), 1);
    EXPECT_EQ(read.windows.first().width(), 400.0f);
    EXPECT_EQ(read.valueRangeMinimum, -1024);
    EXPECT_EQ(read.valueRangeMaximum, 3071);
    EXPECT_EQ(read.frameTime, 0.0f);
    // An unwritten recommended frame time reads back as -1.
    EXPECT_EQ(read.recommendedFrameTime, -1.0f);
    ASSERT_EQ(read.usRegions.size(), 1);
    EXPECT_EQ(read.usRegions.first().area, QRectF(10, 20, 100, 200));
    EXPECT_EQ(read.usRegions.first().yAxis.delta, 0.02);
    EXPECT_EQ(read.paletteTable.name(), "palette");
    ASSERT_EQ(read.voiTables.size(), 1);
    EXPECT_EQ(read.voiTables.first().name(), "voi");

    const QJsonObject withUid = data.toJson(true, false);
    // With the data flag off, the uid is the only key.
    EXPECT_EQ(withUid.keys(), QStringList({"uid"}));
    EXPECT_EQ(ImageDisplayMetaData::fromJson(withUid).imageUid, DicomImageUid("1.2.3", 4));
    // A default uid is still written, as an empty object.
    EXPECT_EQ(ImageDisplayMetaData().toJson(true, true).value("uid").toObject(), QJsonObject());
}

TEST(ImageDisplayMetaData, WhatIsWrittenDependsOnTheImageMetaData)
{
    ImageDisplayMetaData data = ctFrame();
    data.imageMetaData = Tessal::ImageMetaData();
    data.frameTime = 40.0f;
    data.usRegions = {UsRegion{QRectF(0, 0, 0, 0), {"cm", 1}, {"cm", 1}}};
    const QJsonObject object = data.toJson(false, true);
    EXPECT_FALSE(object.contains("size"));
    // Size, windows and value range are all dropped when the image metadata is empty, even though
    // windows were set.
    EXPECT_FALSE(object.contains("windows"));
    EXPECT_FALSE(object.contains("value_range"));
    EXPECT_TRUE(object.contains("frame_time"));
    EXPECT_TRUE(object.contains("pixfmt"));
    EXPECT_TRUE(object.contains("us_regions"));
    // A region without width reads back as the null rectangle.
    EXPECT_EQ(ImageDisplayMetaData::fromJson(object).usRegions.first().area, QRectF(0, 0, 0, 0));

    ImageDisplayMetaData ranges = ctFrame();
    ranges.valueRangeMinimum = 1;
    ranges.valueRangeMaximum = 0;
    // The value range is written only when the minimum is not above the maximum: 1..0 is dropped
    // and 1..1 is kept.
    EXPECT_FALSE(ranges.toJson(false, true).contains("value_range"));
    ranges.valueRangeMaximum = 1;
    EXPECT_TRUE(ranges.toJson(false, true).contains("value_range"));
}

TEST(ImageDisplayMetaData, PhotometricNames)
{
    for (int code = 1; code <= 13; ++code) {
        ImageDisplayMetaData data;
        data.photometric = code;
        // Every code from 1 to 13 must survive a write and read by its name.
        EXPECT_EQ(ImageDisplayMetaData::fromJson(data.toJson(false, true)).photometric, code) << code;
    }
    ImageDisplayMetaData none;
    EXPECT_FALSE(none.toJson(false, true).contains("pixfmt"));
    EXPECT_EQ(photometricFromName("unknown"), PhotometricCmyk);
    // Names match case-sensitively, and any unmatched name falls back to PhotometricCmyk.
    EXPECT_EQ(photometricFromName("MONO2"), PhotometricCmyk);
}

} // namespace
