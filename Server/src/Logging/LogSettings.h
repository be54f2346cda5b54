#pragma once

#include "Log/Log.h"

#include <QString>
#include <QTime>

namespace Nimbra {

enum class LogRotateStrategy : int {
    Disabled = 1,
    Daily = 2,
};

// The logging settings of the process, collected during start-up from the
// defaults, the "logging" objects of the configuration files and the command
// line, in that order, and handed to the log as one value when it opens.
struct LogSettings
{
    Tessal::Log::Level level = Tessal::Log::Info;
    bool logToConsole = true;
    bool highPrecisionTime = false;
    bool immediateFlush = true;
    // -1: unlimited.
    int maxMessageLength = -1;
    QString logFilePath;
    LogRotateStrategy rotateStrategy = LogRotateStrategy::Daily;
    int maxFileCount = 30;
    QTime rotateTime{4, 0};
};

} // namespace Nimbra
