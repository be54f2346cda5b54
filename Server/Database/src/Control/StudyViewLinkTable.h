#pragma once

#include "Control/StudyViewLink.h"
#include "Database/SqlQuery.h"
#include "Http/Result.h"

#include <QStringList>
#include <QTimeZone>

class QSqlRecord;

namespace Tessal {
namespace Dicom {
class TagQuery;
}
} // namespace Tessal

namespace Nimbra {

namespace Control {

namespace Database {

// STUDY_UID, PATIENT_NAME, ... STUDY_REGIONS: the study columns of a link.
QStringList studyColumnNames();
void bindStudyColumns(SqlQuery &statement, const Tessal::Dicom::StudyListRecord &study);
Tessal::Dicom::StudyListRecord readStudyColumns(const QSqlRecord &record);

Result addStudyViewLink(quint32 userId, const QString &linkUuid, const QJsonObject &parameters,
                        const Tessal::Dicom::StudyListRecord &study, const QString &comment);
// Matches the UUID byte for byte; a NULL user reads as 0.
Result findStudyViewLink(const QString &linkUuid, qint64 &id, int &userId, Tessal::Dicom::StudyListRecord &study,
                         QJsonObject &parameters);
// Newest first; a negative user id searches every user's links, a negative
// count reads to the end.
Result findStudyViewLinks(int userId, const Tessal::Dicom::TagQuery &filter, const QTimeZone &zone, int startOffset,
                          int count, StudyViewLinks &links);

} // namespace Database

} // namespace Control

} // namespace Nimbra
