/*
 * Builds the data source features of a logged-in account: the viewer gets report actions, the
 * study list gets the same report actions followed by export actions.
 */
#include "Session/UserSessionFeatures.h"

namespace Nimbra {
namespace Control {

namespace {

QJsonObject localStorageFeatures(const QStringList &actions)
{
    QJsonObject sources;
    insertLocalStorageActions(sources, actions);
    QJsonObject object;
    insertDataSourcesFeature(object, sources);
    return object;
}

} // namespace

QJsonObject UserSessionFeatures::studyListFeatures() const
{
    return localStorageFeatures(reportActions(allowsPersonalData()) << exportActions(allowsStudyExport()));
}

QJsonObject UserSessionFeatures::viewerFeatures() const
{
    return localStorageFeatures(reportActions(allowsPersonalData()));
}

} // namespace Control
} // namespace Nimbra
