#pragma once

#include "Query/DataSource.h"
#include "Session/SessionFeatures.h"

#include <QString>

namespace Nimbra {
namespace Control {

// Features of a study opened through a link.
class StudyViewSessionFeatures : public SessionFeatures
{
public:
    StudyViewSessionFeatures(const QString &studyUid, const QString &accessionNumber, const QString &seriesUid)
        : m_studyUid(studyUid), m_accessionNumber(accessionNumber), m_seriesUid(seriesUid)
    {
    }

    void writeFeatures(QJsonObject &features) const override;
    Result writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                            HttpRequestController *controller) const override;
    QJsonObject storageSessionParameters() const override;

    virtual QJsonObject viewerFeatures() const;
    virtual DataSource dataSource() const = 0;

    QString studyUid() const { return m_studyUid; }
    QString accessionNumber() const { return m_accessionNumber; }
    QString seriesUid() const { return m_seriesUid; }

private:
    const QString m_studyUid;
    const QString m_accessionNumber;
    const QString m_seriesUid;
};

// Writes "studyUid" and, when there is one, "seriesUid".
Result insertStudyUids(QJsonObject &reply, const QString &studyUid, const QString &accessionNumber,
                       const QString &seriesUid);
// {"study", "dataSource", "anonymization"} of a storage-node session for one study.
QJsonObject studyViewStorageParameters(const QString &studyUid, const DataSource &source, bool anonymizeStudy,
                                       bool anonymizeSeries, bool anonymizeTags);

} // namespace Control
} // namespace Nimbra
