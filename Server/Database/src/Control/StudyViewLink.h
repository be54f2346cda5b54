#pragma once

#include "Dicom/Network/StudyListRecord.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace Nimbra {

namespace Control {

// One stored study view link with the copy of its study's summary.
struct StudyViewLink
{
    qint64 id = -1;
    qint64 userId = -1;
    QString linkUuid;
    QDateTime generationTime;
    Tessal::Dicom::StudyListRecord study;
    QJsonObject parameters;
    QString comment;
};

using StudyViewLinks = QVector<StudyViewLink>;

} // namespace Control

} // namespace Nimbra
