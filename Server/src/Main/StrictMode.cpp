/*
 * Keeps the process-wide strict-mode flag in an atomic, so any thread may read or set it.
 */
#include "StrictMode.h"

#include <atomic>

namespace Nimbra {

namespace {
std::atomic<bool> strictModeFlag{false};
}

bool strictMode() { return strictModeFlag.load(); }
void setStrictMode(bool enabled) { strictModeFlag.store(enabled); }

} // namespace Nimbra
