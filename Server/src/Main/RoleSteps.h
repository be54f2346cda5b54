#pragma once

namespace Nimbra {

struct StartupSeams;

// The render and storage roles' part of the run sequence: the object cache
// and the route trees the control role reaches in process.
void installRoleSteps(StartupSeams &seams);

} // namespace Nimbra
