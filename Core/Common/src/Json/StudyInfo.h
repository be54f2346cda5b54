#pragma once

#include "Dicom/Model/PatientInfo.h"
#include "Dicom/Model/StudyInfo.h"
#include "Dicom/Network/StudyListRecord.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTime>

namespace Nimbra {

// The study summary the storage role hands to the control role and the
// browser: patient and study texts as DICOM holds them, the series' lists
// and counts (-1 when unknown) and the time it was put into storage.
struct StudyInfo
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

    // An anonymized patient keeps sex, birth date and age: only who it is
    // goes.
    QJsonObject writeJson(bool anonymizePatient, bool uidAlways) const;
    // The study JSON of every storage route: always the uid, and the import
    // date when known.
    QJsonObject toJson(bool anonymizePatient = false) const;
    static StudyInfo fromJson(const QJsonObject &object);
    // A study as a search answered it; no import time.
    static StudyInfo fromStudyListRecord(const Tessal::Dicom::StudyListRecord &record);
    Tessal::Dicom::StudyListRecord toStudyListRecord() const;
};

// The time of a DICOM TM text for the JSON writers: only a full HHMMSS,
// with or without a fraction, is one; a shorter value is shown as it was
// stored rather than padded with zeros. Invalid otherwise.
QTime jsonTimeOfDicomTime(const QString &text);

// Each element's text; other elements read as empty texts.
QStringList stringListFromJson(const QJsonArray &array);

} // namespace Nimbra
