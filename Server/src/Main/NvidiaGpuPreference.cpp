#include <cstdint>

// Hybrid-graphics drivers look this datum up in the executable and run the
// process on the discrete GPU when it is 1.
extern "C" {
__attribute__((visibility("default"), used)) int32_t NvOptimusEnablementCuda = 1;
}
