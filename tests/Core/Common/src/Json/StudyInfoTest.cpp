/*
 * Checks StudyInfo's JSON form: patient anonymization, reformatting of DICOM dates and times,
 * omission of unknown values, and reading back. The sample fixture fills every field, and each
 * test alters only what it probes. Dates and times are reformatted only when they parse, and
 * fromJson reverses that reformatting.
 */
#include "Json/StudyInfo.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

StudyInfo sample()
{
    StudyInfo info;
    info.studyUid = QStringLiteral("1.2.3");
    info.patient.patientId = QStringLiteral("pid-7");
    info.patient.name = QStringLiteral("Doe^Jane");
    info.patient.sex = QStringLiteral("F");
    info.patient.birthDate = QStringLiteral("19700102");
    info.study.patientAge = QStringLiteral("054Y");
    info.study.description = QStringLiteral("head ct");
    info.study.date = QStringLiteral("20230115");
    info.study.time = QStringLiteral("101500.123");
    info.study.accessionNumber = QStringLiteral("acc1");
    info.modalities = QStringList{QStringLiteral("CT"), QStringLiteral("SR")};
    info.seriesCount = 2;
    info.objectCount = 5;
    info.imageCount = 0;
    info.importDateTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return info;
}

TEST(StudyInfoJson, AnonymizesOnlyWhoThePatientIs)
{
    const QJsonObject patient = sample().toJson(true).value("patient").toObject();
    // Anonymizing replaces only the id and name; sex, birth date and age stay.
    EXPECT_EQ(patient, (QJsonObject{{"id", "Anonymous"}, {"name", "Anonymous"}, {"sex", "F"},
                                    {"dob", "1970-01-02"}, {"age", "054Y"}}));
    EXPECT_EQ(sample().toJson(false).value("patient").toObject().value("name"), "Doe^Jane");
}

TEST(StudyInfoJson, WritesDatesAndTimesOnlyWhenTheyParse)
{
    struct Case
    {
        const char *date;
        const char *time;
        const char *jsonDate;
        const char *jsonTime;
    } cases[] = {
        {"20230115", "101500.123", "2023-01-15", "10:15:00"},
        {"20230230", "1015", "20230230", "1015"},
        {"2023011", "101500", "2023011", "10:15:00"},
        {"20230115", "101560", "2023-01-15", "101560"},
        {"20230115", "101500x", "2023-01-15", "101500x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date + std::string(" ") + c.time);
        StudyInfo info = sample();
        info.study.date = c.date;
        info.study.time = c.time;
        const QJsonObject json = info.toJson();
        EXPECT_EQ(json.value("date").toString(), c.jsonDate);
        EXPECT_EQ(json.value("time").toString(), c.jsonTime);
    }
}

TEST(StudyInfoJson, LeavesOutWhatIsUnknown)
{
    StudyInfo info;
    const QJsonObject json = info.toJson();
    // Even an empty study writes its uid and the patient id and name, as empty strings.
    EXPECT_EQ(json, (QJsonObject{{"uid", ""}, {"patient", QJsonObject{{"id", ""}, {"name", ""}}}}));
    // With both flags false the uid is left out.
    EXPECT_FALSE(info.writeJson(false, false).contains("uid"));

    const StudyInfo read = StudyInfo::fromJson(json);
    // Counts absent from the JSON read back as -1.
    EXPECT_EQ(read.seriesCount, -1);
    EXPECT_EQ(read.objectCount, -1);
    EXPECT_EQ(read.imageCount, -1);
    EXPECT_TRUE(read.modalities.isEmpty());
    EXPECT_FALSE(read.importDateTime.isValid());
    // A zero count is as unknown as a missing one.
    EXPECT_FALSE(sample().toJson().contains("imageCount"));
}

TEST(StudyInfoJson, ReadsBackWhatItWrote)
{
    const QJsonObject json = sample().toJson(true);
    // The import time is written in UTC in the form yyyy-MM-dd hh:mm:ss followed by "UTC".
    EXPECT_EQ(json.value("importDate").toString(), "2026-01-02 03:04:05 UTC");
    const StudyInfo read = StudyInfo::fromJson(json);
    EXPECT_EQ(read.studyUid, "1.2.3");
    // The anonymized id is read back as written; the real id cannot be recovered.
    EXPECT_EQ(read.patient.patientId, "Anonymous");
    EXPECT_EQ(read.patient.birthDate, "19700102");
    EXPECT_EQ(read.study.date, "20230115");
    // The fraction is not written, so it cannot come back.
    EXPECT_EQ(read.study.time, "101500");
    EXPECT_EQ(read.modalities, sample().modalities);
    EXPECT_EQ(read.seriesCount, 2);
    EXPECT_EQ(read.importDateTime, sample().importDateTime);

    // Texts that are no dates in the JSON form come back unchanged.
    const StudyInfo odd = StudyInfo::fromJson(QJsonObject{
        {"patient", QJsonObject{{"dob", "1970"}}}, {"date", "20230230"}, {"time", "1015"}, {"modalities", 3}});
    EXPECT_EQ(odd.patient.birthDate, "1970");
    EXPECT_EQ(odd.study.date, "20230230");
    EXPECT_EQ(odd.study.time, "1015");
    EXPECT_TRUE(odd.modalities.isEmpty());
}

} // namespace
