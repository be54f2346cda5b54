/*
 * Declares the general options and the command option, and reads them once the parser has
 * processed the arguments. The options are file-scope constants, so the functions that add them
 * and the ones that read them use the same objects. applyGeneralOptions changes process-wide
 * switches; the remaining readers only query the parser and fall back to defaults when an option
 * is absent.
 */
#include "Main/CommandLineOptions.h"

#include "Log/Log.h"
#include "Main/StrictMode.h"
#include "Thread/Thread.h"

#include <QCommandLineOption>
#include <QStringList>

namespace Nimbra {

namespace {

constexpr int defaultMaxThreadPoolThreads = 4;

const QCommandLineOption configOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                                      QStringLiteral("configuration file path"), QStringLiteral("file"));
const QCommandLineOption maxThreadPoolThreadsOption(
    QStringLiteral("max-thread-pool-threads"),
    QStringLiteral("maximum thread pool threads count (default: %1)").arg(defaultMaxThreadPoolThreads),
    QStringLiteral("count"));
// A flag without a value: being set turns strict mode on, and nothing here turns it off.
const QCommandLineOption strictModeOption(QStringLiteral("strict-mode"),
                                          QStringLiteral("exit when non critical error happened"));
const QCommandLineOption threadEventDispatcherOption(QStringLiteral("enable-thread-event-dispatcher"),
                                                     QStringLiteral("enable/disable thread event dispatcher"),
                                                     QStringLiteral("true|false"));
const QCommandLineOption commandOption(QStringList{QStringLiteral("C"), QStringLiteral("cmd")},
                                       QStringLiteral("send command to another instance"),
                                       QStringLiteral("COMMAND"));

} // namespace

void addGeneralOptions(QCommandLineParser &parser, bool withConfiguration)
{
    if (withConfiguration)
        parser.addOption(configOption);
    parser.addOption(maxThreadPoolThreadsOption);
    parser.addOption(strictModeOption);
    parser.addOption(threadEventDispatcherOption);
    parser.addHelpOption();
    parser.addVersionOption();
}

// Called once, after the arguments were processed.
void applyGeneralOptions(const QCommandLineParser &parser)
{
    if (parser.isSet(strictModeOption)) {
        Tessal::Log::info(QStringLiteral("strict mode enabled"));
        setStrictMode(true);
    }

    if (parser.isSet(threadEventDispatcherOption)) {
        const QString value = parser.value(threadEventDispatcherOption);
        const QString lower = value.toLower();
        // The comparison ignores case, so "TRUE" and "False" are accepted. Any other value logs an
        // error and leaves the dispatcher setting as it was.
        if (lower == QLatin1String("true") || lower == QLatin1String("false")) {
            Thread::setEventDispatcherEnabled(lower == QLatin1String("true"));
        } else {
            Tessal::Log::error(QStringLiteral("invalid %1 option value: %2")
                                   .arg(threadEventDispatcherOption.names().constFirst(), value));
        }
    }
}

// The value is returned as given, not resolved to an absolute path.
QString configurationFilePath(const QCommandLineParser &parser, const QString &defaultPath)
{
    return parser.isSet(configOption) ? parser.value(configOption) : defaultPath;
}

int maxThreadPoolThreads(const QCommandLineParser &parser)
{
    if (!parser.isSet(maxThreadPoolThreadsOption))
        return defaultMaxThreadPoolThreads;
    // Parsed in base 10, so "08" gives 8; an empty or non-numeric value such as "four" gives 0.
    return parser.value(maxThreadPoolThreadsOption).toInt(nullptr, 10);
}

void addCommandOption(QCommandLineParser &parser)
{
    parser.addOption(commandOption);
}

// Checked before a server run is started, so a set command keeps this process from starting the
// server.
bool isCommandSet(const QCommandLineParser &parser)
{
    return parser.isSet(commandOption);
}

QString commandValue(const QCommandLineParser &parser)
{
    return parser.value(commandOption);
}

} // namespace Nimbra
