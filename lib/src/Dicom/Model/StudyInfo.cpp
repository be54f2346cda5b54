/*
 * Reads, writes, validates and compares the study-level fields of an instance. One template reads
 * the five fields through infoText from either a tag hierarchy or a tag reader. toTagEntries turns
 * the fields back into tag entries, and isValid checks the date and time texts. check compares the
 * fields against another instance's values and logs each difference.
 */
#include "Dicom/Model/StudyInfo.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/InfoCheck.h"
#include "Dicom/Tags/DateTimeText.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey accessionNumberKey(0x0008, 0x0050);
const TagKey descriptionKey(0x0008, 0x1030);
const TagKey dateKey(0x0008, 0x0020);
const TagKey timeKey(0x0008, 0x0030);
const TagKey patientAgeKey(0x0010, 0x1010);

// This works for any source type with an infoText overload, and both read methods below use it.
template <typename Source>
StudyInfo readInfo(const Source &source)
{
    StudyInfo info;
    info.accessionNumber = infoText(source, accessionNumberKey);
    info.description = infoText(source, descriptionKey);
    info.date = infoText(source, dateKey);
    info.time = infoText(source, timeKey);
    info.patientAge = infoText(source, patientAgeKey);
    return info;
}

} // namespace

StudyInfo StudyInfo::read(const TagsHierarchy &tags)
{
    return readInfo(tags);
}

StudyInfo StudyInfo::read(const DicomTagReader &reader)
{
    return readInfo(reader);
}

TagList StudyInfo::toTagEntries() const
{
    // Accession number, date and time are always written, even when empty. Description and patient
    // age are written only when not null, so an empty but non-null text is still written.
    TagList entries{textEntry(accessionNumberKey, accessionNumber), textEntry(dateKey, date), textEntry(timeKey, time)};
    if (!description.isNull())
        entries.append(textEntry(descriptionKey, description));
    if (!patientAge.isNull())
        entries.append(textEntry(patientAgeKey, patientAge));
    return entries;
}

bool StudyInfo::isValid() const
{
    // An empty date or time counts as valid; only a non-empty text that fails to parse makes the
    // info invalid.
    return (date.isEmpty() || parseDate(date).isValid()) && (time.isEmpty() || parseTime(time).isValid());
}

bool StudyInfo::check(const StudyInfo &newInfo, const ObjectTags &tags) const
{
    return checkInfoFields(
        {{accessionNumber, newInfo.accessionNumber, accessionNumberKey, "study\naccession number"},
         {description, newInfo.description, descriptionKey, "study\ndescription"},
         {date, newInfo.date, dateKey, "study\ndate"},
         {time, newInfo.time, timeKey, "study\ntime"},
         {patientAge, newInfo.patientAge, patientAgeKey, "patient\nage"}},
        tags, [&tags](const InfoField &field, const QString &shown) {
            // Each field label holds two words split at the newline, such as study and accession
            // number, which surround the word different in the message.
            const QStringList words = QString::fromLatin1(field.words).split(QLatin1Char('\n'));
            logError(__FILE__, __LINE__,
                     QStringLiteral("series #%1('%2'), instance #%3: different %4 %5 ('%6' instead of '%7')")
                         .arg(toText(tags.value(Dataset, TagKey(0x0020, 0x0011)), QString()),
                              toText(tags.value(Dataset, TagKey(0x0008, 0x103E)), QString()),
                              toText(tags.value(Dataset, TagKey(0x0020, 0x0013)), QString()), words.value(0),
                              words.value(1), shown, field.stored));
        });
}

} // namespace Dicom
} // namespace Tessal
