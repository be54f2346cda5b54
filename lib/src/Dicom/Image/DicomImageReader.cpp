/*
 * Turns DICOM image tags into rendering inputs: stored-bit normalization of pixel buffers, window
 * presets, overlay plane geometry, and palette and VOI lookup tables converted to RenderTable
 * charts. The public methods validate descriptors and sizes and log errors, returning an empty
 * RenderTable on failure. The typed builders then compress the lookup data into chart points.
 * Palette and VOI tables go through the colorTableFromLut8/16 and greyTableFromLut8/16 entry
 * points, which check lengths before the templates read raw entries.
 */
#include "Dicom/Image/DicomImageReader.h"

#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Tags/TagSequence.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

// Processes at most rows×columns samples and never past byteCount. memcpy reads and writes each
// sample, so the buffer needs no alignment.
template <typename Sample>
void normalizeSamples(const ImagePixelFormat &format, unsigned char *bytes, int64_t byteCount)
{
    const int64_t wanted = int64_t(format.rows) * int64_t(format.columns);
    const int64_t count = std::min<int64_t>(wanted, byteCount / int64_t(sizeof(Sample)));
    constexpr unsigned width = sizeof(Sample) * 8;
    // Signed data is sign-extended from highBit. For 16-bit samples with highBit 11, mask is
    // 0xF800 and signBit 0x0800. 0x0FFF has the sign bit and becomes 0xFFFF (−1), and 0xF123 lacks
    // it and becomes 0x0123.
    if (format.pixelRepresentation != 0) {
        // The modulo keeps the shift below 32 bits. A high bit at or beyond the sample width
        // leaves the buffer unchanged.
        const unsigned high = unsigned(format.highBit) % 32;
        if (high >= width)
            return;
        const Sample mask = Sample(0xFFFFFFFFu << high);
        const Sample signBit = Sample(1u << high);
        for (int64_t i = 0; i < count; ++i) {
            Sample value;
            std::memcpy(&value, bytes + i * sizeof(Sample), sizeof(Sample));
            value = (value & signBit) ? Sample(value | mask) : Sample(value & ~mask);
            std::memcpy(bytes + i * sizeof(Sample), &value, sizeof(Sample));
        }
    } else {
        // Unsigned data keeps only the low bitsStored bits. With 12 stored bits, keep is 0x0FFF.
        const unsigned stored = unsigned(format.bitsStored) % 32;
        if (stored >= width)
            return;
        const Sample keep = Sample(~(0xFFFFFFFFu << stored));
        for (int64_t i = 0; i < count; ++i) {
            Sample value;
            std::memcpy(&value, bytes + i * sizeof(Sample), sizeof(Sample));
            value &= keep;
            std::memcpy(bytes + i * sizeof(Sample), &value, sizeof(Sample));
        }
    }
}


const TagKey windowCenterTag(0x0028, 0x1050);
const TagKey windowWidthTag(0x0028, 0x1051);
const TagKey photometricTag(0x0028, 0x0004);
const TagKey bitsStoredTag(0x0028, 0x0101);
const TagKey voiLutSequenceTag(0x0028, 0x3010);
const TagKey lutDescriptorTag(0x0028, 0x3002);
const TagKey lutDataTag(0x0028, 0x3006);
const TagKey paletteDescriptorTags[] = {{0x0028, 0x1101}, {0x0028, 0x1102}, {0x0028, 0x1103}};
const TagKey paletteDataTags[] = {{0x0028, 0x1201}, {0x0028, 0x1202}, {0x0028, 0x1203}};

// Trims the compiler-supplied path so that it starts at "lib/src/" when that marker appears after
// the start.
void logDebug(const char *source, int line, const QString &message)
{
    QString path = QString::fromUtf8(source);
    const int root = path.lastIndexOf(QLatin1String("lib/src/"));
    if (root > 0)
        path = path.mid(root);
    Tessal::Log::debug(QStringLiteral("%1:%2 %3").arg(path).arg(line).arg(message));
}

bool textOf(const TagLookupResult &result, QString &text)
{
    if (!result.found || result.value.isNull() || !result.value.canConvert<QString>())
        return false;
    text = result.value.toString();
    return true;
}

// A failed toInt yields 0 rather than the default. Unlike the metadata reader's version, there is
// no fast path for Int values.
int integerOf(const TagLookupResult &result, int defaultValue)
{
    if (!result.found || result.value.isNull() || !result.value.canConvert<int>())
        return defaultValue;
    bool ok = false;
    const int value = result.value.toInt(&ok);
    return ok ? value : 0;
}

// Multi-valued numbers arrive as lists; anything else gives an empty list.
QVector<int> integerListOf(const QVariant &value)
{
    QVector<int> numbers;
    if (value.type() != QVariant::List)
        return numbers;
    for (const QVariant &element : value.toList()) {
        bool ok = false;
        const int number = element.toInt(&ok);
        numbers.append(ok ? number : 0);
    }
    return numbers;
}

QVector<uint16_t> uint16ListOf(const QVariant &value)
{
    QVector<uint16_t> numbers;
    if (value.type() != QVariant::List)
        return numbers;
    for (const QVariant &element : value.toList()) {
        bool ok = false;
        const uint number = element.toUInt(&ok);
        // Values are truncated to 16 bits, so 65537 becomes 1.
        numbers.append(ok ? uint16_t(number) : uint16_t(0));
    }
    return numbers;
}

bool byteArrayOf(const QVariant &value, QByteArray &bytes)
{
    if (value.isNull() || value.type() != QVariant::ByteArray)
        return false;
    bytes = value.toByteArray();
    return true;
}

// An empty string splits into one empty part, which fails to parse, so the result is an empty
// list.
QList<float> floatList(const QString &text)
{
    QList<float> numbers;
    for (const QString &part : text.split(QLatin1Char('\\'))) {
        bool ok = false;
        const float value = part.toFloat(&ok);
        if (!ok)
            return {};
        numbers.append(value);
    }
    return numbers;
}

// Both tags must be present. Centers and widths are paired by index up to the shorter list:
// centers "40\\400" with width "80" give one window (40,80) and a log entry.
template <typename Source>
QVector<Window> windowsOf(const Source &source, int frame)
{
    QString centerText;
    QString widthText;
    if (!textOf(source.findForFrame(windowCenterTag, frame), centerText)
        || !textOf(source.findForFrame(windowWidthTag, frame), widthText))
        return {};
    const QList<float> centers = floatList(centerText);
    const QList<float> widths = floatList(widthText);
    if (centers.size() != widths.size())
        logDebug(__FILE__, __LINE__,
                 QStringLiteral("different multiplicity for WindowCenter/WindowWidth: (%1/%2) \"%3\"/\"%4\"")
                     .arg(centers.size())
                     .arg(widths.size())
                     .arg(centerText, widthText));
    QVector<Window> windows;
    for (int i = 0; i < std::min(centers.size(), widths.size()); ++i)
        windows.append(Window(centers[i], widths[i], 0));
    return windows;
}

template <typename Source>
OverlayPlaneInfo overlayPlaneInfoOf(const Source &source, int overlayIndex)
{
    OverlayPlaneInfo info;
    // Overlays live in the even groups 6000-601E; odd groups are private.
    if (overlayIndex < 0 || overlayIndex > 0x1E || (overlayIndex & 1))
        return info;
    // overlayIndex 2 selects group 0x6002. Frame count and frame origin default to 1, and rows and
    // columns default to 0.
    const quint16 group = quint16(0x6000 + overlayIndex);
    info.numberOfFrames = integerOf(source.find(TagKey(group, 0x0015)), 1);
    info.imageFrameOrigin = integerOf(source.find(TagKey(group, 0x0051)), 1);
    info.rows = integerOf(source.find(TagKey(group, 0x0010)), 0);
    info.columns = integerOf(source.find(TagKey(group, 0x0011)), 0);
    const TagLookupResult origin = source.find(TagKey(group, 0x0050));
    if (origin.found) {
        const QVector<int> values = integerListOf(origin.value);
        // The origin is taken only when exactly two values, row then column, are present.
        if (values.size() == 2) {
            info.originRow = values[0];
            info.originColumn = values[1];
        }
    }
    return info;
}

// Chart values are stored with three decimal places.
FixedDecimal decimal(double value)
{
    return FixedDecimal(value, 3);
}

// std::lround rounds halves away from zero, so 127.5 gives 128.
int roundedLevel(double value)
{
    return int(std::lround(value));
}

// A built-in table of one chart holding the reduced points.
RenderTable tableOf(const QString &name, RenderTable::Type type, const RenderTable::Points &points)
{
    RenderTable table;
    table.setName(name);
    table.setType(type);
    table.setOrigin(RenderTable::Origin::Builtin);
    table.setNull(false);
    table.addChart({RenderTable::mainChartName(), points});
    return table;
}

// Entries are scaled to 0..255 and consecutive equal colours are collapsed. For colours A,A,A,B at
// values v0..v3, the points are (v0,A), (v2,A) and (v3,B). The run's last entry is emitted just
// before the change, so interpolation between points keeps the flat step.
template <typename Entry>
RenderTable colorTable(const QString &name, const Entry *red, const Entry *green, const Entry *blue,
                            int entryCount, int firstMapped, int maximum)
{
    RenderTable::Points points;
    // A non-positive maximum makes every colour 0 instead of dividing by zero.
    const double scale = maximum > 0 ? 255.0 / maximum : 0.0;
    int previous[3] = {-1, -1, -1};
    int runLength = 0;
    for (int i = 0; i < entryCount; ++i) {
        const int colour[3] = {roundedLevel(red[i] * scale), roundedLevel(green[i] * scale),
                               roundedLevel(blue[i] * scale)};
        const int64_t value = int64_t(firstMapped) + i;
        if (i > 0 && std::equal(colour, colour + 3, previous)) {
            ++runLength;
            continue;
        }
        auto point = [&](int64_t density, const int *rgb) {
            RenderTable::ChartPoint p;
            p.density = decimal(double(density));
            p.r = decimal(rgb[0]);
            p.g = decimal(rgb[1]);
            p.b = decimal(rgb[2]);
            points.append(p);
        };
        // A run of length 1 needs no closing point, because the previous point already marks it.
        if (runLength > 1)
            point(value - 1, previous);
        point(value, colour);
        std::copy(colour, colour + 3, previous);
        runLength = 1;
    }
    return tableOf(name, RenderTable::Type::Absolute, points);
}

// Each point is white with the level carried in opacity, flipped for inverted data. Runs are
// detected on the 0..255 level, but the emitted points keep the exact fraction of the entry.
template <typename Entry>
RenderTable greyTable(const QString &name, const Entry *data, int entryCount, int firstMapped, int maximum,
                           bool inverted, const Window &window)
{
    // A valid window switches density to a percentage of the window. With center 40 and width 80,
    // lower is 0 and entry value 20 maps to 25.
    const bool relative = window.isValid();
    RenderTable::Points points;
    // A maximum of 0 leaves every level at 0 instead of dividing by zero.
    const double scale = maximum > 0 ? 1.0 / maximum : 0.0;
    const double lower = window.center() - window.width() / 2;
    auto point = [&](int64_t position, double fraction) {
        RenderTable::ChartPoint p;
        p.r = p.g = p.b = decimal(255);
        p.opacity = decimal(inverted ? 1.0 - fraction : fraction);
        p.density = decimal(relative ? (double(position) - lower) * 100.0 / window.width() : double(position));
        points.append(p);
    };
    int previousLevel = -1;
    int runLength = 0;
    for (int i = 0; i < entryCount; ++i) {
        const double fraction = data[i] * scale;
        const int level = roundedLevel(fraction * 255.0);
        const int64_t value = int64_t(firstMapped) + i;
        if (i > 0 && level == previousLevel) {
            ++runLength;
            continue;
        }
        if (runLength > 1)
            point(value - 1, data[i - 1] * scale);
        point(value, fraction);
        previousLevel = level;
        runLength = 1;
    }
    return tableOf(name, relative ? RenderTable::Type::WindowLevel : RenderTable::Type::Absolute, points);
}

// Takes bytes/2 entries in host byte order. An odd trailing byte is dropped.
QVector<uint16_t> uint16Entries(const QByteArray &bytes)
{
    QVector<uint16_t> entries(bytes.size() / 2);
    std::memcpy(entries.data(), bytes.constData(), size_t(entries.size()) * 2);
    return entries;
}

} // namespace

DicomImageReader::~DicomImageReader() = default;

// Works only on single-sample images whose stored bits are fewer than allocated. Allocations other
// than 8, 16 or 32 bits are left untouched.
void DicomImageReader::normalizeStoredBits(const ImagePixelFormat &format, void *buffer, int64_t byteCount)
{
    if (!buffer || byteCount <= 0 || format.samplesPerPixel != 1 || format.bitsStored >= format.bitsAllocated
        || format.rows <= 0 || format.columns <= 0)
        return;
    auto *bytes = static_cast<unsigned char *>(buffer);
    switch (format.bitsAllocated) {
    case 8:
        normalizeSamples<uint8_t>(format, bytes, byteCount);
        break;
    case 16:
        normalizeSamples<uint16_t>(format, bytes, byteCount);
        break;
    case 32:
        normalizeSamples<uint32_t>(format, bytes, byteCount);
        break;
    default:
        break;
    }
}


QVector<Window> DicomImageReader::readWindows(const DicomTagReader &source, int frame)
{
    return windowsOf(source, frame);
}

QVector<Window> DicomImageReader::readWindows(const TagsHierarchy &source, int frame)
{
    return windowsOf(source, frame);
}

OverlayPlaneInfo DicomImageReader::readOverlayPlaneInfo(const DicomTagReader &source, int overlayIndex)
{
    return overlayPlaneInfoOf(source, overlayIndex);
}

OverlayPlaneInfo DicomImageReader::readOverlayPlaneInfo(const TagsHierarchy &source, int overlayIndex)
{
    return overlayPlaneInfoOf(source, overlayIndex);
}

bool DicomImageReader::isPaletteColor(const FrameTagView &view)
{
    QString text;
    return textOf(view.find(photometricTag), text) && text == QLatin1String("PALETTE COLOR");
}

// The red, green and blue descriptors must each hold three values and be identical. A first value
// of 0 means 65536 entries.
RenderTable DicomImageReader::paletteColorTable(const FrameTagView &view, const QString &name)
{
    QVector<int> descriptors[3];
    for (int i = 0; i < 3; ++i) {
        descriptors[i] = integerListOf(view.find(paletteDescriptorTags[i]).value);
        if (descriptors[i].size() != 3) {
            logError(__FILE__, __LINE__, QStringLiteral("missing or invalid PaletteColorLookupTableDescriptor"));
            return RenderTable();
        }
    }
    if (descriptors[0] != descriptors[1] || descriptors[0] != descriptors[2]) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("(Red/Green/Blue)PaletteColorLookupTableDescriptor tags are not equal"));
        return RenderTable();
    }
    const int entryCount = descriptors[0][0] == 0 ? 65536 : descriptors[0][0];
    const int firstMapped = descriptors[0][1];
    const int bitsPerEntry = descriptors[0][2];
    QByteArray data[3];
    for (int i = 0; i < 3; ++i) {
        const TagLookupResult result = view.find(paletteDataTags[i]);
        if (!result.found || !byteArrayOf(result.value, data[i])) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("(Red/Green/Blue)PaletteColorLookupTableData tag not found. Tag is conditionally "
                                    "required"));
            return RenderTable();
        }
    }
    // An 8-bit entry size selects byte tables with maximum 255. Any other size is read as 16-bit
    // with maximum 65535.
    if (bitsPerEntry == 8)
        return colorTableFromLut8(name, data[0], data[1], data[2], entryCount, firstMapped, 255);
    return colorTableFromLut16(name, data[0], data[1], data[2], entryCount, firstMapped, 65535);
}

// Returns 0 when the sequence is absent or not a TagSequence.
int DicomImageReader::voiLutCount(const FrameTagView &view)
{
    const TagLookupResult result = view.find(voiLutSequenceTag);
    if (!result.found || !result.value.canConvert<TagSequence>())
        return 0;
    return result.value.value<TagSequence>().itemCount();
}

// Reads the indexed item's descriptor and data, checks the data length against the descriptor,
// then builds a grey table. The window makes the densities window-relative, and MONOCHROME1
// inverts the opacity.
RenderTable DicomImageReader::voiLutTable(const FrameTagView &view, int index, const Window &window,
                                               const QString &name)
{
    const TagLookupResult result = view.find(voiLutSequenceTag);
    if (!result.found || result.value.isNull() || result.value.userType() != qMetaTypeId<TagSequence>()) {
        logError(__FILE__, __LINE__, QStringLiteral("VOILUTSequence tag missing"));
        return RenderTable();
    }
    const TagSequence sequence = result.value.value<TagSequence>();
    if (index < 0 || index >= sequence.itemCount()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("invalid VOI Lut index: %1/%2").arg(index).arg(sequence.itemCount()));
        return RenderTable();
    }
    TagValue descriptorValue;
    if (!sequence.tryItemValue(index, lutDescriptorTag, descriptorValue)) {
        logError(__FILE__, __LINE__, QStringLiteral("LUTDescriptor tag missing"));
        return RenderTable();
    }
    const QVector<int> descriptor = integerListOf(descriptorValue.value);
    if (descriptor.size() != 3) {
        logError(__FILE__, __LINE__, QStringLiteral("invalid LUTDescriptor"));
        return RenderTable();
    }
    const int entryCount = descriptor[0] == 0 ? 65536 : descriptor[0];
    const int firstMapped = descriptor[1];
    const int bitsPerEntry = descriptor[2];
    // Rounds bits up to whole bytes: 8 bits gives 1, while 12 and 16 bits give 2. 24 bits gives 3,
    // which is rejected at the end.
    const int bytesPerEntry = (bitsPerEntry - 1) / 8 + 1;

    TagValue data;
    if (!sequence.tryItemValue(index, lutDataTag, data)) {
        logError(__FILE__, __LINE__, QStringLiteral("LUTData tag not found"));
        return RenderTable();
    }
    QByteArray bytes;
    QVector<uint16_t> values;
    // OW data must be exactly entryCount×bytesPerEntry bytes. US data must hold one value per
    // entry, and a single non-list value counts as one entry.
    if (data.vr == OW) {
        if (!byteArrayOf(data.value, bytes) || int64_t(bytes.size()) != int64_t(entryCount) * bytesPerEntry) {
            logError(__FILE__, __LINE__, QStringLiteral("invalid LUTData size"));
            return RenderTable();
        }
    } else if (data.vr == US) {
        values = uint16ListOf(data.value);
        if (values.isEmpty() && data.value.canConvert<uint>())
            values.append(uint16_t(data.value.toUInt()));
        if (values.size() != entryCount) {
            logError(__FILE__, __LINE__, QStringLiteral("invalid LUTData size"));
            return RenderTable();
        }
    } else {
        logError(__FILE__, __LINE__, QStringLiteral("invalid LUTData tag VR"));
        return RenderTable();
    }

    QString photometric;
    textOf(view.find(photometricTag), photometric);
    // A missing photometric tag leaves the text empty, so the table is not inverted.
    const bool inverted = photometric == QLatin1String("MONOCHROME1");

    if (bytesPerEntry == 1) {
        if (data.vr == OW)
            return greyTableFromLut8(name, bytes, entryCount, firstMapped, 255, inverted, window);
        // 1-byte entries stored as US still go through the 16-bit path, with maximum 255.
        return greyTableFromLut16(name, values, entryCount, firstMapped, 255, inverted, window);
    }
    if (bytesPerEntry == 2) {
        // The maximum is capped by BitsStored when present and clamped to 0..16 bits. A 16-bit LUT
        // with BitsStored 12 gives maximum 4095.
        int bits = bitsPerEntry;
        const TagLookupResult stored = view.find(bitsStoredTag);
        if (stored.found && !stored.value.isNull() && stored.value.canConvert<int>())
            bits = std::min(bitsPerEntry, stored.value.toInt());
        bits = std::max(0, std::min(bits, 16));
        const int maximum = int((1u << bits) - 1);
        if (data.vr == OW)
            values = uint16Entries(bytes);
        return greyTableFromLut16(name, values, entryCount, firstMapped, maximum, inverted, window);
    }
    logError(__FILE__, __LINE__, QStringLiteral("invalid LUTData item size"));
    return RenderTable();
}

RenderTable DicomImageReader::colorTableFromLut8(const QString &name, const QByteArray &red,
                                                      const QByteArray &green, const QByteArray &blue,
                                                      int entryCount, int firstMapped, int maximum)
{
    // All three channels must be the same length. The data may be longer than entryCount, and the
    // extra bytes are ignored.
    if (red.size() != green.size() || red.size() != blue.size()) {
        logError(__FILE__, __LINE__, QStringLiteral("Lookup tables have different size"));
        return RenderTable();
    }
    if (entryCount < 0 || red.size() < entryCount) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("lookup table data too short: %1 bytes for %2 entries").arg(red.size()).arg(entryCount));
        return RenderTable();
    }
    return colorTable(name, reinterpret_cast<const uint8_t *>(red.constData()),
                      reinterpret_cast<const uint8_t *>(green.constData()),
                      reinterpret_cast<const uint8_t *>(blue.constData()), entryCount, firstMapped, maximum);
}

RenderTable DicomImageReader::colorTableFromLut16(const QString &name, const QByteArray &red,
                                                       const QByteArray &green, const QByteArray &blue,
                                                       int entryCount, int firstMapped, int maximum)
{
    if (red.size() != green.size() || red.size() != blue.size()) {
        logError(__FILE__, __LINE__, QStringLiteral("Lookup tables have different size"));
        return RenderTable();
    }
    // The 64-bit product avoids int overflow for large entry counts.
    if (entryCount < 0 || int64_t(red.size()) < int64_t(entryCount) * 2) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("lookup table data too short: %1 bytes for %2 entries").arg(red.size()).arg(entryCount));
        return RenderTable();
    }
    const QVector<uint16_t> r = uint16Entries(red);
    const QVector<uint16_t> g = uint16Entries(green);
    const QVector<uint16_t> b = uint16Entries(blue);
    return colorTable(name, r.constData(), g.constData(), b.constData(), entryCount, firstMapped, maximum);
}

RenderTable DicomImageReader::greyTableFromLut8(const QString &name, const QByteArray &data, int entryCount,
                                                     int firstMapped, int maximum, bool inverted,
                                                     const Window &window)
{
    if (entryCount < 0 || data.size() < entryCount) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("lookup table data too short: %1 bytes for %2 entries").arg(data.size()).arg(entryCount));
        return RenderTable();
    }
    return greyTable(name, reinterpret_cast<const uint8_t *>(data.constData()), entryCount, firstMapped, maximum,
                     inverted, window);
}

RenderTable DicomImageReader::greyTableFromLut16(const QString &name, const QVector<uint16_t> &data,
                                                      int entryCount, int firstMapped, int maximum, bool inverted,
                                                      const Window &window)
{
    // The length here counts 16-bit entries, not bytes.
    if (entryCount < 0 || data.size() < entryCount) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("lookup table data too short: %1 entries instead of %2").arg(data.size()).arg(entryCount));
        return RenderTable();
    }
    return greyTable(name, data.constData(), entryCount, firstMapped, maximum, inverted, window);
}

} // namespace Dicom
} // namespace Tessal
