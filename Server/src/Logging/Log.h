#pragma once

#include "Log/Log.h"

#include <QString>

#include <functional>
#include <memory>

namespace Nimbra {

namespace Implementation {
class LogFileRotateWriter;
}

// Makes a new, not yet opened file writer, or returns null.
using LogWriterFactory = std::function<std::shared_ptr<Implementation::LogFileRotateWriter>()>;

// The server-side log. Its static set-up functions are called while start-up
// configures logging; the values they set are read by every thread that logs.
class Log : public Tessal::Log
{
public:
    explicit Log(int level);

    static void setLogToConsole(bool enabled);
    static void setImmediateFlush(bool enabled);
    static void setHighPrecisionTime(bool enabled);
    // 0 or less means unlimited.
    static void setMaxMessageLength(int length);
    static void setFilePath(const QString &path);
    static void setWriterFactory(LogWriterFactory factory);
    // Nothing to do on Linux: the log always writes UTF-8.
    static void setConsoleUtf8();

    // Installs a console-only log at info level unless a log is installed.
    static void ensureConsoleLog();
    // Creates the file writer and installs the file log; when the writer
    // cannot be made or opened, logs why and carries on console-only.
    static bool open();
    static void close();

    static bool logToConsole();
    static bool immediateFlush();
    static bool highPrecisionTime();
    static int maxMessageLength();
    static QString filePath();
    // Time since the log file was last opened.
    static qint64 elapsedNanoseconds();
};

} // namespace Nimbra
