/*
 * Converts the imaging library's image, volume and slicing descriptions to and from JSON objects.
 * Writers leave out parts that are unset, such as a NaN origin, a zero axis or an identity
 * rescale. Readers overwrite only the keys that are present and keep the metadata's own defaults
 * for the rest. Type and mode codes become names through the fixed tables with nameOf and codeOf.
 * Points, sizes and rescales go through the ValueCodecs helpers. An invalid image or an empty
 * volume writes the empty object.
 */
#include "Json/MetadataCodecs.h"

#include "Json/ValueCodecs.h"

#include <QJsonValue>

#include <cmath>

namespace Nimbra {

namespace {

const QString pixelTypeKey = QStringLiteral("pixel_type");
const QString sizeKey = QStringLiteral("size");
const QString pixelSizeKey = QStringLiteral("pixel_size");
const QString voxelSizeKey = QStringLiteral("voxel_size");
const QString originKey = QStringLiteral("origin");
const QString xAxisKey = QStringLiteral("xaxis");
const QString yAxisKey = QStringLiteral("yaxis");
const QString thicknessKey = QStringLiteral("thickness");
const QString rescaleKey = QStringLiteral("rescale");

// One row of a name table: the numeric code a metadata field holds and the text written for it in
// JSON.
struct TypeName
{
    int code;
    const char *name;
};

// The image and volume tables share names but not codes, so the table a caller picks decides the
// code that is read back.
constexpr TypeName imageTypes[] = {{1, "undefined"}, {3, "s8"}, {4, "u8"}, {5, "s16"}, {6, "u16"}, {9, "rgb8"}};
constexpr TypeName volumeTypes[] = {{0, "undefined"}, {101, "s8"}, {102, "u8"}, {103, "s16"}, {104, "u16"}};
constexpr TypeName slicingModes[] = {{1, "InterpolateNonUniformSlices"}, {2, "UseMaxUniformRange"},
                                     {3, "UseAverageDistance"}};

// Linear search by code; a code absent from the table, such as 2 in imageTypes, writes as
// "invalid".
template <size_t N>
QString nameOf(const TypeName (&table)[N], int code)
{
    for (const TypeName &entry : table) {
        if (entry.code == code)
            return QLatin1String(entry.name);
    }
    return QStringLiteral("invalid");
}

// Names compare without regard to case; "undefined" of volumes is code 0,
// like every unknown name.
template <size_t N>
int codeOf(const TypeName (&table)[N], const QJsonValue &value)
{
    // A non-string value reads as an empty name, which matches no entry and so gives 0.
    const QString name = value.toString();
    for (const TypeName &entry : table) {
        if (name.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.code;
    }
    // For images 0 is outside the table, so an unknown or "invalid" name reads back as a code that
    // nameOf writes as "invalid" again.
    return 0;
}

// Exact comparison: a tiny nonzero component or a NaN makes the vector count as not zero.
bool isZero(const Tessal::Vector3d &v)
{
    return v.x == 0 && v.y == 0 && v.z == 0;
}

// An axis is written when it is set: not all zero (NaN counts as set) and
// with a real x.
bool isSetAxis(const Tessal::Vector3d &v)
{
    return !isZero(v) && !std::isnan(v.x);
}

bool isNonIdentityRescale(const Tessal::LinearTransform &rescale)
{
    return std::abs(rescale.slope() - 1.0) >= 1e-6 || std::abs(rescale.intercept()) >= 1e-6;
}

// Copies between the volume metadata's plain three-element arrays and Vector3d, in x, y, z order.
Tessal::Vector3d vector(const double (&v)[3])
{
    return Tessal::Vector3d(v[0], v[1], v[2]);
}

void assign(double (&target)[3], const Tessal::Vector3d &v)
{
    target[0] = v.x;
    target[1] = v.y;
    target[2] = v.z;
}

} // namespace

QJsonObject imageMetadataToJson(const Tessal::ImageMetaData &metadata)
{
    // The empty object reads back with pixel type 0 and size (-1, -1).
    if (!metadata.isValid())
        return {};
    QJsonObject object{
        {pixelTypeKey, nameOf(imageTypes, metadata.pixelType())},
        {sizeKey, sizeToJson(metadata.size())},
    };
    const QSizeF spacing = metadata.pixelSpacing();
    // Written only when neither side is negative and they are not both zero: (0.5, 0) is written,
    // while (0, 0) and the reader's default (-1, -1) are not.
    if (spacing.width() >= 0 && spacing.height() >= 0 && !(spacing.width() == 0 && spacing.height() == 0))
        object.insert(pixelSizeKey, sizeFToJson(spacing));
    // A NaN x marks an unset origin, matching the three NaNs pointFromJson gives for a missing or
    // partial origin.
    if (!std::isnan(metadata.origin().x))
        object.insert(originKey, pointToJson(metadata.origin()));
    if (isSetAxis(metadata.xAxis()))
        object.insert(xAxisKey, pointToJson(metadata.xAxis()));
    if (isSetAxis(metadata.yAxis()))
        object.insert(yAxisKey, pointToJson(metadata.yAxis()));
    // Zero, negative and NaN thickness are left out, and the reader then keeps the metadata's own
    // default.
    if (metadata.thickness() > 0)
        object.insert(thicknessKey, metadata.thickness());
    if (isNonIdentityRescale(metadata.rescale()))
        object.insert(rescaleKey, rescaleToJson(metadata.rescale()));
    return object;
}

Tessal::ImageMetaData imageMetadataFromJson(const QJsonObject &object)
{
    Tessal::ImageMetaData metadata(QSize(-1, -1), 0, 1.0f, 0.0f);
    // Pixel type and size are always set, even when their keys are absent: type 0 and size (-1,
    // -1).
    metadata.setPixelType(codeOf(imageTypes, object.value(pixelTypeKey)));
    metadata.setSize(sizeFromJson(object.value(sizeKey).toObject()));
    if (object.contains(originKey))
        metadata.setOrigin(pointFromJson(object.value(originKey).toObject()));
    // Axes start from the metadata's current ones and are set together through setAxes, so an
    // absent key keeps that axis while the other one is replaced.
    Tessal::Vector3d xAxis = metadata.xAxis();
    Tessal::Vector3d yAxis = metadata.yAxis();
    if (object.contains(xAxisKey))
        xAxis = pointFromJson(object.value(xAxisKey).toObject());
    if (object.contains(yAxisKey))
        yAxis = pointFromJson(object.value(yAxisKey).toObject());
    metadata.setAxes(xAxis, yAxis);
    if (object.contains(pixelSizeKey)) {
        const QJsonValue spacing = object.value(pixelSizeKey);
        // pixel_size may be one number for both sides, so 0.5 reads as (0.5, 0.5); otherwise it is
        // a {w, h} object, giving (-1, -1) unless both are numbers.
        if (spacing.isDouble())
            metadata.setPixelSpacing(QSizeF(spacing.toDouble(), spacing.toDouble()));
        else
            metadata.setPixelSpacing(sizeFFromJson(spacing.toObject()));
    }
    if (object.contains(thicknessKey))
        metadata.setThickness(object.value(thicknessKey).toDouble(0));
    if (object.contains(rescaleKey)) {
        const Tessal::LinearTransform rescale = rescaleFromJson(object.value(rescaleKey).toObject());
        // Slope and intercept are narrowed to float for the setter.
        metadata.setRescale(float(rescale.slope()), float(rescale.intercept()));
    }
    return metadata;
}

QJsonObject volumeMetadataToJson(const Tessal::VolumeMetaData &metadata)
{
    // All three sizes zero, or voxel type 0 (which unknown names read back as), write the empty
    // object; a size such as (0, 0, 5) is still written.
    if ((metadata.xsize == 0 && metadata.ysize == 0 && metadata.zsize == 0) || metadata.voxelType == 0)
        return {};
    QJsonObject object{
        {pixelTypeKey, nameOf(volumeTypes, metadata.voxelType)},
        {sizeKey, volumeSizeToJson({metadata.xsize, metadata.ysize, metadata.zsize})},
    };
    const Tessal::Vector3d spacing = vector(metadata.spacing);
    const Tessal::Vector3d origin = vector(metadata.origin);
    const Tessal::Vector3d xAxis = vector(metadata.xAxis);
    const Tessal::Vector3d yAxis = vector(metadata.yAxis);
    // Counts the geometry parts written; the voxel-to-patient matrix goes out only when spacing,
    // origin and both axes were all written.
    int geometryParts = 0;
    // Spacing uses only the all-zero test, so a NaN spacing is written.
    if (!isZero(spacing)) {
        object.insert(voxelSizeKey, pointToJson(spacing));
        ++geometryParts;
    }
    if (!std::isnan(origin.x)) {
        object.insert(originKey, pointToJson(origin));
        ++geometryParts;
    }
    if (isSetAxis(xAxis)) {
        object.insert(xAxisKey, pointToJson(xAxis));
        ++geometryParts;
    }
    if (isSetAxis(yAxis)) {
        object.insert(yAxisKey, pointToJson(yAxis));
        ++geometryParts;
    }
    if (geometryParts == 4)
        object.insert(QStringLiteral("voxelToRealMatrix"), matrix4x4ToJson(metadata.voxelToPatient()));
    if (isNonIdentityRescale(metadata.rescale()))
        object.insert(rescaleKey, rescaleToJson(metadata.rescale()));
    return object;
}

Tessal::VolumeMetaData volumeMetadataFromJson(const QJsonObject &object)
{
    // Starts from the default-constructed metadata; type and size are always set (0 and (0, 0, 0)
    // when missing), while origin, axes, spacing and rescale change only when their keys are
    // present.
    Tessal::VolumeMetaData metadata;
    metadata.voxelType = codeOf(volumeTypes, object.value(pixelTypeKey));
    const std::array<int, 3> size = volumeSizeFromJson(object.value(sizeKey).toObject());
    metadata.xsize = size[0];
    metadata.ysize = size[1];
    metadata.zsize = size[2];
    if (object.contains(originKey))
        assign(metadata.origin, pointFromJson(object.value(originKey).toObject()));
    if (object.contains(xAxisKey))
        assign(metadata.xAxis, pointFromJson(object.value(xAxisKey).toObject()));
    if (object.contains(yAxisKey))
        assign(metadata.yAxis, pointFromJson(object.value(yAxisKey).toObject()));
    if (object.contains(voxelSizeKey))
        assign(metadata.spacing, pointFromJson(object.value(voxelSizeKey).toObject()));
    if (object.contains(rescaleKey)) {
        const Tessal::LinearTransform rescale = rescaleFromJson(object.value(rescaleKey).toObject());
        metadata.rescaleSlope = float(rescale.slope());
        metadata.rescaleIntercept = float(rescale.intercept());
    }
    return metadata;
}

QJsonObject slicingInfoToJson(const Tessal::SlicingInfo &info, bool extended)
{
    // Written only for a positive slice distance; zero, negative and NaN give the empty object.
    if (!(info.sliceDistance > 0))
        return {};
    QJsonObject object{{QStringLiteral("sliceDistance"), info.sliceDistance}};
    // Minimum and maximum are written only for non-uniform slicing; when they are absent the
    // reader gives 0 for both.
    if (!info.uniform) {
        object.insert(QStringLiteral("minSliceDistance"), info.minSliceDistance);
        object.insert(QStringLiteral("maxSliceDistance"), info.maxSliceDistance);
    }
    object.insert(QStringLiteral("isSliceDistanceUniform"), info.uniform);
    const double largerPixel = qMax(info.slicePixelSize.width(), info.slicePixelSize.height());
    // True when the distance is under about 2.5 times the larger pixel side: a 0.4 by 0.5 pixel
    // with distance 1.25 gives 1.2500005 > 1.25, so true, while 1.26 gives false; the extra
    // millionth lets an exact 2.5 ratio pass.
    object.insert(QStringLiteral("isSliceDistanceAccurate"), largerPixel * 2.500001 > info.sliceDistance);
    if (!extended)
        return object;
    // The extended fields are each written only when set: a used range, a nonzero original count,
    // a non-negative pixel size and a mode from 1 to 3.
    if (info.hasUsedSliceRange())
        object.insert(QStringLiteral("usedSliceRange"),
                      QJsonObject{{QStringLiteral("min"), info.usedSliceMin}, {QStringLiteral("max"), info.usedSliceMax}});
    if (info.originalSliceCount != 0)
        object.insert(QStringLiteral("originalSliceCount"), info.originalSliceCount);
    if (info.slicePixelSize.width() >= 0 && info.slicePixelSize.height() >= 0)
        object.insert(QStringLiteral("slicePixelSize"), sizeFToJson(info.slicePixelSize));
    // The range test keeps nameOf from writing "invalid" for an unknown mode.
    if (info.mode >= 1 && info.mode <= 3)
        object.insert(QStringLiteral("slicingMode"), nameOf(slicingModes, info.mode));
    return object;
}

Tessal::SlicingInfo slicingInfoFromJson(const QJsonObject &object)
{
    Tessal::SlicingInfo info;
    // Absent or non-numeric distances read as 0 and the uniform flag as false; a distance of 0
    // makes slicingInfoToJson write {} again.
    info.sliceDistance = object.value(QStringLiteral("sliceDistance")).toDouble(0);
    info.minSliceDistance = object.value(QStringLiteral("minSliceDistance")).toDouble(0);
    info.maxSliceDistance = object.value(QStringLiteral("maxSliceDistance")).toDouble(0);
    info.uniform = object.value(QStringLiteral("isSliceDistanceUniform")).toBool(false);
    // The used range and the other optional fields keep their default values when their keys are
    // absent.
    if (object.contains(QStringLiteral("usedSliceRange"))) {
        const QJsonObject range = object.value(QStringLiteral("usedSliceRange")).toObject();
        info.usedSliceMin = range.value(QStringLiteral("min")).toInt(0);
        info.usedSliceMax = range.value(QStringLiteral("max")).toInt(0);
    }
    if (object.contains(QStringLiteral("originalSliceCount")))
        info.originalSliceCount = object.value(QStringLiteral("originalSliceCount")).toInt(0);
    if (object.contains(QStringLiteral("slicePixelSize")))
        info.slicePixelSize = sizeFFromJson(object.value(QStringLiteral("slicePixelSize")).toObject());
    if (object.contains(QStringLiteral("slicingMode"))) {
        const QString mode = object.value(QStringLiteral("slicingMode")).toString();
        // Unlike codeOf, names match case-sensitively, and an unknown name leaves mode at its
        // default.
        for (const TypeName &entry : slicingModes) {
            if (mode == QLatin1String(entry.name))
                info.mode = entry.code;
        }
    }
    return info;
}

} // namespace Nimbra
