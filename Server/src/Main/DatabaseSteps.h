#pragma once

namespace Nimbra {

struct StartupSeams;

// Plugs the database layer into the run sequence: versions, maintenance
// commands, open-and-check and the pool's end.
void installDatabaseSteps(StartupSeams &seams);

} // namespace Nimbra
