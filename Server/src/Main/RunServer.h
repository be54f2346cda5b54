#pragma once

#include <functional>

namespace Nimbra {

// The whole life of the server process after the entry point: start-up,
// the event loop, and the stop in the reverse order. Returns the process
// exit code. `onStarted` runs once the listeners are up (may be empty).
int runServer(int argc, char **argv, bool isService, std::function<void()> onStarted);

} // namespace Nimbra
