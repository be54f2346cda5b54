/*
 * Reads a series' descriptive text fields from a tag hierarchy or a tag reader through one
 * template and writes them back as tag entries. Two sets can be compared field by field, either to
 * get the differing values or to check a new set through checkInfoFields, which has mismatches
 * logged.
 */
#include "Dicom/Model/SeriesInfo.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/InfoCheck.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey descriptionKey(0x0008, 0x103E);
const TagKey dateKey(0x0008, 0x0021);
const TagKey timeKey(0x0008, 0x0031);
const TagKey numberKey(0x0020, 0x0011);
const TagKey modalityKey(0x0008, 0x0060);
const TagKey bodyPartKey(0x0018, 0x0015);

// Equal values give empty text and differing ones give the other side's value, so difference keeps
// only what changed.
QString differing(const QString &mine, const QString &other)
{
    return mine == other ? QString(QLatin1String("")) : other;
}

template <typename Source>
SeriesInfo readInfo(const Source &source)
{
    SeriesInfo info;
    info.description = infoText(source, descriptionKey);
    info.date = infoText(source, dateKey);
    info.time = infoText(source, timeKey);
    info.number = infoText(source, numberKey);
    info.modality = infoText(source, modalityKey);
    info.bodyPart = infoText(source, bodyPartKey);
    return info;
}

} // namespace

SeriesInfo SeriesInfo::read(const TagsHierarchy &tags)
{
    return readInfo(tags);
}

SeriesInfo SeriesInfo::read(const DicomTagReader &reader)
{
    return readInfo(reader);
}

TagList SeriesInfo::toTagEntries() const
{
    // Modality and number are always written. The other fields are written only when not null, so
    // fields a default SeriesInfo never had set are left out.
    TagList entries{textEntry(modalityKey, modality), textEntry(numberKey, number)};
    if (!description.isNull())
        entries.append(textEntry(descriptionKey, description));
    if (!bodyPart.isNull())
        entries.append(textEntry(bodyPartKey, bodyPart));
    if (!date.isNull())
        entries.append(textEntry(dateKey, date));
    if (!time.isNull())
        entries.append(textEntry(timeKey, time));
    return entries;
}

SeriesInfo SeriesInfo::difference(const SeriesInfo &other) const
{
    SeriesInfo result;
    result.description = differing(description, other.description);
    result.date = differing(date, other.date);
    result.time = differing(time, other.time);
    result.number = differing(number, other.number);
    result.modality = differing(modality, other.modality);
    result.bodyPart = differing(bodyPart, other.bodyPart);
    return result;
}

bool SeriesInfo::check(const SeriesInfo &newInfo, const ObjectTags &tags) const
{
    // The number is copied so the logging callback can capture it by reference together with tags.
    const QString storedNumber = number;
    return checkInfoFields({{description, newInfo.description, descriptionKey, "description"},
                            {modality, newInfo.modality, modalityKey, "modality"},
                            {number, newInfo.number, numberKey, "number"},
                            {bodyPart, newInfo.bodyPart, bodyPartKey, "body part"},
                            {date, newInfo.date, dateKey, "date"},
                            {time, newInfo.time, timeKey, "time"}},
                           tags, [&tags, &storedNumber](const InfoField &field, const QString &shown) {
                               // The log names the stored series number and the dataset's instance
                               // number, then the field, the value shown for the new info and the
                               // stored value.
                               logError(__FILE__, __LINE__,
                                        QStringLiteral("series #%1, instance #%2: different series %3 ('%4' instead of '%5')")
                                            .arg(storedNumber,
                                                 toText(tags.value(Dataset, TagKey(0x0020, 0x0013)), QString()),
                                                 QLatin1String(field.words), shown, field.stored));
                           });
}

} // namespace Dicom
} // namespace Tessal
