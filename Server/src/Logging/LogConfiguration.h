#pragma once

#include "Log/Log.h"
#include "Logging/LogSettings.h"

#include <QString>

#include <optional>

class QCommandLineParser;
class QJsonObject;

namespace Nimbra {

// Stores the name resolved against the current working folder. Called
// before the settings are collected: the collected log file starts as it.
void setDefaultLogFilePath(const QString &name);
QString defaultLogFilePath();

// The logging settings collected so far.
LogSettings logSettings();
// Replaces the collected settings (tests).
void setLogSettings(const LogSettings &settings);
// The collected settings back to the defaults and the default file (tests).
void resetLogSettings();

void addLogOptions(QCommandLineParser &parser);
// Copies the logging options given on the command line into the collected
// settings.
void applyLogOptions(const QCommandLineParser &parser);
// Reads the "logging" member of one configuration file's top-level object.
void readLoggingSection(const QJsonObject &configuration);
// Opens the log with the collected settings: 0, or 8 when the log file is
// unusable in strict mode.
int configureLog();

// Unknown words are logged and give info.
Tessal::Log::Level parseLogLevel(const QString &text);
// Unknown words are logged and give nothing.
std::optional<LogRotateStrategy> parseRotateStrategy(const QString &text);

} // namespace Nimbra
