/*
 * Builds the feature lists a logged-in user's client receives for the study list and the viewer.
 * Both include report actions, remote viewer actions and the export actions allowed by the
 * session. Only the study list adds local management, remote download, user management and link
 * listing, while the viewer adds viewer management.
 */
#include "User/UserSessionFeatures.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// Local actions are report, export and local management. Remote actions are viewer, export and
// remote download.
QJsonObject UserSessionFeatures::studyListFeatures() const
{
    const bool personal = allowsPersonalData();
    const QStringList exporting = exportActions(allowsStudyExport());
    QJsonObject features;
    insertLocalAndRemoteActions(features, reportActions(personal) << exporting << localManagementActions(),
                                remoteViewerActions(personal) << exporting << remoteDownloadActions());
    insertUserManagementFeatures(features);
    appendToArrayMember(features, QStringLiteral("links"), {QStringLiteral("list")});
    insertEducationFeature(features);
    return features;
}

// Export actions sit in both lists, with no data-management or download actions.
QJsonObject UserSessionFeatures::viewerFeatures() const
{
    const bool personal = allowsPersonalData();
    const QStringList exporting = exportActions(allowsStudyExport());
    QJsonObject features;
    insertLocalAndRemoteActions(features, reportActions(personal) << exporting,
                                remoteViewerActions(personal) << exporting);
    insertViewerManagementFeatures(features);
    insertEducationFeature(features);
    return features;
}

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
