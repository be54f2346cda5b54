/*
 * Gives the process one StartupSeams object, built on the first call and shared by every later
 * caller.
 */
#include "StartupSeams.h"

namespace Nimbra {

StartupSeams &startupSeams()
{
    static StartupSeams seams;
    return seams;
}

} // namespace Nimbra
