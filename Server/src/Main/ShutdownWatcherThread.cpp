#include "ShutdownWatcherThread.h"

#include "Log/Log.h"
#include "Process/ServiceNotifier.h"
#include "Process/SignalPipe.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace Nimbra {

namespace {

std::mutex watcherMutex;
std::weak_ptr<ShutdownWatcherThread> liveWatcher;
std::atomic<bool> serviceMode{false};

void exitApplicationLoop()
{
    // Queued into the application's thread: the loop ends there, between
    // two events, never in the middle of one.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace

std::shared_ptr<ShutdownWatcherThread> ShutdownWatcherThread::instance()
{
    std::lock_guard<std::mutex> lock(watcherMutex);
    std::shared_ptr<ShutdownWatcherThread> watcher = liveWatcher.lock();
    if (!watcher) {
        // Handlers go in before this returns: a stop signal that arrives
        // while the thread is still starting must already be caught.
        if (!Process::SignalPipe::install())
            Tessal::Log::error(QStringLiteral("failed to install console signal handlers"));
        watcher.reset(new ShutdownWatcherThread);
        liveWatcher = watcher;
        watcher->start(QThread::InheritPriority);
    }
    return watcher;
}

ShutdownWatcherThread::~ShutdownWatcherThread()
{
    m_finishing = true;
    Process::SignalPipe::wake();
    wait();
    std::lock_guard<std::mutex> lock(watcherMutex);
    if (liveWatcher.expired())
        liveWatcher.reset();
}

void ShutdownWatcherThread::setServiceMode(bool service)
{
    serviceMode = service;
}

void ShutdownWatcherThread::run()
{
    if (Process::SignalPipe::readDescriptor() < 0)
        return;
    pollfd watched = {Process::SignalPipe::readDescriptor(), POLLIN, 0};
    while (!m_finishing) {
        const int ready = ::poll(&watched, 1, -1);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        unsigned char signalNumber = 0;
        while (::read(watched.fd, &signalNumber, 1) == 1) {
            if (signalNumber == 0)
                continue; // a wake-up from the destructor
            if (serviceMode && signalNumber == SIGTERM)
                Process::ServiceNotifier::notify("STOPPING=1");
            exitApplicationLoop();
        }
    }
}

void requestApplicationExit()
{
    // The watcher itself keeps running until it is released: it must go on
    // catching signals while the stop sequence runs.
    exitApplicationLoop();
}

} // namespace Nimbra
