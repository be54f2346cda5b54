#include "Main/StartupSteps.h"

#include "Main/StartupSeams.h"

namespace Nimbra {

void installStartupSteps(StartupSeams &seams)
{
    // Each subsystem adds its hooks here, one call per subsystem.
    (void)seams;
}

} // namespace Nimbra
