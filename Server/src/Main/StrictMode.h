#pragma once

namespace Nimbra {

// Set by --strict-mode: non-critical start-up errors (an unusable log file)
// then end the start instead of being worked around.
bool strictMode();
void setStrictMode(bool enabled);

} // namespace Nimbra
