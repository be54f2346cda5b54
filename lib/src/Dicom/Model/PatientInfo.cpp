/*
 * Reads the four patient fields from loaded tags or straight from a dataset through one template,
 * and turns them back into text tag entries. It checks that sex and birth date are well formed,
 * and compares a stored record with a new one, logging the first contradicting field together with
 * the series and instance that carried it.
 */
#include "Dicom/Model/PatientInfo.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/InfoCheck.h"
#include "Dicom/Tags/DateTimeText.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey patientIdKey(0x0010, 0x0020);
const TagKey nameKey(0x0010, 0x0010);
const TagKey sexKey(0x0010, 0x0040);
const TagKey birthDateKey(0x0010, 0x0030);

template <typename Source>
PatientInfo readInfo(const Source &source)
{
    PatientInfo info;
    info.patientId = infoText(source, patientIdKey);
    info.name = infoText(source, nameKey);
    info.sex = infoText(source, sexKey);
    info.birthDate = infoText(source, birthDateKey);
    return info;
}

} // namespace

PatientInfo PatientInfo::read(const TagsHierarchy &tags)
{
    return readInfo(tags);
}

PatientInfo PatientInfo::read(const DicomTagReader &reader)
{
    return readInfo(reader);
}

TagList PatientInfo::toTagEntries() const
{
    // Each value goes out through textEntry as an untyped text entry, in this fixed order with
    // birth date before sex.
    return {textEntry(patientIdKey, patientId), textEntry(nameKey, name), textEntry(birthDateKey, birthDate),
            textEntry(sexKey, sex)};
}

bool PatientInfo::isValid() const
{
    // Empty sex or birth date counts as valid; otherwise sex must be exactly M, F or O, and the
    // date must parse.
    const bool sexValid = sex.isEmpty() || sex == QLatin1String("M") || sex == QLatin1String("F")
        || sex == QLatin1String("O");
    return sexValid && (birthDate.isEmpty() || parseDate(birthDate).isValid());
}

bool PatientInfo::check(const PatientInfo &newInfo, const ObjectTags &tags) const
{
    return checkInfoFields(
        {{patientId, newInfo.patientId, patientIdKey, "patient\nID"},
         {name, newInfo.name, nameKey, "patient\nname"},
         {sex, newInfo.sex, sexKey, "patient\nsex"},
         {birthDate, newInfo.birthDate, birthDateKey, "patient\nbirth date"}},
        tags, [&tags](const InfoField &field, const QString &shown) {
            // The field words split at the newline, e.g. "patient\nbirth date" gives "patient" and
            // "birth date", so the message reads "different patient birth date".
            const QStringList words = QString::fromLatin1(field.words).split(QLatin1Char('\n'));
            // The DICOM series number, series description and instance number identify where the
            // contradicting value came from.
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
