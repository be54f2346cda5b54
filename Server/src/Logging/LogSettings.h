#pragma once

#include <QString>
#include <QTime>

namespace Nimbra {

// The logging settings of the process, collected during start-up from the
// defaults, the "logging" objects of the configuration files and the command
// line, in that order.
struct LogSettings
{
    enum LogRotateStrategy : int {
        RotateDisabled = 1,
        RotateDaily = 2,
    };

    LogSettings();

    static LogSettings &instance();

    int level = 3;
    bool logToConsole = true;
    bool highPrecisionTime = false;
    bool immediateFlush = true;
    // -1: unlimited.
    int maxMessageLength = -1;
    QString logFilePath;
    int rotateStrategy = RotateDaily;
    int maxFileCount = 30;
    QTime rotateTime{4, 0};
};

} // namespace Nimbra
