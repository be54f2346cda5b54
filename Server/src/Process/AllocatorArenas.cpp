#include "Process/AllocatorArenas.h"

#include <QtGlobal>

#include <algorithm>

#include <malloc.h>
#include <unistd.h>

namespace Nimbra::Process {

int AllocatorArenas::limit()
{
    if (qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        return 0;
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Half the online processors, kept between 2 and 8: 4 processors give 2 arenas, 12 give 6, and
    // 32 give 8.
    const int arenas = int(std::clamp(processors / 2, 2L, 8L));
    return ::mallopt(M_ARENA_MAX, arenas) == 1 ? arenas : 0;
}

} // namespace Nimbra::Process
