/*
 * Builds the features, the session info and the storage-node session parameters of a study opened
 * through a link. The viewer features offer report-open actions that depend on whether personal
 * data is allowed, and the storage parameters depend on the data source that a subclass supplies.
 */
#include "Session/StudyViewSessionFeatures.h"

namespace Nimbra {
namespace Control {

void StudyViewSessionFeatures::writeFeatures(QJsonObject &features) const
{
    insertViewerFeature(features, viewerFeatures());
}

Result StudyViewSessionFeatures::writeSessionInfo(const std::shared_ptr<Session> &, QJsonObject &reply,
                                                  HttpRequestController *) const
{
    return insertStudyUids(reply, m_studyUid, m_accessionNumber, m_seriesUid);
}

QJsonObject StudyViewSessionFeatures::storageSessionParameters() const
{
    const DataSource source = dataSource();
    // An invalid data source gives an empty object instead of parameters.
    if (!source.isValid())
        return QJsonObject();
    const bool anonymized = isAnonymized();
    // One flag drives all three parts: true gives {"study","series","tags"} each {"required":
    // true}; false gives an empty anonymization object.
    return studyViewStorageParameters(m_studyUid, source, anonymized, anonymized, anonymized);
}

QJsonObject StudyViewSessionFeatures::viewerFeatures() const
{
    QJsonObject sources;
    insertLocalStorageActions(sources, reportOpenActions(allowsPersonalData()));
    QJsonObject object;
    insertDataSourcesFeature(object, sources);
    return object;
}

// The accession number is not written, and the result is always the default Result.
Result insertStudyUids(QJsonObject &reply, const QString &studyUid, const QString &, const QString &seriesUid)
{
    reply.insert(QStringLiteral("studyUid"), studyUid);
    if (!seriesUid.isEmpty())
        reply.insert(QStringLiteral("seriesUid"), seriesUid);
    return Result();
}

QJsonObject studyViewStorageParameters(const QString &studyUid, const DataSource &source, bool anonymizeStudy,
                                       bool anonymizeSeries, bool anonymizeTags)
{
    const QJsonObject required{{QStringLiteral("required"), true}};
    QJsonObject anonymization;
    if (anonymizeStudy)
        anonymization.insert(QStringLiteral("study"), required);
    if (anonymizeSeries)
        anonymization.insert(QStringLiteral("series"), required);
    if (anonymizeTags)
        anonymization.insert(QStringLiteral("tags"), required);
    return {{QStringLiteral("study"), studyUid},
            {QStringLiteral("dataSource"), source.toJson()},
            {QStringLiteral("anonymization"), anonymization}};
}

} // namespace Control
} // namespace Nimbra
