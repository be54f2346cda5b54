#pragma once

#include "Http/Result.h"

#include <memory>

namespace Nimbra {
namespace Control {

class Session;

// GET "/user/settings/restricted/tools": the tools the session may not use,
// with their defaults; nothing for a full user.
void registerRestrictedToolsRoute();
Result getRestrictedTools(std::shared_ptr<Session> session);

} // namespace Control
} // namespace Nimbra
