/*
 * Creates threads that use ThreadEventDispatcher unless a process-wide switch asks for Qt's
 * default dispatcher.
 */
#include "Thread/Thread.h"

#include "Thread/ThreadEventDispatcher.h"

#include <atomic>

namespace Nimbra {

namespace {

std::atomic<bool> qtDispatcherEnabled{false};

} // namespace

Thread::Thread(QObject *parent)
    : Tessal::MethodControllerThread(parent)
{
    // The thread takes ownership of the dispatcher.
    if (!qtDispatcherEnabled.load())
        setEventDispatcher(new ThreadEventDispatcher);
}

Thread::~Thread() = default;

void Thread::setEventDispatcherEnabled(bool enabled)
{
    qtDispatcherEnabled.store(enabled);
}

bool Thread::eventDispatcherEnabled()
{
    return qtDispatcherEnabled.load();
}

} // namespace Nimbra
