#pragma once

#include "Log/Log.h"
#include "Logging/LogSettings.h"

#include <QString>

#include <functional>
#include <memory>

namespace Nimbra {

namespace Implementation {
class LogFileRotateWriter;
}

// Makes a new, not yet opened file writer for the settings, or returns null.
using LogWriterFactory =
    std::function<std::shared_ptr<Implementation::LogFileRotateWriter>(const LogSettings &settings)>;

// The writer the rotate strategy of the settings asks for.
std::shared_ptr<Implementation::LogFileRotateWriter> makeLogWriter(const LogSettings &settings);

// The server-side log. It opens with one settings value; every thread that
// logs reads the settings of the open log through the getters.
class Log : public Tessal::Log
{
public:
    explicit Log(int level);

    // Installs a console-only log at info level unless a log is installed.
    static void ensureConsoleLog();
    // Takes the settings, creates the file writer and installs the file log;
    // when the writer cannot be made or opened, logs why and carries on
    // console-only.
    static bool open(const LogSettings &settings);
    static void close();

    // Console output of the open log, switched on by whoever must see the
    // log (a maintenance command, a file that failed to open).
    static void setLogToConsole(bool enabled);
    // Replaces makeLogWriter (tests); an empty factory restores it.
    static void setWriterFactory(LogWriterFactory factory);
    // Puts the settings of the log back to their defaults (tests).
    static void resetSettings();

    static LogSettings settings();
    static bool logToConsole();
    static bool immediateFlush();
    static bool highPrecisionTime();
    // -1 when unlimited.
    static int maxMessageLength();
    static QString filePath();
    // Time since the log file was last opened.
    static qint64 elapsedNanoseconds();
};

} // namespace Nimbra
