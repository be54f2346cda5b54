/*
 * Converts between DICOM_STUDY rows and StudyRecord, and between string lists and the single
 * backslash-joined text used by the list columns. Reads go by column name, so any statement that
 * selects the study columns can be passed in.
 */
#include "StorageDatabase/StudyRecord.h"

#include "Database/SqlText.h"

#include <QSqlRecord>
#include <QVariant>

namespace Nimbra::Storage {

namespace {

// The same separator joins and splits, so a stored list reads back into the items it was written
// from.
const QChar listSeparator = QLatin1Char('\\');

// A column the row lacks yields an invalid QVariant and so an empty string.
QString text(const QSqlRecord &record, const char *column)
{
    return record.value(QLatin1String(column)).toString();
}

} // namespace

StudyRecord StudyRecord::fromSqlRecord(const QSqlRecord &record)
{
    StudyRecord study;
    study.studyUid = text(record, "STUDY_UID");
    study.patient.patientId = text(record, "PATIENT_ID");
    study.patient.name = text(record, "PATIENT_NAME");
    study.patient.sex = text(record, "PATIENT_SEX");
    study.patient.birthDate = text(record, "PATIENT_DOB");
    study.study.accessionNumber = text(record, "STUDY_ACCESSION_NUMBER");
    study.study.description = text(record, "STUDY_DESCRIPTION");
    study.study.date = text(record, "STUDY_DATE");
    study.study.time = text(record, "STUDY_TIME");
    study.study.patientAge = text(record, "PATIENT_AGE");
    // A NULL column becomes an empty list.
    study.modalities = splitListValue(record.value(QStringLiteral("STUDY_MODALITIES")));
    study.regions = splitListValue(record.value(QStringLiteral("STUDY_REGIONS")));
    // NULL counts read as 0 through toInt.
    study.seriesCount = record.value(QStringLiteral("SERIES_COUNT")).toInt();
    study.objectCount = record.value(QStringLiteral("OBJECT_COUNT")).toInt();
    study.imageCount = record.value(QStringLiteral("IMAGE_COUNT")).toInt();
    study.importDateTime = sqlUtcDateTime(record.value(QStringLiteral("IMPORT_DATETIME")));
    return study;
}

StudyRecord StudyRecord::fromStudyListRecord(const Tessal::Dicom::StudyListRecord &record)
{
    StudyRecord study;
    // Only the StudyInfo base is assigned; StudyRecord adds no members of its own here.
    static_cast<StudyInfo &>(study) = StudyInfo::fromStudyListRecord(record);
    return study;
}

QVariant joinedListValue(const QStringList &items)
{
    // A typed null string variant, so an empty list is stored as NULL rather than as empty text.
    if (items.isEmpty())
        return QVariant(QVariant::String);
    return items.join(listSeparator);
}

QStringList splitListValue(const QVariant &value)
{
    // SkipEmptyParts drops empty items, so "CT\\\\MR" gives {"CT", "MR"} and a NULL gives an empty
    // list.
    return value.toString().split(listSeparator, Qt::SkipEmptyParts);
}

} // namespace Nimbra::Storage
