/*
 * Runs a watchdog thread that waits on a condition variable for the destructor's signal and calls
 * the action if the limit passes first. endProcess is one such action.
 */
#include "Main/StopDeadline.h"

#include "Log/Log.h"

#include <QString>

#include <cstdlib>

namespace Nimbra {

StopDeadline::StopDeadline(std::chrono::milliseconds limit, Action action)
    : m_thread([this, limit, action = std::move(action)]() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_done is read under the lock, so a destructor that signals before the wait begins still
        // ends it, and a spurious wake-up does not.
        if (!m_finished.wait_for(lock, limit, [this]() { return m_done; }))
            action();
    })
{
}

StopDeadline::~StopDeadline()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_finished.notify_all();
    m_thread.join();
}

void StopDeadline::endProcess(std::chrono::milliseconds limit)
{
    Tessal::Log::failure(
        QStringLiteral("stop did not finish within %1 s: ending the jobs still running").arg(limit.count() / 1000.0));
    // No destructor runs: the threads still working own what they hold.
    std::_Exit(1);
}

} // namespace Nimbra
