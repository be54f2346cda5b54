/*
 * Converts the study summary to and from JSON and to and from the DICOM study list record. DICOM
 * date and time texts become yyyy-MM-dd and HH:mm:ss when written and go back to DICOM text when
 * read. A text that does not parse passes through unchanged in both directions. Empty texts, empty
 * lists and non-positive counts are left out, and the reader turns a missing count into -1. toJson
 * wraps writeJson, always writing the uid and adding the import time when it is valid.
 */
#include "Json/StudyInfo.h"

#include "Dicom/Tags/DateTimeText.h"

#include <QJsonValue>

namespace Nimbra {

namespace {

const QString anonymous = QStringLiteral("Anonymous");
const QString jsonDateFormat = QStringLiteral("yyyy-MM-dd");
const QString jsonTimeFormat = QStringLiteral("HH:mm:ss");
// The trailing t adds the time zone; toJson formats the UTC time with it and fromJson parses with
// the same pattern.
const QString importDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss t");

QString jsonDate(const QString &text)
{
    // A DICOM date that does not parse goes out as the stored text.
    const QDate date = Tessal::Dicom::parseDate(text);
    return date.isValid() ? date.toString(jsonDateFormat) : text;
}

QString jsonTime(const QString &text)
{
    // Only a full HHMMSS is converted; "1430" goes out as "1430".
    const QTime time = jsonTimeOfDicomTime(text);
    return time.isValid() ? time.toString(jsonTimeFormat) : text;
}

// A date or time in its JSON form goes back to DICOM text; anything else is
// kept as it came.
QString dicomDate(const QString &text)
{
    const QDate date = QDate::fromString(text, jsonDateFormat);
    return date.isValid() ? Tessal::Dicom::formatDate(date) : text;
}

QString dicomTime(const QString &text)
{
    const QTime time = QTime::fromString(text, jsonTimeFormat);
    return time.isValid() ? Tessal::Dicom::formatTime(time) : text;
}

// Empty texts are left out rather than written as "".
void insertText(QJsonObject &object, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

// Unknown (-1) and zero counts are both left out, so a zero count reads back as -1.
void insertCount(QJsonObject &object, const QString &key, int value)
{
    if (value > 0)
        object.insert(key, value);
}

void insertList(QJsonObject &object, const QString &key, const QStringList &values)
{
    if (!values.isEmpty())
        object.insert(key, QJsonArray::fromStringList(values));
}

int countFromJson(const QJsonObject &object, const QString &key)
{
    // A present key that is not an integer number reads as 0; only an absent key gives -1.
    return object.contains(key) ? object.value(key).toInt() : -1;
}

} // namespace

QJsonObject StudyInfo::writeJson(bool anonymizePatient, bool uidAlways) const
{
    QJsonObject json;
    // An empty uid is left out unless the caller asks for it, and toJson always does.
    if (uidAlways || !studyUid.isEmpty())
        json.insert(QStringLiteral("uid"), studyUid);

    QJsonObject patientJson;
    // Id and name are always written, as "Anonymous" when anonymized and as given, even when
    // empty, otherwise.
    patientJson.insert(QStringLiteral("id"), anonymizePatient ? anonymous : patient.patientId);
    patientJson.insert(QStringLiteral("name"), anonymizePatient ? anonymous : patient.name);
    insertText(patientJson, QStringLiteral("sex"), patient.sex);
    if (!patient.birthDate.isEmpty())
        patientJson.insert(QStringLiteral("dob"), jsonDate(patient.birthDate));
    // The age is held in the study part but written inside the patient object, and fromJson reads
    // it from there.
    insertText(patientJson, QStringLiteral("age"), study.patientAge);
    json.insert(QStringLiteral("patient"), patientJson);

    insertText(json, QStringLiteral("description"), study.description);
    if (!study.date.isEmpty())
        json.insert(QStringLiteral("date"), jsonDate(study.date));
    if (!study.time.isEmpty())
        json.insert(QStringLiteral("time"), jsonTime(study.time));
    insertText(json, QStringLiteral("accessionNumber"), study.accessionNumber);
    insertList(json, QStringLiteral("modalities"), modalities);
    insertList(json, QStringLiteral("regions"), regions);
    insertCount(json, QStringLiteral("seriesCount"), seriesCount);
    insertCount(json, QStringLiteral("objectCount"), objectCount);
    insertCount(json, QStringLiteral("imageCount"), imageCount);
    return json;
}

QJsonObject StudyInfo::toJson(bool anonymizePatient) const
{
    QJsonObject json = writeJson(anonymizePatient, true);
    // An invalid import time, as fromStudyListRecord leaves it, is left out.
    if (importDateTime.isValid())
        json.insert(QStringLiteral("importDate"), importDateTime.toUTC().toString(importDateFormat));
    return json;
}

StudyInfo StudyInfo::fromStudyListRecord(const Tessal::Dicom::StudyListRecord &record)
{
    // Field-for-field copy of the record; importDateTime stays invalid.
    StudyInfo info;
    info.studyUid = record.studyInstanceUid;
    info.patient = record.patient;
    info.study = record.study;
    info.modalities = record.modalities;
    info.regions = record.regions;
    info.seriesCount = record.seriesCount;
    info.objectCount = record.objectCount;
    info.imageCount = record.imageCount;
    return info;
}

Tessal::Dicom::StudyListRecord StudyInfo::toStudyListRecord() const
{
    // The inverse copy; importDateTime is not copied.
    Tessal::Dicom::StudyListRecord record;
    record.studyInstanceUid = studyUid;
    record.patient = patient;
    record.study = study;
    record.modalities = modalities;
    record.regions = regions;
    record.seriesCount = seriesCount;
    record.objectCount = objectCount;
    record.imageCount = imageCount;
    return record;
}

StudyInfo StudyInfo::fromJson(const QJsonObject &object)
{
    StudyInfo info;
    // Keys that are absent or hold the wrong type read as empty texts.
    info.studyUid = object.value(QStringLiteral("uid")).toString();
    if (object.contains(QStringLiteral("importDate")))
        info.importDateTime = QDateTime::fromString(object.value(QStringLiteral("importDate")).toString(),
                                                    importDateFormat);
    if (object.contains(QStringLiteral("patient"))) {
        const QJsonObject patient = object.value(QStringLiteral("patient")).toObject();
        info.patient.patientId = patient.value(QStringLiteral("id")).toString();
        info.patient.name = patient.value(QStringLiteral("name")).toString();
        info.patient.sex = patient.value(QStringLiteral("sex")).toString();
        info.study.patientAge = patient.value(QStringLiteral("age")).toString();
        // dob goes back through dicomDate, so a yyyy-MM-dd text becomes DICOM text again and
        // anything else is kept as it is.
        if (patient.contains(QStringLiteral("dob")))
            info.patient.birthDate = dicomDate(patient.value(QStringLiteral("dob")).toString());
    }
    info.study.description = object.value(QStringLiteral("description")).toString();
    if (object.contains(QStringLiteral("date")))
        info.study.date = dicomDate(object.value(QStringLiteral("date")).toString());
    if (object.contains(QStringLiteral("time")))
        info.study.time = dicomTime(object.value(QStringLiteral("time")).toString());
    info.study.accessionNumber = object.value(QStringLiteral("accessionNumber")).toString();
    // A missing list reads as empty, since toArray of an absent value is an empty array.
    info.modalities = stringListFromJson(object.value(QStringLiteral("modalities")).toArray());
    info.regions = stringListFromJson(object.value(QStringLiteral("regions")).toArray());
    info.seriesCount = countFromJson(object, QStringLiteral("seriesCount"));
    info.objectCount = countFromJson(object, QStringLiteral("objectCount"));
    info.imageCount = countFromJson(object, QStringLiteral("imageCount"));
    return info;
}

QTime jsonTimeOfDicomTime(const QString &text)
{
    // Six or more characters pass only when the seventh, if there is one, is the fraction point:
    // "143000" and "143000.25" go on to parseTime, while "1430" and "1430001" give an invalid
    // time.
    if (text.size() < 6 || (text.size() > 6 && text.at(6) != QLatin1Char('.')))
        return QTime();
    return Tessal::Dicom::parseTime(text);
}

QStringList stringListFromJson(const QJsonArray &array)
{
    QStringList texts;
    texts.reserve(array.size());
    for (const QJsonValue &element : array)
        texts.append(element.toString());
    return texts;
}

} // namespace Nimbra
