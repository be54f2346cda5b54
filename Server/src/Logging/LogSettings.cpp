/*
 * Gives each new settings value the default log file, and keeps a single process-wide instance.
 */
#include "Logging/LogSettings.h"

#include "Logging/LogConfiguration.h"

namespace Nimbra {

LogSettings::LogSettings()
    : logFilePath(defaultLogFilePath())
{
}

LogSettings &LogSettings::instance()
{
    static LogSettings settings;
    return settings;
}

} // namespace Nimbra
