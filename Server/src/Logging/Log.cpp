#include "Logging/Log.h"

#include "Logging/Implementation/Log.h"
#include "Logging/Implementation/LogFileRotateWriter.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

namespace Nimbra {

namespace {

qint64 monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Flags are atomics: they are read by every thread that logs.
std::atomic<bool> consoleOutput{true};
std::atomic<bool> flushEachWrite{true};
std::atomic<bool> elapsedTimeInLines{false};
std::atomic<int> messageLengthLimit{std::numeric_limits<int>::max()};
std::atomic<qint64> openedAt{monotonicNanoseconds()};

struct FileSetup
{
    std::mutex mutex;
    QString path;
    LogWriterFactory factory;
};

FileSetup &fileSetup()
{
    static FileSetup setup;
    return setup;
}

} // namespace

Log::Log(int level)
    : Tessal::Log(level)
{
}

void Log::setLogToConsole(bool enabled) { consoleOutput.store(enabled); }
void Log::setImmediateFlush(bool enabled) { flushEachWrite.store(enabled); }
void Log::setHighPrecisionTime(bool enabled) { elapsedTimeInLines.store(enabled); }

void Log::setMaxMessageLength(int length)
{
    messageLengthLimit.store(length > 0 ? length : std::numeric_limits<int>::max());
}

void Log::setFilePath(const QString &path)
{
    FileSetup &setup = fileSetup();
    std::lock_guard<std::mutex> lock(setup.mutex);
    setup.path = path;
}

void Log::setWriterFactory(LogWriterFactory factory)
{
    FileSetup &setup = fileSetup();
    std::lock_guard<std::mutex> lock(setup.mutex);
    setup.factory = std::move(factory);
}

void Log::setConsoleUtf8()
{
}

bool Log::logToConsole() { return consoleOutput.load(); }
bool Log::immediateFlush() { return flushEachWrite.load(); }
bool Log::highPrecisionTime() { return elapsedTimeInLines.load(); }
int Log::maxMessageLength() { return messageLengthLimit.load(); }

QString Log::filePath()
{
    FileSetup &setup = fileSetup();
    std::lock_guard<std::mutex> lock(setup.mutex);
    return setup.path;
}

qint64 Log::elapsedNanoseconds()
{
    return monotonicNanoseconds() - openedAt.load();
}

void Log::ensureConsoleLog()
{
    if (Tessal::Log::instance())
        return;
    setConsoleUtf8();
    setLogToConsole(true);
    Tessal::Log::setInstance(std::make_unique<Implementation::Log>(Tessal::Log::Info, nullptr));
}

bool Log::open()
{
    const std::shared_ptr<Tessal::Log> current = Tessal::Log::instance();
    const int level = current ? current->level() : Tessal::Log::Info;
    const bool consoleWasOn = logToConsole();

    LogWriterFactory factory;
    QString path;
    {
        FileSetup &setup = fileSetup();
        std::lock_guard<std::mutex> lock(setup.mutex);
        factory = setup.factory;
        path = setup.path;
    }

    std::shared_ptr<Implementation::LogFileRotateWriter> writer;
    if (factory)
        writer = factory();
    if (!writer) {
        setLogToConsole(true);
        Tessal::Log::error(QStringLiteral("log file writer was not created"));
        if (!consoleWasOn)
            Tessal::Log::warning(QStringLiteral("log switched to the console forcibly"));
    } else if (!writer->open(path)) {
        setLogToConsole(true);
        Tessal::Log::error(QStringLiteral("log file '%1' open error: %2").arg(path, writer->errorString()));
        writer.reset();
        if (!consoleWasOn)
            Tessal::Log::warning(QStringLiteral("log switched to the console forcibly"));
    }

    openedAt.store(monotonicNanoseconds());
    // Replacing in one step leaves no moment without a log for other threads.
    Tessal::Log::setInstance(std::make_unique<Implementation::Log>(level, std::move(writer)));
    return true;
}

void Log::close()
{
    Tessal::Log::resetInstance();
}

} // namespace Nimbra
