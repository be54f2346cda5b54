#pragma once

namespace Nimbra::Render {

// "/session/create", "/session/close", "/pageContext/create" and
// "/pageContext/close" on the render route tree.
void registerSessionRoutes();

} // namespace Nimbra::Render
