/*
 * Holds one swappable process-wide logger behind a mutex-guarded shared pointer, with two atomics
 * mirroring whether a log is installed and at which level, so a message above that level returns
 * without taking the lock. Otherwise log takes a shared copy of the logger, checks that logger's
 * own level and calls its write. setInstance, resetInstance and setLevel change the pointer and
 * the atomics together under the lock.
 */
#include "Log.h"

#include <mutex>

namespace Tessal {

namespace {

std::mutex instanceMutex;
std::shared_ptr<Log> currentLog;
// The installed log's level, read without the lock on every message.
std::atomic<bool> installed{false};
std::atomic<int> installedLevel{Log::Disabled};

} // namespace

Log::Log(int level)
    : m_level(level)
{
}

Log::~Log() = default;

int Log::level() const
{
    return m_level.load(std::memory_order_relaxed);
}

bool Log::log(int level, const QString &message)
{
    // A filtered-out message returns true when a log is installed and false when none is, so debug
    // with no log gives false.
    if (level > installedLevel.load(std::memory_order_relaxed))
        return installed.load(std::memory_order_relaxed);
    const std::shared_ptr<Log> current = instance();
    if (!current)
        return false;
    // Checked again against the log actually held, since the relaxed atomic may lag a concurrent
    // change.
    if (level > current->level())
        return true;
    return current->write(level, message);
}

bool Log::enabled(int level)
{
    return level <= installedLevel.load(std::memory_order_relaxed);
}

bool Log::failure(const QString &message) { return log(Failure, message); }
bool Log::error(const QString &message) { return log(Error, message); }
bool Log::warning(const QString &message) { return log(Warning, message); }
bool Log::info(const QString &message) { return log(Info, message); }
bool Log::debug(const QString &message) { return log(Debug, message); }

std::shared_ptr<Log> Log::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    // The returned copy keeps the log alive through write even if another thread replaces it.
    return currentLog;
}

void Log::setInstance(std::unique_ptr<Log> log)
{
    std::shared_ptr<Log> previous;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        previous = std::move(currentLog);
        currentLog = std::move(log);
        installed.store(currentLog != nullptr, std::memory_order_relaxed);
        installedLevel.store(currentLog ? currentLog->level() : Disabled, std::memory_order_relaxed);
    }
    // The previous log dies outside the lock: its destructor flushes a file.
}

void Log::resetInstance()
{
    std::shared_ptr<Log> previous;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        // The old log is destroyed when previous leaves scope, after the lock is released.
        previous = std::move(currentLog);
        installed.store(false, std::memory_order_relaxed);
        installedLevel.store(Disabled, std::memory_order_relaxed);
    }
}

void Log::setLevel(int level)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!currentLog)
        return;
    // Updates both the log's level and the mirrored atomic, so the lock-free check in log stays in
    // step.
    currentLog->m_level.store(level, std::memory_order_relaxed);
    installedLevel.store(level, std::memory_order_relaxed);
}

} // namespace Tessal
