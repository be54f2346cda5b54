#pragma once

#include <QString>

#include <atomic>
#include <memory>

namespace Tessal {

// The process-wide log. Code never holds a log object: it calls one of the
// five level functions with a finished message, and the message goes to the
// log installed for the whole process at that moment.
class Log
{
public:
    enum Level : int {
        Disabled = -1,
        Failure = 0,
        Error = 1,
        Warning = 2,
        Info = 3,
        Debug = 4,
    };

    explicit Log(int level);
    virtual ~Log();

    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    virtual void flush() = 0;
    virtual bool write(int level, const QString &message) = 0;

    int level() const;

    // Returns false when no log is installed, true when the level filtered the
    // message out, otherwise what the log's write returned.
    static bool log(int level, const QString &message);

    // Whether a message of the level would be written; a hot path asks before
    // it builds one.
    static bool enabled(int level);

    static bool failure(const QString &message);
    static bool error(const QString &message);
    static bool warning(const QString &message);
    static bool info(const QString &message);
    static bool debug(const QString &message);

    static std::shared_ptr<Log> instance();
    static void setInstance(std::unique_ptr<Log> log);
    static void resetInstance();
    static void setLevel(int level);

private:
    std::atomic<int> m_level;
};

} // namespace Tessal
