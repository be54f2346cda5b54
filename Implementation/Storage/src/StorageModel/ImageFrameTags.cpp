/*
 * Reads display facts from a frame's tags: the video codec from SOP class and transfer syntax, a
 * photometric interpretation code, frame timing in milliseconds and calibrated ultrasound regions.
 * Each reader falls back to a fixed default when a tag is missing or malformed instead of failing.
 * The helpers in the anonymous namespace turn sequence item values and AT values into plain
 * numbers, with sentinels for absent data, which ultrasoundRegions uses to drop incomplete
 * regions.
 */
#include "StorageModel/ImageFrameTags.h"

#include "Dicom/DicomTagsHierarchy/FrameTagView.h"

#include <QHash>

#include <limits>

namespace Nimbra::Storage {

namespace {

using Tessal::Dicom::TagKey;

const TagKey photometricKey(0x0028, 0x0004);
const TagKey frameIncrementPointerKey(0x0028, 0x0009);
const TagKey frameTimeKey(0x0018, 0x1063);
const TagKey frameTimeVectorKey(0x0018, 0x1065);
const TagKey recommendedFrameRateKey(0x0008, 0x2144);
const TagKey cineRateKey(0x0018, 0x0040);
const TagKey ultrasoundRegionsKey(0x0018, 0x6011);

// An AT value as the tag readers hand it over: a key, or its combined number.
bool tagKeyValue(const QVariant &value, TagKey *key)
{
    // Tag readers may give the key type itself or one number with the group in the high 16 bits
    // and the element in the low 16; 0x00181063 splits into group 0x0018 and element 0x1063.
    if (value.userType() == TagKey::metaTypeId()) {
        *key = value.value<TagKey>();
        return true;
    }
    bool ok = false;
    const uint combined = value.toUInt(&ok);
    if (!ok)
        return false;
    *key = TagKey(quint16(combined >> 16), quint16(combined & 0xFFFF));
    return true;
}

quint32 unsignedItemValue(const Tessal::Dicom::TagSequence &sequence, int item, const TagKey &key)
{
    QVariant value;
    bool ok = false;
    const qulonglong number = sequence.itemValue(item, key, value) ? value.toULongLong(&ok) : 0;
    // Missing, non-numeric and out-of-range values all become quint32 max, which ultrasoundRegions
    // treats as missing; a real coordinate of that value cannot be told apart from absence.
    return ok && number <= std::numeric_limits<quint32>::max() ? quint32(number)
                                                               : std::numeric_limits<quint32>::max();
}

double doubleItemValue(const Tessal::Dicom::TagSequence &sequence, int item, const TagKey &key)
{
    QVariant value;
    // Missing values read as 0.0, which ultrasoundRegions rejects as a delta.
    return sequence.itemValue(item, key, value) ? value.toDouble() : 0.0;
}

quint16 unitItemValue(const Tessal::Dicom::TagSequence &sequence, int item, const TagKey &key)
{
    QVariant value;
    bool ok = false;
    const uint code = sequence.itemValue(item, key, value) ? value.toUInt(&ok) : 0;
    // Failures and codes above 0xFFFF give 0, which physicalUnitsName maps to an empty name, so
    // the region is skipped.
    return ok && code <= 0xFFFF ? quint16(code) : 0;
}

} // namespace

VideoCodec videoCodecOf(const QString &sopClassUid, const QString &transferSyntaxUid)
{
    // Maps transfer syntax UIDs to codecs; any syntax not listed is not video.
    static const QHash<QString, VideoCodec> codecs = {
        {QStringLiteral("1.2.840.10008.1.2.4.100"), VideoCodec::Mpeg2},
        {QStringLiteral("1.2.840.10008.1.2.4.101"), VideoCodec::Mpeg2},
        {QStringLiteral("1.2.840.10008.1.2.4.102"), VideoCodec::H264},
        {QStringLiteral("1.2.840.10008.1.2.4.103"), VideoCodec::H264},
        {QStringLiteral("1.2.840.10008.1.2.4.104"), VideoCodec::H264},
        {QStringLiteral("1.2.840.10008.1.2.4.105"), VideoCodec::H264},
        {QStringLiteral("1.2.840.10008.1.2.4.106"), VideoCodec::H264},
        {QStringLiteral("1.2.840.10008.1.2.4.107"), VideoCodec::Hevc},
        {QStringLiteral("1.2.840.10008.1.2.4.108"), VideoCodec::Hevc},
    };
    static const QStringList videoClasses = {
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2.1")};
    // The SOP class is checked first, so a listed transfer syntax alone never makes an object a
    // video.
    if (!videoClasses.contains(sopClassUid))
        return VideoCodec::None;
    return codecs.value(transferSyntaxUid, VideoCodec::None);
}

QString physicalUnitsName(quint16 code)
{
    static const char *const names[] = {"",      "percent", "db",   "cm",      "sec",  "hertz",  "db/sec",
                                        "cm/sec", "cm2",     "cm2/sec", "cm3", "cm3/sec", "degrees"};
    // Codes index the table directly; code 0 and any code past its end give an empty string. For
    // example, 3 gives "cm" and 13 gives an empty string.
    return code < sizeof(names) / sizeof(names[0]) ? QLatin1String(names[code]) : QString();
}

int photometricCode(const Tessal::Dicom::FrameTagView &frame)
{
    static const char *const terms[] = {"monochrome1",     "monochrome2",     "palette color", "rgb",
                                        "ybr_full",        "ybr_full_422",    "ybr_partial_422",
                                        "ybr_partial_420", "ybr_ict",         "ybr_rct",       "hsv",
                                        "argb"};
    QVariant value;
    // A missing value, or one that cannot be read as text, gives PhotometricUnknown.
    if (!frame.value(photometricKey, value) || !value.canConvert<QString>())
        return PhotometricUnknown;
    // Matching ignores case and surrounding spaces.
    const QString term = value.toString().trimmed().toLower();
    for (int i = 0; i < int(sizeof(terms) / sizeof(terms[0])); ++i) {
        if (term == QLatin1String(terms[i]))
            return i + 1;
    }
    // Any text not in the table, an empty one included, gets PhotometricCmyk.
    return PhotometricCmyk;
}

float frameTime(const Tessal::Dicom::FrameTagView &frame)
{
    QVariant pointer;
    TagKey key;
    // The pointer names the tag that holds the timing; without a readable pointer there is no
    // frame time.
    if (!frame.value(frameIncrementPointerKey, pointer) || !tagKeyValue(pointer, &key))
        return -1.0f;
    QVariant value;
    if (!frame.value(key, value))
        return -1.0f;
    float time = -1.0f;
    // Only the two frame time tags are understood; a pointer to any other tag leaves the time at
    // -1.
    if (key == frameTimeKey) {
        time = value.toFloat();
    } else if (key == frameTimeVectorKey) {
        // The vector holds one backslash-separated value per frame, indexed by this frame's
        // number; a frame outside the list has no time.
        const QStringList items = value.toString().split(QLatin1Char('\\'));
        if (frame.frame() < 0 || frame.frame() >= items.size())
            return -1.0f;
        time = items.at(frame.frame()).trimmed().toFloat();
    }
    // Negative times read as -1, the same as no time.
    return time < 0 ? -1.0f : time;
}

float recommendedFrameTime(const Tessal::Dicom::FrameTagView &frame)
{
    QVariant rate;
    // The recommended rate is preferred; the cine rate is read only when it is absent.
    if (!frame.value(recommendedFrameRateKey, rate) && !frame.value(cineRateKey, rate))
        return -1.0f;
    // Rates below 1 as an integer give no time, so 0.5 is refused, while 25 gives 1000 / 25 = 40
    // ms.
    if (rate.toInt() < 1)
        return -1.0f;
    return 1000.0f / rate.toFloat();
}

QList<UsRegion> ultrasoundRegions(const Tessal::Dicom::FrameTagView &frame)
{
    QList<UsRegion> regions;
    QVariant value;
    // Any value that is not a sequence yields no regions.
    if (!frame.value(ultrasoundRegionsKey, value) || value.userType() != Tessal::Dicom::TagSequence::metaTypeId())
        return regions;
    const auto sequence = value.value<Tessal::Dicom::TagSequence>();
    constexpr quint32 missing = std::numeric_limits<quint32>::max();
    for (int item = 0; item < sequence.itemCount(); ++item) {
        UsRegion region;
        region.xAxis.units = physicalUnitsName(unitItemValue(sequence, item, TagKey(0x0018, 0x6024)));
        region.yAxis.units = physicalUnitsName(unitItemValue(sequence, item, TagKey(0x0018, 0x6026)));
        // Both axes need known units; a region lacking either is dropped.
        if (region.xAxis.units.isEmpty() || region.yAxis.units.isEmpty())
            continue;
        region.xAxis.delta = doubleItemValue(sequence, item, TagKey(0x0018, 0x602C));
        region.yAxis.delta = doubleItemValue(sequence, item, TagKey(0x0018, 0x602E));
        if (region.xAxis.delta == 0.0 || region.yAxis.delta == 0.0)
            continue;
        const quint32 x0 = unsignedItemValue(sequence, item, TagKey(0x0018, 0x6018));
        const quint32 y0 = unsignedItemValue(sequence, item, TagKey(0x0018, 0x601A));
        const quint32 x1 = unsignedItemValue(sequence, item, TagKey(0x0018, 0x601C));
        const quint32 y1 = unsignedItemValue(sequence, item, TagKey(0x0018, 0x601E));
        // The area needs all four corners and a positive width and height; x0 10 with x1 10 is
        // dropped, while x0 10 with x1 110 gives a width of 100.
        if (x0 == missing || y0 == missing || x1 == missing || y1 == missing || x1 <= x0 || y1 <= y0)
            continue;
        region.area = QRectF(x0, y0, x1 - x0, y1 - y0);
        regions.append(region);
    }
    return regions;
}

} // namespace Nimbra::Storage
