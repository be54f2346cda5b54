/*
 * Checks the JSON codecs for ImageMetaData, VolumeMetaData and SlicingInfo. Each test compares the
 * written object with the expected keys, reads it back, and probes what is left out when fields
 * are unset or degenerate. Fixture builders supply fully described CT-like values that each test
 * then alters.
 */
#include "Json/MetadataCodecs.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Nimbra;

namespace {

QJsonObject json(const char *text)
{
    // Parses literal JSON text into an object, so expectations can be written as JSON.
    return QJsonDocument::fromJson(text).object();
}

Tessal::ImageMetaData ctSlice()
{
    Tessal::ImageMetaData metadata(QSize(512, 256), 5, 1.0f, -1024.0f);
    metadata.setOrigin({-100, -120.5, 30});
    metadata.setAxes({1, 0, 0}, {0, 1, 0});
    metadata.setPixelSpacing(QSizeF(0.5, 0.75));
    metadata.setThickness(2.5);
    return metadata;
}

TEST(ImageMetadataCodec, RoundTripsAFullDescription)
{
    const QJsonObject written = imageMetadataToJson(ctSlice());
    // The rescale object holds only the intercept, because the slope of 1 is not written.
    EXPECT_EQ(written, json(R"({"pixel_type": "s16", "size": {"w": 512, "h": 256},
        "pixel_size": {"w": 0.5, "h": 0.75}, "origin": {"x": -100, "y": -120.5, "z": 30},
        "xaxis": {"x": 1, "y": 0, "z": 0}, "yaxis": {"x": 0, "y": 1, "z": 0},
        "thickness": 2.5, "rescale": {"intercept": -1024}})"));
    EXPECT_EQ(imageMetadataFromJson(written), ctSlice());
}

TEST(ImageMetadataCodec, EdgeCases)
{
    // A pixel type the codec has no name for is written as "invalid".
    EXPECT_EQ(imageMetadataToJson(Tessal::ImageMetaData(QSize(4, 4), 2, 1, 0)).value(QStringLiteral("pixel_type")),
              QStringLiteral("invalid"));
    EXPECT_EQ(imageMetadataFromJson(json(R"({"pixel_type": "invalid"})")).pixelType(), 0);
    // Pixel type names are read case-insensitively, since the writer produces lowercase names.
    EXPECT_EQ(imageMetadataFromJson(json(R"({"pixel_type": "U16"})")).pixelType(), 6);
    // A single number for pixel_size means square pixels.
    EXPECT_EQ(imageMetadataFromJson(json(R"({"pixel_size": 0.5})")).pixelSpacing(), QSizeF(0.5, 0.5));
    // An origin that is absent from the JSON reads back as NaN rather than 0.
    EXPECT_TRUE(std::isnan(imageMetadataFromJson(json(R"({"size": {"w": 2, "h": 2}})")).origin().x));
    // A zero-size image writes nothing at all.
    EXPECT_EQ(imageMetadataToJson(Tessal::ImageMetaData(QSize(0, 0), 4, 1, 0)), QJsonObject());

    Tessal::ImageMetaData noOrigin(QSize(2, 2), 4, 1, 0);
    noOrigin.setAxes({1, 0, 0}, {0, 0, 0});
    const QJsonObject written = imageMetadataToJson(noOrigin);
    EXPECT_TRUE(written.contains(QStringLiteral("xaxis")));
    EXPECT_FALSE(written.contains(QStringLiteral("yaxis")));
    // Neither origin nor spacing was set and the rescale is the identity, so none is written; a
    // zero y axis is dropped too.
    EXPECT_FALSE(written.contains(QStringLiteral("origin")));
    EXPECT_FALSE(written.contains(QStringLiteral("rescale")));
    EXPECT_FALSE(written.contains(QStringLiteral("pixel_size")));
}

Tessal::VolumeMetaData volume()
{
    Tessal::VolumeMetaData metadata;
    metadata.xsize = 64;
    metadata.ysize = 32;
    metadata.zsize = 10;
    metadata.voxelType = 103;
    metadata.rescaleSlope = 2;
    metadata.rescaleIntercept = -1000;
    // Origin (1,2,3), unit x and y axes and a z spacing of 2 make the matrix entries below easy to
    // predict.
    const double origin[3] = {1, 2, 3}, xAxis[3] = {1, 0, 0}, yAxis[3] = {0, 1, 0}, spacing[3] = {0.5, 0.5, 2};
    std::copy(origin, origin + 3, metadata.origin);
    std::copy(xAxis, xAxis + 3, metadata.xAxis);
    std::copy(yAxis, yAxis + 3, metadata.yAxis);
    std::copy(spacing, spacing + 3, metadata.spacing);
    return metadata;
}

TEST(VolumeMetadataCodec, WritesTheMatrixOnlyWithFullGeometry)
{
    const QJsonObject written = volumeMetadataToJson(volume());
    EXPECT_EQ(written.value(QStringLiteral("pixel_type")), QStringLiteral("s16"));
    EXPECT_EQ(written.value(QStringLiteral("size")).toObject(), json(R"({"x": 64, "y": 32, "z": 10})"));
    const QJsonArray matrix = written.value(QStringLiteral("voxelToRealMatrix")).toArray();
    ASSERT_EQ(matrix.size(), 4);
    // Voxel (0,0,0) lies at the origin, one step in z is the slice spacing.
    EXPECT_EQ(matrix.at(0).toArray().at(3).toDouble(), 1);
    // Row 2, column 2 is the z spacing 2 times the unit z axis taken from the x and y axes.
    EXPECT_EQ(matrix.at(2).toArray().at(2).toDouble(), 2);

    const Tessal::VolumeMetaData back = volumeMetadataFromJson(written);
    EXPECT_EQ(back.voxelType, 103);
    EXPECT_EQ(back.zsize, 10);
    EXPECT_EQ(back.spacing[2], 2);
    EXPECT_EQ(back.rescaleIntercept, -1000);

    Tessal::VolumeMetaData flat = volume();
    std::fill(flat.yAxis, flat.yAxis + 3, 0.0);
    const QJsonObject partial = volumeMetadataToJson(flat);
    EXPECT_FALSE(partial.contains(QStringLiteral("yaxis")));
    // Without a y axis no matrix can be built, so both keys are left out.
    EXPECT_FALSE(partial.contains(QStringLiteral("voxelToRealMatrix")));

    const Tessal::VolumeMetaData noOrigin = volumeMetadataFromJson(json(R"({"pixel_type": "U8"})"));
    EXPECT_EQ(noOrigin.voxelType, 102);
    // Unlike the image codec, a missing volume origin reads as 0.
    EXPECT_EQ(noOrigin.origin[0], 0);
    EXPECT_EQ(volumeMetadataToJson(Tessal::VolumeMetaData()), QJsonObject());
}

TEST(SlicingInfoCodec, AccuracyExtendedMembersAndModes)
{
    Tessal::SlicingInfo info;
    info.sliceDistance = 3.0;
    info.slicePixelSize = QSizeF(1.2, 1.0);
    info.uniform = true;
    info.usedSliceMin = 2;
    info.usedSliceMax = 40;
    info.originalSliceCount = 41;
    info.mode = Tessal::SlicingInfo::UseAverageDistance;
    // The accuracy flag is written even in the basic form.
    EXPECT_TRUE(slicingInfoToJson(info, false).value(QStringLiteral("isSliceDistanceAccurate")).toBool());
    // The slicing mode and the used-slice range are written only in the extended form.
    EXPECT_FALSE(slicingInfoToJson(info, false).contains(QStringLiteral("slicingMode")));

    const QJsonObject extended = slicingInfoToJson(info, true);
    const Tessal::SlicingInfo back = slicingInfoFromJson(extended);
    EXPECT_EQ(back.usedSliceMin, 2);
    EXPECT_EQ(back.usedSliceMax, 40);
    EXPECT_EQ(back.originalSliceCount, 41);
    EXPECT_EQ(back.mode, Tessal::SlicingInfo::UseAverageDistance);
    EXPECT_TRUE(back.uniform);
    EXPECT_EQ(back.slicePixelSize, QSizeF(1.2, 1.0));

    info.slicePixelSize = QSizeF(1.0, 1.0);
    // The accuracy flag follows the slice pixel size: it is true for 1.2 by 1.0 and false for 1.0
    // by 1.0.
    EXPECT_FALSE(slicingInfoToJson(info, true).value(QStringLiteral("isSliceDistanceAccurate")).toBool());
    // Mode names are matched case-insensitively.
    EXPECT_EQ(slicingInfoFromJson(json(R"({"slicingMode": "useaveragedistance"})")).mode, 1);
    info.sliceDistance = 0;
    // A slice distance of 0 marks the info as empty, so nothing is written.
    EXPECT_EQ(slicingInfoToJson(info, true), QJsonObject());
}

} // namespace
