#pragma once

#include <QString>

#include <memory>

class QCommandLineParser;
class QJsonObject;

namespace Nimbra {

namespace Implementation {
class LogFileRotateWriter;
}

// Stores the name resolved against the current working folder.
void setDefaultLogFilePath(const QString &name);
QString defaultLogFilePath();

void addLogOptions(QCommandLineParser &parser);
// Copies the logging options given on the command line into LogSettings.
void applyLogOptions(const QCommandLineParser &parser);
// Reads the "logging" member of one configuration file's top-level object.
void readLoggingSection(const QJsonObject &configuration);
// Hands LogSettings to the log and opens the log file: 0, or 8 when the log
// file is unusable in strict mode.
int configureLog();

// Unknown words are logged and give info (3).
int parseLogLevel(const QString &text);
// Unknown words are logged and give 0.
int parseRotateStrategy(const QString &text);

std::shared_ptr<Implementation::LogFileRotateWriter> makeNoRotateWriter();
std::shared_ptr<Implementation::LogFileRotateWriter> makeDailyRotateWriter();

} // namespace Nimbra
