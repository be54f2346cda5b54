#pragma once

#include <QLatin1String>

namespace Nimbra::Storage {

// The study and series columns every storage query selects (and groups by,
// where it groups), under the aliases st and sr.
inline constexpr char studyColumnList[] =
    "st.STUDY_UID, st.IMPORT_DATETIME, st.PATIENT_NAME, st.PATIENT_ID, st.PATIENT_SEX, "
    "st.PATIENT_DOB, st.PATIENT_AGE, st.STUDY_DATE, st.STUDY_TIME, st.STUDY_DESCRIPTION, "
    "st.STUDY_ACCESSION_NUMBER, st.STUDY_MODALITIES, st.STUDY_REGIONS, st.SERIES_COUNT, "
    "st.OBJECT_COUNT, st.IMAGE_COUNT";

inline constexpr char seriesColumnList[] =
    "sr.SERIES_UID, sr.SERIES_NUMBER, sr.SERIES_DATE, sr.SERIES_TIME, sr.SERIES_MODALITY, "
    "sr.SERIES_REGION, sr.SERIES_DESCRIPTION, sr.FRAME_OF_REFERENCE_UID, sr.OBJECT_COUNT, "
    "sr.IMAGE_COUNT, sr.VOLUME_COUNT, sr.THUMBNAIL";

static_assert(sizeof(studyColumnList) - 1 == 280, "sixteen study columns");
static_assert(sizeof(seriesColumnList) - 1 == 215, "twelve series columns");

} // namespace Nimbra::Storage
