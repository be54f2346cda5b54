/*
 * Collects the logging settings in one shared store and finally opens the log with them.
 * setDefaultLogFilePath seeds both the default and the collected file path. readLoggingSection and
 * applyLogOptions each take the current collected value, overwrite only the keys they find and
 * store it back, so for each key the source read later wins. configureLog then fills an empty
 * path, probes the file and hands the whole value to Log::open. Rejected values are reported
 * through the shared log; what each key falls back to is noted where it is read.
 */
#include "Logging/LogConfiguration.h"

#include "Json/JsonNumber.h"
#include "Log/Log.h"
#include "Logging/Log.h"
#include "Logging/LogSettings.h"
#include "Main/StrictMode.h"
#include "Settings/SettingsStore.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

namespace Nimbra {

namespace {

// The parser still accepts the option, but --help does not list it; the deprecated spellings are
// built this way.
QCommandLineOption hiddenOption(const QStringList &names, const QString &description)
{
    QCommandLineOption option(names, description);
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

// Takes a value. An empty value clears the collected path, which configureLog later replaces with
// the default or rejects in strict mode.
const QCommandLineOption logFileOption(QStringList{QStringLiteral("l"), QStringLiteral("log")},
                                       QStringLiteral("log file path"), QStringLiteral("file"));
const QCommandLineOption logLevelOption(QStringLiteral("log-level"),
                                        QStringLiteral("log level: [error warning info debug]"),
                                        QStringLiteral("level"));
// Both spellings belong to one option, so either makes isSet true; applyLogOptions tells them
// apart by which name appears in optionNames.
const QCommandLineOption logToConsoleOption(
    QStringList{QStringLiteral("log-to-console"), QStringLiteral("no-log-to-console")},
    QStringLiteral("enable/disable logging to console (default: enable)"));
const QCommandLineOption highPrecisionTimeOption(
    QStringList{QStringLiteral("log-high-precision-time"), QStringLiteral("no-log-high-precision-time")},
    QStringLiteral("enable/disable high precision log time labels (default: disable)"));
// The old spellings of the precision switch. applyLogOptions honours them, with a warning, only
// when the new spelling of the same sense is absent.
const QCommandLineOption deprecatedHighPrecisionTimeOption = hiddenOption(
    QStringList{QStringLiteral("high-precision-log-time-labels"), QStringLiteral("no-high-precision-log-time-labels")},
    QStringLiteral("[deprecated] enable/disable high precision log time labels (default: disable)"));
const QCommandLineOption logFlushOption(
    QStringList{QStringLiteral("log-flush"), QStringLiteral("no-log-flush")},
    QStringLiteral("enable/disable log flush after each message (default: enable)"));

// The store's value. The default path is kept apart from the settings so resetLogSettings can
// restore the file after replacing everything else.
struct Collected
{
    QString defaultFilePath;
    LogSettings settings;
};

using Store = SettingsStore<Collected>;

// Resolved against the current working folder: "logs/a.log" run from /srv gives /srv/logs/a.log.
QString absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Keeps an empty word visible in the failure messages of the parsers.
QString quotedForMessage(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("<empty>") : text;
}

// Only called when the strategy read so far is daily. An absent key keeps its value; a wrong type
// or range logs a failure and also keeps it.
void readDailyRotationKeys(const QJsonObject &logging, LogSettings &settings)
{
    const QJsonValue count = logging.value(QStringLiteral("max_file_count"));
    if (!count.isUndefined()) {
        if (count.isDouble()) {
            // A number that jsonInteger cannot turn into an int falls back to the current count,
            // so the setting stays as it was.
            const int value = jsonInteger<int>(count).value_or(settings.maxFileCount);
            if (value <= 0)
                Tessal::Log::failure(QStringLiteral("'logging.max_file_count' should be positive number"));
            else
                settings.maxFileCount = value;
        } else {
            Tessal::Log::failure(QStringLiteral("invalid 'logging.max_file_count' value, expected JSON integer"));
        }
    }

    const QJsonValue time = logging.value(QStringLiteral("rotate_time"));
    if (!time.isUndefined()) {
        if (time.isString()) {
            // For example "23:15" gives 23:15. Text that does not match the format yields an
            // invalid time, and the previous rotate time stays.
            const QTime rotateTime = QTime::fromString(time.toString(), QStringLiteral("hh:mm"));
            if (rotateTime.isValid())
                settings.rotateTime = rotateTime;
            else
                Tessal::Log::failure(QStringLiteral("'logging.rotate_time' is invalid, expected format 'hh:mm'"));
        } else {
            Tessal::Log::failure(QStringLiteral("invalid 'logging.rotate_time' value, expected JSON string"));
        }
    }
}

} // namespace

// Both fields change in one store update, so the collected file follows the default. This must run
// before any source is read, because a later call would overwrite a path they set.
void setDefaultLogFilePath(const QString &name)
{
    const QString path = absolutePath(name);
    Store::instance().update([&path](Collected &collected) {
        collected.defaultFilePath = path;
        collected.settings.logFilePath = path;
    });
}

QString defaultLogFilePath() { return Store::instance().get(&Collected::defaultFilePath); }

LogSettings logSettings() { return Store::instance().get(&Collected::settings); }

void setLogSettings(const LogSettings &settings) { Store::instance().set(&Collected::settings, settings); }

// Both steps run in one update, so no reader sees the defaults without the default file.
void resetLogSettings()
{
    Store::instance().update([](Collected &collected) {
        collected.settings = LogSettings();
        collected.settings.logFilePath = collected.defaultFilePath;
    });
}

// Must be called before the parser processes the arguments; applyLogOptions reads these same
// option objects afterwards.
void addLogOptions(QCommandLineParser &parser)
{
    parser.addOption(logFileOption);
    parser.addOption(logLevelOption);
    parser.addOption(logToConsoleOption);
    parser.addOption(highPrecisionTimeOption);
    parser.addOption(deprecatedHighPrecisionTimeOption);
    parser.addOption(logFlushOption);
}

// Starts from the collected value, so every option that is not given keeps what an earlier source
// set.
void applyLogOptions(const QCommandLineParser &parser)
{
    LogSettings settings = logSettings();

    if (parser.isSet(logFileOption)) {
        const QString path = parser.value(logFileOption);
        settings.logFilePath = path.isEmpty() ? QString() : absolutePath(path);
    }
    if (parser.isSet(logLevelOption))
        settings.level = parseLogLevel(parser.value(logLevelOption));

    const QStringList names = parser.optionNames();
    const auto given = [&names](const char *name) { return names.contains(QLatin1String(name)); };

    // The positive spelling is checked last and wins: with both --no-log-to-console and
    // --log-to-console the result is true, in either order on the line.
    if (given("no-log-to-console"))
        settings.logToConsole = false;
    if (given("log-to-console"))
        settings.logToConsole = true;

    // The new spelling takes precedence over the deprecated one of the same sense. Enabling is
    // applied after disabling, so when both senses are given, the setting ends up on.
    if (given("no-log-high-precision-time")) {
        settings.highPrecisionTime = false;
    } else if (given("no-high-precision-log-time-labels")) {
        Tessal::Log::warning(QStringLiteral(
            "'--no-high-precision-log-time-labels' is deprecated. Use '--no-log-high-precision-time' instead"));
        settings.highPrecisionTime = false;
    }
    if (given("log-high-precision-time")) {
        settings.highPrecisionTime = true;
    } else if (given("high-precision-log-time-labels")) {
        Tessal::Log::warning(QStringLiteral(
            "'--high-precision-log-time-labels' is deprecated. Use '--log-high-precision-time' instead"));
        settings.highPrecisionTime = true;
    }

    // Same pattern as the console switch: when both are given, flushing stays on.
    if (given("no-log-flush"))
        settings.immediateFlush = false;
    if (given("log-flush"))
        settings.immediateFlush = true;
    setLogSettings(settings);
}

// An absent section changes nothing. A non-object section logs an error and also changes nothing.
void readLoggingSection(const QJsonObject &configuration)
{
    const QJsonValue section = configuration.value(QStringLiteral("logging"));
    if (section.isUndefined())
        return;
    if (!section.isObject()) {
        Tessal::Log::error(QStringLiteral("invalid config 'logging', expected JSON object"));
        return;
    }
    const QJsonObject logging = section.toObject();
    LogSettings settings = logSettings();

    // A non-string value reads as empty, so parseLogLevel logs an unknown '<empty>' level and the
    // level becomes info.
    if (logging.contains(QStringLiteral("log_level")))
        settings.level = parseLogLevel(logging.value(QStringLiteral("log_level")).toString());
    // toBool gives false for any non-boolean, so for example "log_to_console": "yes" turns console
    // output off.
    if (logging.contains(QStringLiteral("log_to_console")))
        settings.logToConsole = logging.value(QStringLiteral("log_to_console")).toBool();
    if (logging.contains(QStringLiteral("high_precision_time")))
        settings.highPrecisionTime = logging.value(QStringLiteral("high_precision_time")).toBool();
    if (logging.contains(QStringLiteral("immediate_flush")))
        settings.immediateFlush = logging.value(QStringLiteral("immediate_flush")).toBool();

    if (logging.contains(QStringLiteral("log_file"))) {
        const QJsonValue file = logging.value(QStringLiteral("log_file"));
        // A non-string value, or a string that is blank after trimming, leaves the path unchanged
        // without a message.
        const QString path = file.toString().trimmed();
        // Relative to the working folder, as on the command line, not to the
        // folder of the configuration file.
        if (file.isString() && !path.isEmpty())
            settings.logFilePath = absolutePath(path);
    }

    if (logging.contains(QStringLiteral("rotate_strategy"))) {
        const QJsonValue strategy = logging.value(QStringLiteral("rotate_strategy"));
        if (strategy.isString()) {
            // An unknown word is logged by parseRotateStrategy and keeps the previous strategy.
            if (const std::optional<LogRotateStrategy> value = parseRotateStrategy(strategy.toString()))
                settings.rotateStrategy = *value;
        } else {
            Tessal::Log::warning(QStringLiteral("'logging.rotate_strategy' should be a JSON string"));
        }
    }

    if (logging.contains(QStringLiteral("max_message_length"))) {
        // Anything that is not a positive integer means unlimited: 500 stays 500, while 0, -3 or
        // "abc" give -1.
        const int length = jsonInteger<int>(logging.value(QStringLiteral("max_message_length"))).value_or(-1);
        settings.maxMessageLength = length > 0 ? length : -1;
    }

    // The strategy as it stands after this section decides: when this section disables rotation,
    // its max_file_count and rotate_time are not read.
    if (settings.rotateStrategy == LogRotateStrategy::Daily)
        readDailyRotationKeys(logging, settings);
    setLogSettings(settings);
}

// Works on a copy, so a default path filled in here reaches the log but is never written back to
// the store.
int configureLog()
{
    LogSettings settings = logSettings();

    QString &path = settings.logFilePath;
    if (path.isEmpty()) {
        // In strict mode an empty path ends the start with code 8 before any file is touched.
        if (strictMode()) {
            Tessal::Log::error(QStringLiteral("log file can't be empty"));
            return 8;
        }
        path = defaultLogFilePath();
        Tessal::Log::warning(QStringLiteral("log file is empty. it set as default: %1").arg(path));
    }

    {
        // Creates a missing file; without strict mode a failure is left to the
        // log's own open, which reports it and goes on console-only.
        QFile trial(path);
        // Opened for append, so existing content is kept. The QFile closes at the end of this
        // scope, before Log::open opens the file itself.
        if (!trial.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text) && strictMode()) {
            Tessal::Log::error(QStringLiteral("log file '%1' open error: %2").arg(path, trial.errorString()));
            return 8;
        }
    }

    // The result of Log::open is not checked: a writer that fails leaves the server running with
    // console output only.
    Log::open(settings);
    return 0;
}

// The list position is cast straight to the level, so the order must match the level values; for
// example, "warning" is index 2. Matching is case-sensitive, so "Debug" is unknown and gives info.
Tessal::Log::Level parseLogLevel(const QString &text)
{
    static const QStringList words{QStringLiteral("failure"), QStringLiteral("error"), QStringLiteral("warning"),
                                   QStringLiteral("info"), QStringLiteral("debug")};
    const int index = words.indexOf(text);
    if (index >= 0)
        return Tessal::Log::Level(index);
    Tessal::Log::failure(QStringLiteral("unknown log level: '%1'").arg(quotedForMessage(text)));
    return Tessal::Log::Info;
}

// The words must match exactly, case included.
std::optional<LogRotateStrategy> parseRotateStrategy(const QString &text)
{
    if (text == QLatin1String("disabled"))
        return LogRotateStrategy::Disabled;
    if (text == QLatin1String("daily"))
        return LogRotateStrategy::Daily;
    Tessal::Log::failure(QStringLiteral("unknown rotate strategy: '%1'").arg(quotedForMessage(text)));
    return std::nullopt;
}

} // namespace Nimbra
