#pragma once

#include "Dicom/Network/StudyListRecord.h"
#include "Json/StudyInfo.h"

#include <QString>
#include <QStringList>

class QSqlRecord;

namespace Nimbra::Storage {

// One stored study as DICOM_STUDY holds it; also the snapshot of a study
// being stored. It is the summary the API sends, read from a row.
struct StudyRecord : StudyInfo
{
    // A row that carries the study columns of every study read.
    static StudyRecord fromSqlRecord(const QSqlRecord &record);
    // A study as a PACS search answered it; no import time.
    static StudyRecord fromStudyListRecord(const Tessal::Dicom::StudyListRecord &record);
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
