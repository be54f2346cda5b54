#pragma once

#include "Dicom/Model/PatientInfo.h"
#include "Dicom/Model/StudyInfo.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class QSqlRecord;

namespace Nimbra::Storage {

// One stored study as DICOM_STUDY holds it; also the snapshot of a study
// being stored.
struct StudyRecord
{
    QString studyUid;
    Tessal::Dicom::PatientInfo patient;
    Tessal::Dicom::StudyInfo study;
    QStringList modalities;
    QStringList regions;
    int seriesCount = -1;
    int objectCount = -1;
    int imageCount = -1;
    QDateTime importDateTime;

    // A row that carries the study columns of every study read.
    static StudyRecord fromSqlRecord(const QSqlRecord &record);
};

// Where a stored study's row and files are.
struct StudyLocation
{
    int id = -1;
    // Relative to the storage root.
    QString storageFolder;
};

// List columns hold their items joined with a backslash, an empty list NULL.
QVariant joinedListValue(const QStringList &items);
QStringList splitListValue(const QVariant &value);

} // namespace Nimbra::Storage
