/*
 * Keeps the process-wide log settings and an optional writer factory in a SettingsStore, builds
 * the file writer they call for, and installs an Implementation::Log as the Tessal log instance.
 * open stores the settings, creates and opens the writer, and falls back to a console-only log
 * when either step fails. It then restarts the elapsed clock and swaps the instance; close removes
 * it. ensureConsoleLog installs a console-only Info log only when no instance exists yet.
 */
#include "Logging/Log.h"

#include "Logging/Implementation/Log.h"
#include "Logging/Implementation/LogDailyRotateFileWriter.h"
#include "Logging/Implementation/LogNoRotateFileWriter.h"
#include "Settings/ServerFiles.h"
#include "Settings/SettingsStore.h"

#include <atomic>
#include <chrono>

namespace Nimbra {

namespace {

qint64 monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Setup
{
    LogSettings settings;
    LogWriterFactory writerFactory;
};

using Store = SettingsStore<Setup>;

// Reads one field of the stored settings through a pointer to member, as in
// get(&LogSettings::maxMessageLength).
template <typename T>
T get(T LogSettings::*member)
{
    return Store::instance().update([member](const Setup &setup) { return setup.settings.*member; });
}

// Start point for high-precision times, set at static initialization and again on every open. It
// is atomic because logging threads read it while open may store it.
std::atomic<qint64> openedAt{monotonicNanoseconds()};

} // namespace

std::shared_ptr<Implementation::LogFileRotateWriter> makeLogWriter(const LogSettings &settings)
{
    // Disabled rotation gives a writer that never rotates; every other strategy gives the daily
    // writer, which treats a count below 1 as its default of 30.
    if (settings.rotateStrategy == LogRotateStrategy::Disabled)
        return std::make_shared<Implementation::LogNoRotateFileWriter>();
    return std::make_shared<Implementation::LogDailyRotateFileWriter>(settings.maxFileCount, settings.rotateTime);
}

Log::Log(int level)
    : Tessal::Log(level)
{
}

void Log::setLogToConsole(bool enabled)
{
    Store::instance().update([enabled](Setup &setup) { setup.settings.logToConsole = enabled; });
}

void Log::setWriterFactory(LogWriterFactory factory) { Store::instance().set(&Setup::writerFactory, std::move(factory)); }

void Log::resetSettings() { Store::instance().reset(); }

LogSettings Log::settings() { return Store::instance().get(&Setup::settings); }
bool Log::logToConsole() { return get(&LogSettings::logToConsole); }
bool Log::immediateFlush() { return get(&LogSettings::immediateFlush); }
bool Log::highPrecisionTime() { return get(&LogSettings::highPrecisionTime); }
int Log::maxMessageLength() { return get(&LogSettings::maxMessageLength); }
QString Log::filePath() { return get(&LogSettings::logFilePath); }

qint64 Log::elapsedNanoseconds()
{
    return monotonicNanoseconds() - openedAt.load();
}

void Log::ensureConsoleLog()
{
    if (Tessal::Log::instance())
        return;
    setLogToConsole(true);
    Tessal::Log::setInstance(std::make_unique<Implementation::Log>(Tessal::Log::Info, nullptr));
}

bool Log::open(const LogSettings &settings)
{
    // The level filters what opening itself reports.
    Tessal::Log::setLevel(settings.level);
    // The requested console setting decides whether a forced switch to the console earns a
    // warning.
    const bool consoleWasOn = settings.logToConsole;
    // The settings are stored and the factory is read in the same update.
    const LogWriterFactory factory = Store::instance().update([&settings](Setup &setup) {
        setup.settings = settings;
        return setup.writerFactory;
    });
    const QString &path = settings.logFilePath;
    ServerFiles::addFile(path);

    // A factory set through setWriterFactory takes precedence over makeLogWriter.
    std::shared_ptr<Implementation::LogFileRotateWriter> writer = factory ? factory(settings) : makeLogWriter(settings);
    if (!writer) {
        setLogToConsole(true);
        Tessal::Log::error(QStringLiteral("log file writer was not created"));
        if (!consoleWasOn)
            Tessal::Log::warning(QStringLiteral("log switched to the console forcibly"));
    } else if (!writer->open(path)) {
        setLogToConsole(true);
        Tessal::Log::error(QStringLiteral("log file '%1' open error: %2").arg(path, writer->errorString()));
        // A null writer makes the new log console-only.
        writer.reset();
        if (!consoleWasOn)
            Tessal::Log::warning(QStringLiteral("log switched to the console forcibly"));
    }

    // Restarted so that elapsed times in the new log count from this open.
    openedAt.store(monotonicNanoseconds());
    // Replacing in one step leaves no moment without a log for other threads.
    Tessal::Log::setInstance(std::make_unique<Implementation::Log>(settings.level, std::move(writer)));
    return true;
}

void Log::close()
{
    Tessal::Log::resetInstance();
}

} // namespace Nimbra
