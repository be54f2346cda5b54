#include "Main/StartupSteps.h"

#include "Main/DatabaseSteps.h"
#include "Main/RoleSteps.h"
#include "Main/StartupSeams.h"
#include "Http/HttpSteps.h"

namespace Nimbra {

void installStartupSteps(StartupSeams &seams)
{
    // Each subsystem adds its hooks here, one call per subsystem.
    installDatabaseSteps(seams);
    installRoleSteps(seams);
    Control::installHttpSteps(seams);
}

} // namespace Nimbra
