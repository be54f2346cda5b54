/*
 * Implements every dispatcher hook as a no-op: timer and socket notifier registrations are
 * dropped, queries answer that nothing is pending or registered, and wake-ups do nothing.
 */
#include "Thread/ThreadEventDispatcher.h"

#include "Log/Log.h"

namespace Nimbra {

ThreadEventDispatcher::ThreadEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
{
}

ThreadEventDispatcher::~ThreadEventDispatcher() = default;

bool ThreadEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags)
{
    // Reaching here means an event loop asked this dispatcher for work it never holds; it logs the
    // call and reports that no event was processed.
    Tessal::Log::error(QStringLiteral("ThreadEventDispatcher::processEvents() is called (should never happen)"));
    return false;
}

bool ThreadEventDispatcher::hasPendingEvents()
{
    return false;
}

void ThreadEventDispatcher::registerSocketNotifier(QSocketNotifier *)
{
}

void ThreadEventDispatcher::unregisterSocketNotifier(QSocketNotifier *)
{
}

void ThreadEventDispatcher::registerTimer(int, int, Qt::TimerType, QObject *)
{
}

bool ThreadEventDispatcher::unregisterTimer(int)
{
    return false;
}

bool ThreadEventDispatcher::unregisterTimers(QObject *)
{
    return false;
}

QList<QAbstractEventDispatcher::TimerInfo> ThreadEventDispatcher::registeredTimers(QObject *) const
{
    return {};
}

int ThreadEventDispatcher::remainingTime(int)
{
    // -1 is Qt's answer for a timer it does not know.
    return -1;
}

void ThreadEventDispatcher::wakeUp()
{
}

void ThreadEventDispatcher::interrupt()
{
}

void ThreadEventDispatcher::flush()
{
}

} // namespace Nimbra
