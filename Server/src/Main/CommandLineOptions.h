#pragma once

#include <QCommandLineParser>
#include <QString>

namespace Nimbra {

// --config (when withConfiguration), --max-thread-pool-threads,
// --strict-mode, --enable-thread-event-dispatcher, then Qt's help and
// version options.
void addGeneralOptions(QCommandLineParser &parser, bool withConfiguration);
// Strict mode and the thread event dispatcher switch; called once, right
// after the arguments were processed.
void applyGeneralOptions(const QCommandLineParser &parser);

QString configurationFilePath(const QCommandLineParser &parser, const QString &defaultPath);
// 0, which the thread pool takes as no cap, for a value that is not a number.
int maxThreadPoolThreads(const QCommandLineParser &parser);

// -C/--cmd: send a command to the running instance instead of starting.
void addCommandOption(QCommandLineParser &parser);
bool isCommandSet(const QCommandLineParser &parser);
QString commandValue(const QCommandLineParser &parser);

} // namespace Nimbra
