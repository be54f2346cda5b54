/*
 * Converts per-frame display data to and from its compact JSON, and maps photometric codes to
 * short names by their index into one name table. toJson writes only fields that hold a value, so
 * defaults leave their keys out: times of -1, an unknown photometric, empty lists and an inverted
 * value range. fromJson reads each key back, with the same defaults when the key is missing or of
 * another type. The ultrasound region and render table list helpers serve both directions.
 */
#include "Json/ImageDisplayMetaData.h"

#include "Json/MetadataCodecs.h"
#include "Json/ValueCodecs.h"

namespace Nimbra {

namespace {

// Indexed by Photometric code, so the order must match the enum: 0 is "unknown", 4 is "rgb" and 13
// is "cmyk".
const char *const photometricNames[] = {"unknown", "mono1",  "mono2",  "pc",     "rgb",  "ybr",  "ybr422",
                                        "ybrp422", "ybrp420", "ybrict", "ybrrct", "hsv", "argb", "cmyk"};
constexpr int photometricCount = int(sizeof(photometricNames) / sizeof(photometricNames[0]));

const QString uidKey = QStringLiteral("uid");
const QString windowsKey = QStringLiteral("windows");
const QString valueRangeKey = QStringLiteral("value_range");
const QString frameTimeKey = QStringLiteral("frame_time");
const QString recommendedFrameTimeKey = QStringLiteral("recommended_frame_time");
const QString pixfmtKey = QStringLiteral("pixfmt");
const QString pclutKey = QStringLiteral("pclut");
const QString usRegionsKey = QStringLiteral("us_regions");
const QString voilutKey = QStringLiteral("voilut");

// A missing or non-numeric value gives the fallback; for example, an absent "frame_time" reads as
// -1.
double numberOr(const QJsonObject &object, const QString &key, double fallback)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

} // namespace

QJsonObject UsRegionAxis::toJson() const
{
    return QJsonObject{{QStringLiteral("units"), units}, {QStringLiteral("delta"), delta}};
}

UsRegionAxis UsRegionAxis::fromJson(const QJsonObject &object)
{
    // A missing or non-numeric delta reads as 0, and missing units read as an empty string.
    return UsRegionAxis{object.value(QStringLiteral("units")).toString(), numberOr(object, QStringLiteral("delta"), 0.0)};
}

QJsonObject UsRegion::toJson() const
{
    return QJsonObject{{QStringLiteral("area"), rectFToJson(area)},
                       {QStringLiteral("x_axis"), xAxis.toJson()},
                       {QStringLiteral("y_axis"), yAxis.toJson()}};
}

UsRegion UsRegion::fromJson(const QJsonObject &object)
{
    return UsRegion{rectFFromJson(object.value(QStringLiteral("area")).toObject()),
                    UsRegionAxis::fromJson(object.value(QStringLiteral("x_axis")).toObject()),
                    UsRegionAxis::fromJson(object.value(QStringLiteral("y_axis")).toObject())};
}

QString photometricName(int code)
{
    // Codes outside 0 to 13 give an empty string; code 4 gives "rgb".
    return code >= 0 && code < photometricCount ? QLatin1String(photometricNames[code]) : QString();
}

int photometricFromName(const QString &name)
{
    // Only codes 1 to 12 are compared, so any other name, "unknown" and "cmyk" included, falls
    // through to the CMYK code.
    for (int code = PhotometricMonochrome1; code < PhotometricCmyk; ++code) {
        if (name == QLatin1String(photometricNames[code]))
            return code;
    }
    return PhotometricCmyk;
}

QJsonObject ImageDisplayMetaData::toJson(bool withUid, bool withMetaData) const
{
    QJsonObject object;
    if (withMetaData) {
        // Windows and the value range are added only to the object that imageMetadataToJson
        // returns for valid metadata.
        if (imageMetaData.isValid()) {
            object = imageMetadataToJson(imageMetaData);
            if (!windows.isEmpty()) {
                QJsonArray list;
                for (const Tessal::Window &window : windows)
                    list.append(windowToJson(window));
                object.insert(windowsKey, list);
            }
            // The defaults 1 and 0 form an inverted range that means none. Min 0 with max 4095 is
            // written, and so is a single-value range such as 7 to 7.
            if (valueRangeMaximum >= valueRangeMinimum)
                object.insert(valueRangeKey, QJsonObject{{QStringLiteral("min"), valueRangeMinimum},
                                                         {QStringLiteral("max"), valueRangeMaximum}});
        }
        // Times are stored as doubles, and a negative time is left out.
        if (frameTime >= 0)
            object.insert(frameTimeKey, double(frameTime));
        if (recommendedFrameTime >= 0)
            object.insert(recommendedFrameTimeKey, double(recommendedFrameTime));
        if (photometric != PhotometricUnknown)
            object.insert(pixfmtKey, photometricName(photometric));
        if (!paletteTable.isNull())
            object.insert(pclutKey, paletteTable.toJson());
        if (!usRegions.isEmpty())
            object.insert(usRegionsKey, usRegionsToJson(usRegions));
        if (!voiTables.isEmpty())
            object.insert(voilutKey, renderTablesToJson(voiTables));
    }
    // With withUid the key is always present: an invalid uid is written as an empty object, which
    // fromJson reads back as an invalid uid.
    if (withUid)
        object.insert(uidKey, imageUid.isValid() ? imageUid.toJson() : QJsonObject());
    return object;
}

ImageDisplayMetaData ImageDisplayMetaData::fromJson(const QJsonObject &object)
{
    ImageDisplayMetaData data;
    data.imageUid = DicomImageUid::fromJson(object.value(uidKey).toObject());
    data.imageMetaData = imageMetadataFromJson(object);
    // Missing times come back as -1, the absent marker that toJson skips.
    data.frameTime = float(numberOr(object, frameTimeKey, -1.0));
    data.recommendedFrameTime = float(numberOr(object, recommendedFrameTimeKey, -1.0));
    // Windows are read whether or not the image metadata is valid.
    const QJsonArray windows = object.value(windowsKey).toArray();
    for (const QJsonValue &window : windows)
        data.windows.append(windowFromJson(window.toObject()));
    const QJsonValue range = object.value(valueRangeKey);
    // A min or max missing inside the range object reads as 0.
    if (range.isObject()) {
        data.valueRangeMinimum = range.toObject().value(QStringLiteral("min")).toInt();
        data.valueRangeMaximum = range.toObject().value(QStringLiteral("max")).toInt();
    }
    if (object.value(usRegionsKey).isArray())
        data.usRegions = usRegionsFromJson(object.value(usRegionsKey).toArray());
    // Unknown names become CMYK through photometricFromName; a missing key keeps
    // PhotometricUnknown.
    if (object.value(pixfmtKey).isString())
        data.photometric = photometricFromName(object.value(pixfmtKey).toString());
    if (object.value(pclutKey).isObject())
        data.paletteTable = Tessal::RenderTable::fromJson(object.value(pclutKey).toObject());
    if (object.value(voilutKey).isArray())
        data.voiTables = renderTablesFromJson(object.value(voilutKey).toArray());
    return data;
}

QJsonArray usRegionsToJson(const QList<UsRegion> &regions)
{
    QJsonArray array;
    for (const UsRegion &region : regions)
        array.append(region.toJson());
    return array;
}

QList<UsRegion> usRegionsFromJson(const QJsonArray &array)
{
    QList<UsRegion> regions;
    for (const QJsonValue &value : array)
        regions.append(UsRegion::fromJson(value.toObject()));
    return regions;
}

QJsonArray renderTablesToJson(const QVector<Tessal::RenderTable> &tables)
{
    QJsonArray array;
    for (const Tessal::RenderTable &table : tables)
        array.append(table.toJson());
    return array;
}

QVector<Tessal::RenderTable> renderTablesFromJson(const QJsonArray &array)
{
    QVector<Tessal::RenderTable> tables;
    for (const QJsonValue &value : array)
        tables.append(Tessal::RenderTable::fromJson(value.toObject()));
    return tables;
}

} // namespace Nimbra
