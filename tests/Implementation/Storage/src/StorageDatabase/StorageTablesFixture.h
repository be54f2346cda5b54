#pragma once

#include "DialectFixture.h"

#include "Http/Result.h"

#include <QJsonObject>

#include "StorageDatabase/StudyRecord.h"

// A database with both parts created and the pool installed, on each dialect.
class StorageTablesTest : public DialectTest
{
protected:
    void SetUp() override;

    // The row count of a statement "select count(*) ...".
    int count(const QString &statement) { return scalar(statement).toInt(); }
    // The stored display data (DICOM_IMAGE.DATA) of one frame of an object.
    QJsonObject storedFrameData(const QString &sopInstanceUid, int frame = 0);
    // CT_small and MR_small stored with the value range their pixels give,
    // not the one MR_small's tags claim (0 to 4000), and MR_small's window.
    void expectSampleFramesStoredWithComputedRanges();

    // Stores the study row under 2024/3/7/<user>/<uid>; its id.
    int insertStudy(const Nimbra::Storage::StudyRecord &study, int userId = 1);
    void addSeries(int studyId, const QString &uid, const QVariant &number, const QString &modality,
                   const QString &region);
};

// The tables with a storage tree under the test's folder.
class StorageTreeTest : public StorageTablesTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString storageRoot;
};

// The code word of an error result, empty for success.
QString errorOf(const Nimbra::Result &result);

// A study of patient pid-7 of 7 March 2024, with empty counters.
Nimbra::Storage::StudyRecord sampleStudy(const QString &uid);
