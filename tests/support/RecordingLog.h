#pragma once

#include "Log/Log.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace TestSupport {

// A log that keeps every line in memory. Install it with LogRecorder.
class RecordingLog : public Tessal::Log
{
public:
    struct Line
    {
        int level;
        QString message;
    };

    RecordingLog()
        : Tessal::Log(Debug)
    {
    }

    void flush() override {}

    bool write(int level, const QString &message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({level, message});
        return true;
    }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Installs a RecordingLog as the process log for its lifetime and removes it
// afterwards (the process then has no log).
class LogRecorder
{
public:
    LogRecorder()
    {
        auto log = std::make_unique<RecordingLog>();
        m_log = log.get();
        Tessal::Log::setInstance(std::move(log));
        m_installed = Tessal::Log::instance();
    }

    ~LogRecorder()
    {
        if (Tessal::Log::instance() == m_installed)
            Tessal::Log::resetInstance();
    }

    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    // Messages of one level, or of every level for -1, in the order logged.
    QStringList messages(int level = -1) const
    {
        QStringList result;
        for (const RecordingLog::Line &line : m_log->lines()) {
            if (level < 0 || line.level == level)
                result.append(line.message);
        }
        return result;
    }

    bool contains(int level, const QString &message) const { return messages(level).contains(message); }
    bool contains(const QString &message) const { return messages().contains(message); }

    void clear() { m_log->clear(); }

private:
    RecordingLog *m_log = nullptr;
    // Keeps the recording alive even when a test installs another log.
    std::shared_ptr<Tessal::Log> m_installed;
};

} // namespace TestSupport
