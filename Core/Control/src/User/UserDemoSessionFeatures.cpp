/*
 * Describes what the demo account may do. Session info marks the session as a demo and lists the
 * editing and management features that are switched off for the study list and the viewer. The
 * base class then adds its own information. The viewer offers report-open and remote-open actions
 * plus export, and the study list offers the same with link listing added.
 */
#include "User/UserDemoSessionFeatures.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// The disabled lists are built with the same editing data-source helpers a full user gets, plus
// both management feature sets.
Result UserDemoSessionFeatures::writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                                                 HttpRequestController *controller) const
{
    reply.insert(QStringLiteral("demoSession"), true);
    // What a full user has and the demo account lacks.
    QJsonObject studyList = editingDataSourceFeatures(true, allowsStudyExport());
    insertUserManagementFeatures(studyList);
    QJsonObject viewer = editingDataSourceFeatures(false, allowsStudyExport());
    insertViewerManagementFeatures(viewer);
    reply.insert(QStringLiteral("disabled-features"),
                 QJsonObject{{QStringLiteral("study-list"), studyList}, {QStringLiteral("viewer"), viewer}});
    return BaseUserSessionFeatures::writeSessionInfo(session, reply, controller);
}

// The study list offers the viewer's actions plus listing links.
QJsonObject UserDemoSessionFeatures::studyListFeatures() const
{
    QJsonObject features = viewerFeatures();
    appendToArrayMember(features, QStringLiteral("links"), {QStringLiteral("list")});
    return features;
}

// The same export actions are appended to both the local and the remote action lists.
QJsonObject UserDemoSessionFeatures::viewerFeatures() const
{
    const bool personal = allowsPersonalData();
    const QStringList exporting = exportActions(allowsStudyExport());
    QJsonObject features;
    insertLocalAndRemoteActions(features, reportOpenActions(personal) << exporting,
                                remoteOpenActions(personal) << exporting);
    insertEducationFeature(features);
    return features;
}

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
