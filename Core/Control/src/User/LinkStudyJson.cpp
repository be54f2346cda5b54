#include "User/LinkStudyJson.h"

#include "Dicom/Tags/DateTimeText.h"

#include <QDate>
#include <QJsonArray>

namespace Nimbra {
namespace Control {

namespace {

QStringList textList(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &item : value.toArray())
        texts.append(item.toString());
    return texts;
}

// "yyyy-MM-dd" back to DICOM DA; other texts were written unchanged.
QString dicomDate(const QString &text)
{
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? Tessal::Dicom::formatDate(date) : text;
}

QString dicomTime(const QString &text)
{
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    return time.isValid() ? Tessal::Dicom::formatTime(time) : text;
}

QString readableDate(const QString &text)
{
    const QDate date = Tessal::Dicom::parseDate(text);
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : text;
}

QString readableTime(const QString &text)
{
    const QTime time = Tessal::Dicom::parseTime(text);
    return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss")) : text;
}

void insertText(QJsonObject &object, const QString &key, const QString &text)
{
    if (!text.isEmpty())
        object.insert(key, text);
}

void insertCount(QJsonObject &object, const QString &key, int count)
{
    if (count > 0)
        object.insert(key, count);
}

} // namespace

Tessal::Dicom::StudyListRecord linkStudyFromJson(const QJsonObject &object)
{
    Tessal::Dicom::StudyListRecord study;
    study.studyInstanceUid = object.value(QStringLiteral("uid")).toString();
    const QJsonObject patient = object.value(QStringLiteral("patient")).toObject();
    study.patient.patientId = patient.value(QStringLiteral("id")).toString();
    study.patient.name = patient.value(QStringLiteral("name")).toString();
    study.patient.sex = patient.value(QStringLiteral("sex")).toString();
    study.patient.birthDate = dicomDate(patient.value(QStringLiteral("dob")).toString());
    study.study.patientAge = patient.value(QStringLiteral("age")).toString();
    study.study.accessionNumber = object.value(QStringLiteral("accessionNumber")).toString();
    study.study.description = object.value(QStringLiteral("description")).toString();
    study.study.date = dicomDate(object.value(QStringLiteral("date")).toString());
    study.study.time = dicomTime(object.value(QStringLiteral("time")).toString());
    study.modalities = textList(object.value(QStringLiteral("modalities")));
    study.regions = textList(object.value(QStringLiteral("regions")));
    study.seriesCount = object.value(QStringLiteral("seriesCount")).toInt(-1);
    study.objectCount = object.value(QStringLiteral("objectCount")).toInt(-1);
    study.imageCount = object.value(QStringLiteral("imageCount")).toInt(-1);
    return study;
}

QJsonObject linkStudyToJson(const Tessal::Dicom::StudyListRecord &study)
{
    QJsonObject patient{{QStringLiteral("id"), study.patient.patientId}, {QStringLiteral("name"), study.patient.name}};
    insertText(patient, QStringLiteral("sex"), study.patient.sex);
    insertText(patient, QStringLiteral("dob"), readableDate(study.patient.birthDate));
    insertText(patient, QStringLiteral("age"), study.study.patientAge);
    QJsonObject object{{QStringLiteral("uid"), study.studyInstanceUid}, {QStringLiteral("patient"), patient}};
    insertText(object, QStringLiteral("description"), study.study.description);
    insertText(object, QStringLiteral("date"), readableDate(study.study.date));
    insertText(object, QStringLiteral("time"), readableTime(study.study.time));
    insertText(object, QStringLiteral("accessionNumber"), study.study.accessionNumber);
    if (!study.modalities.isEmpty())
        object.insert(QStringLiteral("modalities"), QJsonArray::fromStringList(study.modalities));
    if (!study.regions.isEmpty())
        object.insert(QStringLiteral("regions"), QJsonArray::fromStringList(study.regions));
    insertCount(object, QStringLiteral("seriesCount"), study.seriesCount);
    insertCount(object, QStringLiteral("objectCount"), study.objectCount);
    insertCount(object, QStringLiteral("imageCount"), study.imageCount);
    return object;
}

} // namespace Control
} // namespace Nimbra
