#pragma once

namespace Nimbra {

struct StartupSeams;

// Plugs the subsystems of this build into the run sequence.
void installStartupSteps(StartupSeams &seams);

} // namespace Nimbra
