#pragma once

#include "Logging/Log.h"

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <memory>

namespace Nimbra {
namespace Implementation {

class LogFileRotateWriter;

// The process's concrete log: formats each message into one line, keeps the
// lines in a shared pending buffer until a log file is open, writes them to
// the file and echoes them to the console.
class Log : public Nimbra::Log
{
public:
    // The pending buffer is dropped once it grows beyond this many bytes.
    static constexpr int pendingBufferLimit = 4096;

    // A null writer makes a console-only log.
    Log(int level, std::shared_ptr<LogFileRotateWriter> writer);
    ~Log() override;

    void flush() override;
    bool write(int level, const QString &message) override;

    static QString levelTag(int level);
    // The text between the parentheses of a high-precision line.
    static QString formatElapsed(qint64 nanoseconds);
    // One finished line, line feed included; a negative elapsed time leaves
    // the elapsed part out.
    static QString formatLine(const QDateTime &localTime, qint64 elapsedNanoseconds, const QString &tag,
                              const QString &message, int maxMessageLength);

private:
    void writeLine(const QString &tag, const QString &message, std::FILE *extraStream);

    std::shared_ptr<LogFileRotateWriter> m_writer;
};

} // namespace Implementation
} // namespace Nimbra
