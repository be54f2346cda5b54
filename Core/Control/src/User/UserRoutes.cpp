/*
 * Registers the user-facing routes, the administrator and external API routes, and an internal
 * PACS server lookup that takes a node access token instead of a session. It also builds the
 * upload target of a render node's data context.
 */
#include "User/UserRoutes.h"

#include "Admin/AdminRoutes.h"
#include "Admin/ExternalApi.h"
#include "Control/PacsServerTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/NodeAccessTokenArgument.h"
#include "Node/NodeRegistry.h"
#include "User/PacsServerRoutes.h"
#include "User/ReportTemplateRoutes.h"
#include "User/StudyViewLinkRoutes.h"
#include "User/RestrictedToolsRoute.h"
#include "User/UserSettingsRoutes.h"

namespace Nimbra {
namespace Control {

void registerUserRoutes()
{
    registerPacsServerRoutes();
    registerUserSettingsRoutes();
    registerReportTemplateRoutes();
    registerStudyViewLinkRoutes();
    registerRestrictedToolsRoute();
}

// User routes come first, then the administrator routes, the external API routes and the internal
// lookup.
void registerApiRoutes()
{
    registerUserRoutes();
    Admin::registerRoutes();
    Api::registerRoutes();
    noSessionRoute(QStringLiteral("/internal/remote/dicom/servers?aeTitle")).add(Http::Get, getInternalDicomServers);
}

// Every server stored under the AE title is returned, and none found gives an empty array. The
// token is not read here.
Result getInternalDicomServers(const NodeAccessToken &, const QString &aeTitle)
{
    QList<PacsServer> servers;
    const Result found = Database::findPacsServerByAeTitle(aeTitle, servers);
    if (found.isError())
        return found;
    QJsonArray array;
    for (const PacsServer &server : servers)
        array.append(server.toJson());
    return Result::ok(array);
}

// Always returns a single target. For a node address A and context 3 it is
// "A/dataContext/upload?id=3".
QJsonArray renderUploadTargets(int renderNodeId, int dataContextId)
{
    const NodeInfo node = NodeRegistry::renderNode(renderNodeId);
    return QJsonArray{QStringLiteral("%1/dataContext/upload?id=%2").arg(node.address()).arg(dataContextId)};
}

} // namespace Control
} // namespace Nimbra
