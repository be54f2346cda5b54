/*
 * Builds the JSON for studies and series in remote study events. Both study builders feed one
 * shared helper, which leaves out empty text fields and non-positive counts, so a missing key
 * means no value.
 */
#include "Remote/RemoteJson.h"

#include "Dicom/Network/StudyListRecord.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/SeriesRecord.h"

#include <QJsonArray>

namespace Nimbra::Storage {

namespace {

// An empty string adds no key, so readers see an absent key rather than "".
void putText(QJsonObject &object, const QString &key, const QString &value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

QJsonObject studyJson(const QString &uid, const Tessal::Dicom::PatientInfo &patient,
                      const Tessal::Dicom::StudyInfo &study, const QStringList &modalities, const QStringList &regions,
                      int seriesCount, int objectCount, int imageCount, const AnonymizationFlags &flags)
{
    // With study anonymization set, the patient id and name become "Anonymous"; sex, birth date
    // and age are copied as they are.
    QJsonObject patientJson{{"id", flags.study ? QStringLiteral("Anonymous") : patient.patientId},
                            {"name", flags.study ? QStringLiteral("Anonymous") : patient.name}};
    putText(patientJson, "sex", patient.sex);
    putText(patientJson, "dob", patient.birthDate);
    putText(patientJson, "age", study.patientAge);
    QJsonObject json{{"uid", uid}, {"patient", patientJson}};
    putText(json, "description", study.description);
    putText(json, "date", study.date);
    putText(json, "time", study.time);
    putText(json, "accessionNumber", study.accessionNumber);
    if (!modalities.isEmpty())
        json.insert("modalities", QJsonArray::fromStringList(modalities));
    if (!regions.isEmpty())
        json.insert("regions", QJsonArray::fromStringList(regions));
    // Each count is written only when positive: a study with 3 series and 0 images gets
    // seriesCount 3 and no imageCount key.
    for (const auto &count : {qMakePair(QStringLiteral("seriesCount"), seriesCount),
                              qMakePair(QStringLiteral("objectCount"), objectCount),
                              qMakePair(QStringLiteral("imageCount"), imageCount)}) {
        if (count.second > 0)
            json.insert(count.first, count.second);
    }
    return json;
}

} // namespace

QJsonObject foundStudyJson(const Tessal::Dicom::StudyListRecord &record)
{
    // Found studies are built with default-constructed flags.
    return studyJson(record.studyInstanceUid, record.patient, record.study, record.modalities, record.regions,
                     record.seriesCount, record.objectCount, record.imageCount, AnonymizationFlags());
}

QJsonObject remoteStudyJson(const DicomStudy &study, const AnonymizationFlags &flags)
{
    const StudyRecord record = study.studyRecord();
    return studyJson(record.studyUid, record.patient, record.study, record.modalities, record.regions,
                     record.seriesCount, record.objectCount, record.imageCount, flags);
}

// The flags are unused, so series JSON is the same for any anonymization.
QJsonObject remoteSeriesJson(const SeriesRecord &record, const AnonymizationFlags &)
{
    QJsonObject json{{"uid", record.seriesUid}};
    putText(json, "description", record.info.description);
    putText(json, "date", record.info.date);
    putText(json, "time", record.info.time);
    putText(json, "number", record.info.number);
    putText(json, "modality", record.info.modality);
    putText(json, "region", record.info.bodyPart);
    putText(json, "frameOfReferenceUid", record.frameOfReferenceUid);
    // The thumbnail bytes are base64-encoded after an "image/jpeg;base64," prefix. The three
    // counts below are written even when zero.
    if (!record.thumbnail.isEmpty())
        json.insert("thumbnail", QString::fromLatin1("image/jpeg;base64," + record.thumbnail.toBase64()));
    json.insert("objectCount", record.objectCount);
    json.insert("imageCount", record.imageCount);
    json.insert("volumeCount", record.volumeCount);
    return json;
}

} // namespace Nimbra::Storage
