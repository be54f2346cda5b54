#pragma once

#include <QThread>

#include <memory>

namespace Nimbra {

// Turns console stop signals into the orderly stop of the run sequence. It
// lives from the moment the server listens until the run function returns;
// before that, signals keep their default effect and end the process.
class ShutdownWatcherThread : public QThread
{
public:
    // The live watcher, created and started when there is none.
    static std::shared_ptr<ShutdownWatcherThread> instance();

    ~ShutdownWatcherThread() override;

    // As a systemd service SIGTERM is the service manager's STOP control,
    // which also reports STOPPING=1.
    static void setServiceMode(bool service);

protected:
    void run() override;

private:
    ShutdownWatcherThread() = default;

    std::atomic<bool> m_finishing{false};
};

// Ends the watcher's loop when one is alive, then the application's loop.
void requestApplicationExit();

} // namespace Nimbra
