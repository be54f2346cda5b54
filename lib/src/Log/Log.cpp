#include "Log.h"

#include <mutex>

namespace Tessal {

namespace {

std::mutex instanceMutex;
std::shared_ptr<Log> currentLog;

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
    const std::shared_ptr<Log> current = instance();
    if (!current)
        return false;
    if (level > current->level())
        return true;
    return current->write(level, message);
}

bool Log::failure(const QString &message) { return log(Failure, message); }
bool Log::error(const QString &message) { return log(Error, message); }
bool Log::warning(const QString &message) { return log(Warning, message); }
bool Log::info(const QString &message) { return log(Info, message); }
bool Log::debug(const QString &message) { return log(Debug, message); }

std::shared_ptr<Log> Log::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return currentLog;
}

void Log::setInstance(std::unique_ptr<Log> log)
{
    std::shared_ptr<Log> previous;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        previous = std::move(currentLog);
        currentLog = std::move(log);
    }
    // The previous log dies outside the lock: its destructor flushes a file.
}

void Log::resetInstance()
{
    std::shared_ptr<Log> previous;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        previous = std::move(currentLog);
    }
}

void Log::setLevel(int level)
{
    const std::shared_ptr<Log> current = instance();
    if (current)
        current->m_level.store(level, std::memory_order_relaxed);
}

} // namespace Tessal
