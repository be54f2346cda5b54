#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace Nimbra {

using RunFunction = std::function<int(int argc, char **argv, bool isService, std::function<void()> onStarted)>;

// Runs the server as a service when the service manager started the
// process, reporting its states around the run; returns the run's result
// then, and nothing for a console start.
std::optional<int> runAsService(int argc, char **argv, const QString &serviceName, const RunFunction &run);

// Runs the server in the console: stop signals end it in order from the
// moment it listens.
int runInConsole(int argc, char **argv, const RunFunction &run);

} // namespace Nimbra
