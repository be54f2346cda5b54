#pragma once

#include "Logging/Implementation/LogFileRotateWriter.h"

#include <QDateTime>
#include <QTime>

#include <functional>

namespace Nimbra {
namespace Implementation {

// Moves the log file once a day, at the rotate time, to its name followed by
// its creation date ("drovane.log.2024-05-17"), starts a fresh file and keeps
// only the newest dated files.
class LogDailyRotateFileWriter : public LogFileRotateWriter
{
public:
    // Where the writer learns the time: the local date and time for dates and
    // for the time of day, a monotonic clock for the rotation deadline.
    struct Clock
    {
        std::function<QDateTime()> now;
        std::function<qint64()> monotonicMilliseconds;

        static Clock system();
    };

    static constexpr int defaultMaxFileCount = 30;

    // A count below 1 keeps the default number of files.
    LogDailyRotateFileWriter(int maxFileCount, const QTime &rotateTime, Clock clock = Clock::system());
    ~LogDailyRotateFileWriter() override;

    bool open(const QString &path) override;
    bool needsRotation() override;
    void rotate() override;

    // Deletes the oldest dated files beyond the maximum count.
    void removeOldFiles();
    // Sets the deadline to the next occurrence of the rotate time.
    void scheduleRotation();

    int maxFileCount() const;

    // When the file at the path was created, as far as the file system and
    // the file's content tell.
    static QDateTime fileCreationTime(const QString &path);
    // The time stamp at the start of the file's first line, if it has one.
    static QDateTime firstLineTime(const QString &path);
    // Whether the name is one of the dated names of the log file name.
    static bool isDatedName(const QString &logFileName, const QString &name);

private:
    Clock m_clock;
    int m_rotateTimeMs;
    int m_maxFileCount;
    qint64 m_deadline = 0;
    // Creation time of the current file; known exactly for files this writer
    // started itself.
    QDateTime m_createdAt;
};

} // namespace Implementation
} // namespace Nimbra
