#pragma once

namespace Nimbra::Render {

// "/dataContext/create" and "/dataContext/close" on the render route tree.
void registerDataContextRoutes();

} // namespace Nimbra::Render
