#pragma once

namespace Nimbra {

// The whole server process: platform set-up, then the service or console run.
int serverMain(int argc, char **argv);

} // namespace Nimbra
