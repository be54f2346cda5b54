/*
 * Answers which tools a session may not use, looking them up for user -1 with the FlagSet and Any
 * filters; a UserSession gets an empty object.
 */
#include "User/RestrictedToolsRoute.h"

#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/ToolSettingsRoutes.h"
#include "Session/UserSession.h"

#include <QJsonObject>

namespace Nimbra {
namespace Control {

void registerRestrictedToolsRoute()
{
    sessionRoute(QStringLiteral("/user/settings/restricted/tools")).add(Http::Get, getRestrictedTools);
}

Result getRestrictedTools(std::shared_ptr<Session> session)
{
    if (std::dynamic_pointer_cast<UserSession>(session))
        return Result::ok(QJsonObject());
    return toolsOfUser(-1, ToolAccessFilter::FlagSet, ToolAccessFilter::Any);
}

} // namespace Control
} // namespace Nimbra
