#pragma once

#include <cstdint>

namespace Jpeg {

// A process-wide store of freed large blocks for the next frames. Memory
// fresh from the system costs a page fault per page touched and, when it goes
// back, a shootdown on every core; on the workers of a parallel encode that
// cost more than the coding did. It keeps up to 32 MiB.

// A kept block of this alignment and at least `bytes` bytes, of which at most
// a fourth goes unused; null when none fits. Its contents are stale.
void *takeRecycledMemory(std::int64_t bytes, int alignment);
// Keeps a block that came from malloc or posix_memalign with that size and
// alignment; false when it is not kept, and the caller frees it.
bool recycleMemory(void *p, std::int64_t bytes, int alignment);

} // namespace Jpeg
