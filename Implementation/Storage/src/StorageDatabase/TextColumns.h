#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// The varchar columns of the storage rows that take DICOM values, with the
// widths the scheme script declares for them. PostgreSQL and MariaDB refuse
// a longer value, SQLite keeps it: values are cut here so that a long one
// never costs an object and reads back the same on every dialect.
namespace Nimbra::Storage::Database {

struct TextColumn
{
    const char *table;
    const char *name;
    // In characters (code points), as PostgreSQL and MariaDB utf8mb4 count.
    int width;
    // The DICOM attribute the value comes from, for the warning.
    const char *keyword;
};

namespace Columns {

inline constexpr TextColumn patientName{"DICOM_STUDY", "PATIENT_NAME", 128, "PatientName"};
inline constexpr TextColumn patientId{"DICOM_STUDY", "PATIENT_ID", 64, "PatientID"};
inline constexpr TextColumn patientSex{"DICOM_STUDY", "PATIENT_SEX", 16, "PatientSex"};
inline constexpr TextColumn patientBirthDate{"DICOM_STUDY", "PATIENT_DOB", 16, "PatientBirthDate"};
inline constexpr TextColumn patientAge{"DICOM_STUDY", "PATIENT_AGE", 16, "PatientAge"};
inline constexpr TextColumn studyDate{"DICOM_STUDY", "STUDY_DATE", 16, "StudyDate"};
inline constexpr TextColumn studyTime{"DICOM_STUDY", "STUDY_TIME", 16, "StudyTime"};
inline constexpr TextColumn studyDescription{"DICOM_STUDY", "STUDY_DESCRIPTION", 128, "StudyDescription"};
inline constexpr TextColumn accessionNumber{"DICOM_STUDY", "STUDY_ACCESSION_NUMBER", 32, "AccessionNumber"};
inline constexpr TextColumn studyModalities{"DICOM_STUDY", "STUDY_MODALITIES", 128, "Modality"};
inline constexpr TextColumn studyRegions{"DICOM_STUDY", "STUDY_REGIONS", 256, "BodyPartExamined"};
inline constexpr TextColumn seriesDate{"DICOM_SERIES", "SERIES_DATE", 16, "SeriesDate"};
inline constexpr TextColumn seriesTime{"DICOM_SERIES", "SERIES_TIME", 16, "SeriesTime"};
inline constexpr TextColumn seriesModality{"DICOM_SERIES", "SERIES_MODALITY", 10, "Modality"};
inline constexpr TextColumn seriesRegion{"DICOM_SERIES", "SERIES_REGION", 32, "BodyPartExamined"};
inline constexpr TextColumn seriesDescription{"DICOM_SERIES", "SERIES_DESCRIPTION", 128, "SeriesDescription"};
// UIDs are never cut: a cut UID is another UID.
inline constexpr TextColumn frameOfReferenceUid{"DICOM_SERIES", "FRAME_OF_REFERENCE_UID", 64, "FrameOfReferenceUID"};
inline constexpr TextColumn sopClassUid{"DICOM_OBJECT", "SOP_CLASS_UID", 64, "SOPClassUID"};
inline constexpr TextColumn seriesSopClassUid{"DICOM_SERIES_SOP_CLASS", "SOP_CLASS_UID", 64, "SOPClassUID"};

// Every column above, for the check against the scheme script.
inline constexpr TextColumn all[] = {
    patientName, patientId, patientSex, patientBirthDate, patientAge, studyDate, studyTime, studyDescription,
    accessionNumber, studyModalities, studyRegions, seriesDate, seriesTime, seriesModality, seriesRegion,
    seriesDescription, frameOfReferenceUid, sopClassUid, seriesSopClassUid,
};

} // namespace Columns

// The characters of a value as the databases count them: a surrogate pair
// is one.
int characterCount(const QString &value);
// The first width characters of the value, never half a surrogate pair.
QString cutToWidth(const QString &value, int width);

// The value to bind to the column, cut to its width with one warning that
// names the attribute and the object the value came from (when known).
QVariant columnValue(const QString &value, const TextColumn &column, const QString &sopInstanceUid);
// The upper-case search twin of a column: the cut value upper-cased, cut
// again since upper case may be longer ("ß" is "SS"). Warned by its value.
QVariant upperCaseColumnValue(const QString &value, const TextColumn &column);
// A joined list column: items cut to their own column (as the series rows
// hold them), then only whole items that fit, since a cut item would be a
// value no series has and no search for the whole one finds.
QVariant listColumnValue(const QStringList &items, const TextColumn &itemColumn, const TextColumn &listColumn,
                         const QString &sopInstanceUid);
// A UID column: a UID longer than the column is left out (NULL) with a
// warning, since a cut one would name something else.
QVariant uidColumnValue(const QString &value, const TextColumn &column, const QString &sopInstanceUid);

} // namespace Nimbra::Storage::Database
