#pragma once

namespace Nimbra::Process {

// The C allocator gives each thread that allocates at once an arena of its
// own, up to eight per processor; with one thread per connection the memory
// freed in those arenas stays with the process after the load has gone.
class AllocatorArenas
{
public:
    // Bounds the arenas by the processor count, unless MALLOC_ARENA_MAX
    // already chose; the number set, or 0 when left alone.
    static int limit();
};

} // namespace Nimbra::Process
