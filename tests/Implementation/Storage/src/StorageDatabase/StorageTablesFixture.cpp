/*
 * Implements the shared fixtures and helpers of the storage table tests. `StorageTablesTest` opens
 * the control and storage databases on top of the dialect fixture. `StorageTreeTest` also creates
 * a storage folder under the test's folder, points the storage settings at it, and resets them in
 * `TearDown`. Each `SetUp` calls its base first and stops when the base skipped the test or
 * failed. The helpers write study rows through `insertStudy`, write series rows with a raw insert,
 * read frame JSON back by instance UID, and build a sample study record.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StudyTable.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSqlQuery>

using namespace Nimbra;

void StorageTablesTest::SetUp()
{
    DialectTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Both databases must open with status `Ok`, or the test stops before any table is used.
    ASSERT_EQ(Database::openAndCheck(settings(), {DatabaseKind::Control, DatabaseKind::Storage}, true), DatabaseStatus::Ok);
}

void StorageTreeTest::SetUp()
{
    StorageTablesTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // `folder` belongs to the dialect fixture, so each test gets its own storage root.
    storageRoot = folder.filePath("storage");
    ASSERT_TRUE(QDir().mkpath(storageRoot));
    // The configuration names the root as "storage"; an unreadable configuration stops the test.
    ASSERT_TRUE(Storage::readConfiguration(QJsonObject{{"storage", storageRoot}}, QDir(storageRoot)));
}

void StorageTreeTest::TearDown()
{
    // Settings are reset before the base teardown so that a later test does not inherit this
    // test's storage root.
    Storage::resetStorageSettings();
    StorageTablesTest::TearDown();
}

QJsonObject StorageTablesTest::storedFrameData(const QString &sopInstanceUid, int frame)
{
    // Joins the image row to its object by `OBJECT_ID` and picks the frame by `FRAME_NUMBER`.
    const QVariant data = scalar(QStringLiteral("select i.DATA from DICOM_IMAGE i join DICOM_OBJECT o on o.ID = i.OBJECT_ID "
                                                "where o.INSTANCE_UID = '%1' and i.FRAME_NUMBER = %2")
                                     .arg(sopInstanceUid)
                                     .arg(frame));
    // A missing row gives a null variant and an empty text, which parses to an empty object. The
    // expectations then fail on missing keys instead of crashing.
    return QJsonDocument::fromJson(data.toString().toUtf8()).object();
}

void StorageTablesTest::expectSampleFramesStoredWithComputedRanges()
{
    const QJsonObject mr = storedFrameData(QStringLiteral("1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457"));
    // On failure the whole stored JSON is printed next to the mismatch.
    EXPECT_EQ(mr.value("value_range").toObject(), (QJsonObject{{"min", 127}, {"max", 2145}}))
        << QJsonDocument(mr).toJson().toStdString();
    EXPECT_EQ(mr.value("windows").toArray(), (QJsonArray{QJsonObject{{"w", 1600}, {"l", 600}}}));
    const QJsonObject ct = storedFrameData(QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"));
    EXPECT_EQ(ct.value("value_range").toObject(), (QJsonObject{{"min", 128}, {"max", 2191}}))
        << QJsonDocument(ct).toJson().toStdString();
}

int StorageTablesTest::insertStudy(const Storage::StudyRecord &study, int userId)
{
    DatabaseConnection connection;
    // The study is written in its own transaction and committed, so later connections and queries
    // see the row.
    QSqlDatabase db = connection.beginTransaction(false);
    // Stays -1 when the insert does not return an id.
    int id = -1;
    const QString folder = QStringLiteral("2024/3/7/%1/%2").arg(userId).arg(study.studyUid);
    const Result result = Storage::Database::insertStudy(db, study, folder, userId, &id);
    // An error result fails the test but the id is still returned, so callers can assert on it.
    EXPECT_FALSE(result.isError()) << result.body.toStdString();
    EXPECT_TRUE(connection.commit());
    return id;
}

void StorageTablesTest::addSeries(int studyId, const QString &uid, const QVariant &number, const QString &modality,
                                  const QString &region)
{
    DatabaseConnection connection;
    // A plain connection with no transaction; the insert stands as soon as it runs.
    QSqlDatabase db = connection.database(false);
    QSqlQuery query(db);
    query.prepare("insert into DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY, SERIES_REGION, "
                  "USER_ID) values (:study, :uid, :number, :modality, :region, 1)");
    query.bindValue(":study", studyId);
    query.bindValue(":uid", uid);
    // A null `QVariant` stores a null `SERIES_NUMBER`, which `StudyTableTest` relies on.
    query.bindValue(":number", number);
    query.bindValue(":modality", modality);
    query.bindValue(":region", region);
    ASSERT_TRUE(query.exec());
}

Storage::StudyRecord sampleStudy(const QString &uid)
{
    Storage::StudyRecord study;
    study.studyUid = uid;
    study.patient.patientId = QStringLiteral("pid-7");
    study.patient.name = QStringLiteral("müller^jörg");
    study.patient.sex = QStringLiteral("M");
    study.patient.birthDate = QStringLiteral("19700102");
    study.study.accessionNumber = QStringLiteral("acc1");
    study.study.description = QStringLiteral("head ct");
    study.study.date = QStringLiteral("20240307");
    study.study.time = QStringLiteral("101500");
    study.study.patientAge = QStringLiteral("054Y");
    // Zero counters let the counter tests add deltas and compare the sums directly.
    study.seriesCount = 0;
    study.objectCount = 0;
    study.imageCount = 0;
    // A fixed UTC import time makes the read-back comparison exact on every dialect.
    study.importDateTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return study;
}

QString errorOf(const Result &result)
{
    // Parses the error JSON of a failed result and returns its code; a success returns a null
    // string.
    return result.isError() ? ApiError::fromJson(result.body).error : QString();
}
