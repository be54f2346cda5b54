/*
 * Wraps the server's run function for a service or a console start. runAsService returns nothing
 * unless the environment marks a service, and both paths go through runWithWatcher. runWithWatcher
 * creates the shutdown watcher only when the run reports that it listens, and releases it after
 * the run returns.
 */
#include "ServiceRunner.h"

#include "Main/ShutdownWatcherThread.h"
#include "Process/ServiceNotifier.h"

#include <memory>

namespace Nimbra {

namespace {

int runWithWatcher(int argc, char **argv, bool isService, const RunFunction &run)
{
    std::shared_ptr<ShutdownWatcherThread> watcher;
    // The callback holds the watcher by reference, so it is cleared before the watcher is released
    // and never outlives this frame.
    std::function<void()> onStarted = [&watcher, isService] {
        watcher = ShutdownWatcherThread::instance();
        if (isService)
            Process::ServiceNotifier::notify("READY=1");
    };
    const int result = run(argc, argv, isService, onStarted);
    onStarted = nullptr;
    // Dropping the last reference destroys the watcher, which wakes its thread and waits for it to
    // end.
    watcher.reset();
    return result;
}

} // namespace

std::optional<int> runAsService(int argc, char **argv, const QString &serviceName, const RunFunction &run)
{
    if (!Process::ServiceNotifier::isService())
        return std::nullopt;
    // systemd knows the unit's name; the status line tells what it runs.
    Process::ServiceNotifier::notify("STATUS=" + serviceName.toUtf8() + " starting");
    ShutdownWatcherThread::setServiceMode(true);
    const int result = runWithWatcher(argc, argv, true, run);
    Process::ServiceNotifier::notify("STATUS=" + serviceName.toUtf8() + " stopped");
    return result;
}

int runInConsole(int argc, char **argv, const RunFunction &run)
{
    return runWithWatcher(argc, argv, false, run);
}

} // namespace Nimbra
