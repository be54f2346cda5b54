/*
 * Formats each message into one time-stamped UTF-8 line and appends it to a process-wide pending
 * buffer. When this log's writer has an open file, the whole buffer is written there, and the line
 * is then echoed to stderr or stdout. Every Log object shares that buffer, so lines taken by a
 * console-only log before the file opened are written ahead of the first line of the log that
 * replaces it. The buffer's mutex also guards each writer call, flush and close included.
 */
#include "Logging/Implementation/Log.h"

#include "Logging/Implementation/LogFileRotateWriter.h"

#include <QByteArray>

#include <mutex>

namespace Nimbra {
namespace Implementation {

namespace {

// Shared by every log object, so that lines logged by the console log before
// the file opened reach the file through the log that replaces it.
struct PendingLines
{
    std::mutex mutex;
    QByteArray bytes;
};

PendingLines &pendingLines()
{
    // A function-local static: built on first use, with thread-safe construction.
    static PendingLines pending;
    return pending;
}

} // namespace

Log::Log(int level, std::shared_ptr<LogFileRotateWriter> writer)
    : Nimbra::Log(level)
    , m_writer(std::move(writer))
{
}

Log::~Log()
{
    if (m_writer) {
        // Held so that the final flush and close, and any rotation the writer runs when it is
        // destroyed, do not overlap a write made through another log.
        std::lock_guard<std::mutex> lock(pendingLines().mutex);
        m_writer->flush();
        m_writer->close();
        // A daily writer may rotate while it is destroyed; that, too, must
        // not overlap another log's writer.
        m_writer.reset();
    }
    if (logToConsole())
        std::fflush(stdout);
}

void Log::flush()
{
    if (m_writer) {
        std::lock_guard<std::mutex> lock(pendingLines().mutex);
        m_writer->flush();
    }
    if (logToConsole())
        std::fflush(stdout);
}

bool Log::write(int level, const QString &message)
{
    // Failure lines go to stderr instead of stdout, even when console logging is off; every other
    // level reaches the console only when it is on.
    writeLine(levelTag(level), message, level == Failure ? stderr : nullptr);
    return true;
}

QString Log::levelTag(int level)
{
    switch (level) {
    case Disabled: return QStringLiteral("Disabled");
    case Failure: return QStringLiteral("FAILURE");
    case Error: return QStringLiteral("ERROR");
    case Warning: return QStringLiteral("WARN");
    case Info: return QStringLiteral("INFO");
    case Debug: return QStringLiteral("DEBUG");
    default: return QString();
    }
}

QString Log::formatElapsed(qint64 nanoseconds)
{
    // Example: 3725.5 s gives 62 minutes and 5.5 seconds in the minute, then 1 hour and 2 minutes
    // in the hour, so the text is "01:02:05.500000". Under a minute only "05.500000" is written,
    // and days appear unpadded in front.
    const double elapsed = double(nanoseconds) / 1000000000.0;
    const qint64 wholeSeconds = qint64(elapsed);
    const qint64 minutes = wholeSeconds / 60;
    const double secondsInMinute = elapsed - 60.0 * double(minutes);

    QString text;
    if (minutes > 0) {
        const qint64 hours = minutes / 60;
        const qint64 minutesInHour = minutes - 60 * hours;
        if (hours > 0) {
            const qint64 days = hours / 24;
            const qint64 hoursInDay = hours - 24 * days;
            if (days > 0)
                text += QString::number(days) + QLatin1Char(':');
            text += QStringLiteral("%1:").arg(hoursInDay, 2, 10, QLatin1Char('0'));
        }
        text += QStringLiteral("%1:").arg(minutesInHour, 2, 10, QLatin1Char('0'));
    }
    text += QStringLiteral("%1").arg(secondsInMinute, 9, 'f', 6, QLatin1Char('0'));
    return text;
}

QString Log::formatLine(const QDateTime &localTime, qint64 elapsedNanoseconds, const QString &tag,
                        const QString &message, int maxMessageLength)
{
    QString line = localTime.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
    if (elapsedNanoseconds >= 0)
        line += QStringLiteral(" (") + formatElapsed(elapsedNanoseconds) + QLatin1Char(')');
    line += QLatin1Char(' ') + tag + QStringLiteral(": ");
    // A length of 0 or less means no limit; with 5, "abcdefgh" becomes "abcde...".
    if (maxMessageLength > 0 && message.size() > maxMessageLength)
        line += message.left(maxMessageLength) + QStringLiteral("...");
    else
        line += message;
    line += QLatin1Char('\n');
    return line;
}

void Log::writeLine(const QString &tag, const QString &message, std::FILE *extraStream)
{
    const LogSettings current = settings();
    // -1 makes formatLine leave out the elapsed part.
    const qint64 elapsed = current.highPrecisionTime ? elapsedNanoseconds() : -1;
    const QByteArray line
        = formatLine(QDateTime::currentDateTime(), elapsed, tag, message, current.maxMessageLength).toUtf8();

    {
        PendingLines &pending = pendingLines();
        std::lock_guard<std::mutex> lock(pending.mutex);
        // Appended first, so older unwritten lines stay ahead of this one. Without an open file
        // the buffer grows until it passes pendingBufferLimit, and then all of it is dropped: 4000
        // pending bytes plus a 200-byte line make 4200, so everything, this line included, is
        // lost.
        pending.bytes += line;
        if (m_writer && m_writer->isOpen()) {
            // The writer may first rotate, closing and reopening its file, before it takes the
            // bytes.
            m_writer->write(pending.bytes.constData(), pending.bytes.size());
            if (current.immediateFlush)
                m_writer->flush();
        }
        // A writer whose file closed during the write (a failed reopen after
        // rotation) did not take the bytes: keep them like any unwritten line.
        if (m_writer && m_writer->isOpen())
            pending.bytes.clear();
        else if (pending.bytes.size() > pendingBufferLimit)
            pending.bytes.clear();
    }

    std::FILE *target = extraStream ? extraStream : (current.logToConsole ? stdout : nullptr);
    if (target) {
        std::fwrite(line.constData(), 1, size_t(line.size()), target);
        std::fflush(target);
    }
}

} // namespace Implementation
} // namespace Nimbra
