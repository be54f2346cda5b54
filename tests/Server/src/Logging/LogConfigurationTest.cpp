/*
 * Tests how logging settings are built from the "logging" section of configuration objects and
 * from command-line options. It also covers how configureLog hands those settings to the log and
 * which file writer is chosen. SetUp makes a fresh temporary folder current, so relative log paths
 * resolve under it, and installs a RecordingLog that keeps each message as "<level> <text>". The
 * settings are global: readLoggingSection and applyLogOptions change them in call order, and
 * logSettings reads them back. SetUp and TearDown reset the settings, strict mode and the working
 * folder.
 */
#include "Log/Log.h"
#include "Logging/Implementation/LogDailyRotateFileWriter.h"
#include "Logging/Implementation/LogNoRotateFileWriter.h"
#include "Logging/Log.h"
#include "Logging/LogConfiguration.h"
#include "Logging/LogSettings.h"
#include "Main/StrictMode.h"

#include "TestSupport.h"

#include <QCommandLineParser>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using Nimbra::LogSettings;

// Keeps every message as "<level> <text>" so tests can compare them exactly.
class RecordingLog : public Tessal::Log
{
public:
    // lines belongs to the fixture and must outlive this log.
    explicit RecordingLog(QStringList *lines)
        : Tessal::Log(Tessal::Log::Debug)
        , m_lines(lines)
    {
    }
    // Nothing is buffered, since every message is appended at once.
    void flush() override {}
    bool write(int level, const QString &message) override
    {
        // Serialises appends to the shared list.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The level is written as its number, e.g. 1 for Error and 2 for Warning, as the expected
        // strings show.
        m_lines->append(QStringLiteral("%1 %2").arg(level).arg(message));
        return true;
    }

private:
    std::mutex m_mutex;
    QStringList *m_lines;
};

// Parses text into an object. A syntax error is a non-fatal expectation, because ASSERT cannot be
// used in a function that returns a value.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

class LogConfigurationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFolder = QDir::currentPath();
        // Relative log paths resolve against the current folder, so each case works in its own
        // temporary one.
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
        // Read back after the change so inFolder builds expected paths in the same form that
        // currentPath reports.
        m_folder = QDir::currentPath();
        Nimbra::setStrictMode(false);
        // The default name is set before the reset. The defaults test shows the reset settings
        // then hold it as an absolute path in this folder.
        Nimbra::setDefaultLogFilePath(QStringLiteral("drovane.log"));
        Nimbra::resetLogSettings();
        // Installed last so that messages from the case, not from setup, are recorded.
        Tessal::Log::setInstance(std::make_unique<RecordingLog>(&m_messages));
    }

    void TearDown() override
    {
        // The recording log points at m_messages, so it is removed before the fixture is
        // destroyed. The working folder is restored last.
        Tessal::Log::resetInstance();
        Nimbra::setStrictMode(false);
        Nimbra::resetLogSettings();
        Nimbra::Log::resetSettings();
        QDir::setCurrent(m_previousFolder);
    }

    // Registers the log options, then parses with a program name prepended, because
    // QCommandLineParser treats the first argument as the program.
    void parse(QCommandLineParser &parser, const QStringList &arguments)
    {
        Nimbra::addLogOptions(parser);
        ASSERT_TRUE(parser.parse(QStringList{QStringLiteral("vistrel-server")} + arguments))
            << parser.errorText().toStdString();
    }

    // Uses a fresh parser for every call and applies its options over the current settings.
    void applyCommandLine(const QStringList &arguments)
    {
        QCommandLineParser parser;
        parse(parser, arguments);
        Nimbra::applyLogOptions(parser);
    }

    QString inFolder(const QString &name) const { return m_folder + QLatin1Char('/') + name; }

    QTemporaryDir m_dir;
    QString m_previousFolder;
    QString m_folder;
    QStringList m_messages;
};

TEST_F(LogConfigurationTest, DefaultsWithoutLoggingObjectOrOptions)
{
    // A configuration without "logging" and an empty command line leave the defaults: level 3,
    // console on, immediate flush, unlimited (-1) message length, daily rotation at 04:00 keeping
    // 30 files.
    Nimbra::readLoggingSection(json(R"({"port": 8080})"));
    applyCommandLine({});

    const LogSettings settings = Nimbra::logSettings();
    EXPECT_EQ(settings.level, 3);
    EXPECT_TRUE(settings.logToConsole);
    EXPECT_FALSE(settings.highPrecisionTime);
    EXPECT_TRUE(settings.immediateFlush);
    EXPECT_EQ(settings.maxMessageLength, -1);
    EXPECT_EQ(settings.rotateStrategy, Nimbra::LogRotateStrategy::Daily);
    EXPECT_EQ(settings.maxFileCount, 30);
    EXPECT_EQ(settings.rotateTime, QTime(4, 0));
    EXPECT_EQ(settings.logFilePath, inFolder(QStringLiteral("drovane.log")));
    EXPECT_EQ(Nimbra::defaultLogFilePath(), inFolder(QStringLiteral("drovane.log")));
    EXPECT_TRUE(m_messages.isEmpty());
}

// Sources apply in call order, and each key takes the last value given. Keys set only earlier
// survive, such as console off and length 50 from the included file. The command-line level
// "error" becomes 1.
TEST_F(LogConfigurationTest, LaterSourcesOverrideEarlierOnes)
{
    // An included file is read before the file that includes it.
    Nimbra::readLoggingSection(json(R"({"logging": {"log_level": "debug", "log_file": "included.log",
        "log_to_console": false, "max_message_length": 50, "rotate_time": "03:00"}})"));
    Nimbra::readLoggingSection(json(R"({"logging": {"log_file": "main.log", "immediate_flush": false,
        "rotate_time": "05:30"}})"));
    applyCommandLine({QStringLiteral("--log-level"), QStringLiteral("error"), QStringLiteral("--log"),
                      QStringLiteral("cli.log")});

    const LogSettings settings = Nimbra::logSettings();
    EXPECT_EQ(settings.level, 1);
    EXPECT_EQ(settings.logFilePath, inFolder(QStringLiteral("cli.log")));
    EXPECT_FALSE(settings.logToConsole);
    EXPECT_FALSE(settings.immediateFlush);
    EXPECT_EQ(settings.maxMessageLength, 50);
    EXPECT_EQ(settings.rotateTime, QTime(5, 30));
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join('|').toStdString();
}

// Each configuration is read on top of the defaults with level Error (1). Unknown level words,
// including a number reported as '<empty>', fall back to 3. Blank or non-string file names are
// ignored, and non-boolean flags read as false. Out-of-range or wrongly typed rotation values keep
// the default, some silently, such as a fractional file count. A non-object "logging" logs an
// Error and changes nothing.
TEST_F(LogConfigurationTest, LoggingObjectEdgeCases)
{
    struct Case
    {
        const char *configuration;
        QStringList messages;
        std::function<void(const LogSettings &)> check;
    };
    const LogSettings defaults = Nimbra::logSettings();
    const Case cases[] = {
        {R"({"logging": {"log_level": "WARNING"}})", {"0 unknown log level: 'WARNING'"},
         [](const LogSettings &s) { EXPECT_EQ(s.level, 3); }},
        {R"({"logging": {"log_level": 2}})", {"0 unknown log level: '<empty>'"},
         [](const LogSettings &s) { EXPECT_EQ(s.level, 3); }},
        {R"({"logging": {"log_level": "warning"}})", {}, [](const LogSettings &s) { EXPECT_EQ(s.level, 2); }},
        {R"({"logging": {"log_file": "   "}})", {},
         [&](const LogSettings &s) { EXPECT_EQ(s.logFilePath, defaults.logFilePath); }},
        {R"({"logging": {"log_file": 12}})", {},
         [&](const LogSettings &s) { EXPECT_EQ(s.logFilePath, defaults.logFilePath); }},
        {R"({"logging": {"log_file": " logs/server.log "}})", {},
         [&](const LogSettings &s) { EXPECT_EQ(s.logFilePath, inFolder(QStringLiteral("logs/server.log"))); }},
        {R"({"logging": {"log_to_console": "yes", "immediate_flush": 1, "high_precision_time": true}})", {},
         [](const LogSettings &s) {
             EXPECT_FALSE(s.logToConsole);
             EXPECT_FALSE(s.immediateFlush);
             EXPECT_TRUE(s.highPrecisionTime);
         }},
        {R"({"logging": {"rotate_strategy": "disabled", "max_file_count": 0, "rotate_time": "bad"}})", {},
         [](const LogSettings &s) {
             EXPECT_EQ(s.rotateStrategy, Nimbra::LogRotateStrategy::Disabled);
             EXPECT_EQ(s.maxFileCount, 30);
         }},
        {R"({"logging": {"rotate_strategy": "weekly"}})", {"0 unknown rotate strategy: 'weekly'"},
         [](const LogSettings &s) { EXPECT_EQ(s.rotateStrategy, Nimbra::LogRotateStrategy::Daily); }},
        {R"({"logging": {"rotate_strategy": ""}})", {"0 unknown rotate strategy: '<empty>'"},
         [](const LogSettings &s) { EXPECT_EQ(s.rotateStrategy, Nimbra::LogRotateStrategy::Daily); }},
        {R"({"logging": {"rotate_strategy": 1}})", {"2 'logging.rotate_strategy' should be a JSON string"},
         [](const LogSettings &s) { EXPECT_EQ(s.rotateStrategy, Nimbra::LogRotateStrategy::Daily); }},
        {R"({"logging": {"rotate_time": "25:00"}})", {"0 'logging.rotate_time' is invalid, expected format 'hh:mm'"},
         [](const LogSettings &s) { EXPECT_EQ(s.rotateTime, QTime(4, 0)); }},
        {R"({"logging": {"rotate_time": "23:15"}})", {}, [](const LogSettings &s) { EXPECT_EQ(s.rotateTime, QTime(23, 15)); }},
        {R"({"logging": {"rotate_time": 415}})", {"0 invalid 'logging.rotate_time' value, expected JSON string"},
         [](const LogSettings &s) { EXPECT_EQ(s.rotateTime, QTime(4, 0)); }},
        {R"({"logging": {"max_file_count": 7}})", {}, [](const LogSettings &s) { EXPECT_EQ(s.maxFileCount, 7); }},
        {R"({"logging": {"max_file_count": 0}})", {"0 'logging.max_file_count' should be positive number"},
         [](const LogSettings &s) { EXPECT_EQ(s.maxFileCount, 30); }},
        {R"({"logging": {"max_file_count": -2}})", {"0 'logging.max_file_count' should be positive number"},
         [](const LogSettings &s) { EXPECT_EQ(s.maxFileCount, 30); }},
        {R"({"logging": {"max_file_count": 2.5}})", {}, [](const LogSettings &s) { EXPECT_EQ(s.maxFileCount, 30); }},
        {R"({"logging": {"max_file_count": "7"}})", {"0 invalid 'logging.max_file_count' value, expected JSON integer"},
         [](const LogSettings &s) { EXPECT_EQ(s.maxFileCount, 30); }},
        {R"({"logging": {"max_message_length": 120}})", {},
         [](const LogSettings &s) { EXPECT_EQ(s.maxMessageLength, 120); }},
        {R"({"logging": {"max_message_length": 0}})", {},
         [](const LogSettings &s) { EXPECT_EQ(s.maxMessageLength, -1); }},
        {R"({"logging": {"max_message_length": 2.5}})", {},
         [](const LogSettings &s) { EXPECT_EQ(s.maxMessageLength, -1); }},
        {R"({"logging": ["not", "an", "object"]})", {"1 invalid config 'logging', expected JSON object"},
         [](const LogSettings &s) { EXPECT_EQ(s.level, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.configuration);
        LogSettings start = defaults;
        // A level other than the fallback shows when a word falls back to info.
        start.level = Tessal::Log::Error;
        Nimbra::setLogSettings(start);
        m_messages.clear();
        // Only this call's messages are compared, because the list is cleared just before it.
        Nimbra::readLoggingSection(json(c.configuration));
        EXPECT_EQ(m_messages, c.messages);
        c.check(Nimbra::logSettings());
    }
}

// Reading the same object twice gives the same settings and repeats the warning, so reading does
// not depend on what was read before.
TEST_F(LogConfigurationTest, ReadingTheSameObjectTwiceGivesTheSameSettings)
{
    const QJsonObject configuration = json(R"({"logging": {"log_level": "loud", "max_file_count": 5}})");
    Nimbra::readLoggingSection(configuration);
    Nimbra::readLoggingSection(configuration);
    EXPECT_EQ(Nimbra::logSettings().level, 3);
    EXPECT_EQ(Nimbra::logSettings().maxFileCount, 5);
    EXPECT_EQ(m_messages, QStringList({"0 unknown log level: 'loud'", "0 unknown log level: 'loud'"}));
}

// For each flag, the positive option wins whenever it appears, in any order. The old
// high-precision names log a Warning (2) on each use and act like the new ones.
TEST_F(LogConfigurationTest, CommandLineEdgeCases)
{
    struct Case
    {
        QStringList arguments;
        bool console;
        bool precise;
        bool flush;
        QStringList messages;
    };
    const QString offWarning = QStringLiteral(
        "2 '--no-high-precision-log-time-labels' is deprecated. Use '--no-log-high-precision-time' instead");
    const QString onWarning = QStringLiteral(
        "2 '--high-precision-log-time-labels' is deprecated. Use '--log-high-precision-time' instead");
    const Case cases[] = {
        {{"--no-log-to-console"}, false, false, true, {}},
        {{"--no-log-to-console", "--log-to-console"}, true, false, true, {}},
        {{"--log-to-console", "--no-log-to-console"}, true, false, true, {}},
        {{"--log-high-precision-time"}, true, true, true, {}},
        {{"--no-log-high-precision-time", "--log-high-precision-time"}, true, true, true, {}},
        {{"--high-precision-log-time-labels"}, true, true, true, {onWarning}},
        {{"--no-high-precision-log-time-labels"}, true, false, true, {offWarning}},
        {{"--no-high-precision-log-time-labels", "--high-precision-log-time-labels"}, true, true, true,
         {offWarning, onWarning}},
        {{"--no-log-high-precision-time", "--high-precision-log-time-labels"}, true, true, true, {onWarning}},
        {{"--no-log-flush"}, true, false, false, {}},
        {{"--log-flush", "--no-log-flush"}, true, false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Each case starts from the defaults: console on, precision off, flush on.
        Nimbra::resetLogSettings();
        m_messages.clear();
        applyCommandLine(c.arguments);
        const LogSettings settings = Nimbra::logSettings();
        EXPECT_EQ(settings.logToConsole, c.console);
        EXPECT_EQ(settings.highPrecisionTime, c.precise);
        EXPECT_EQ(settings.immediateFlush, c.flush);
        EXPECT_EQ(m_messages, c.messages);
    }
}

TEST_F(LogConfigurationTest, LogFileAndLevelOptions)
{
    // -l is the short form of --log. The path is resolved against the current folder.
    applyCommandLine({QStringLiteral("-l"), QStringLiteral("sub/short.log")});
    EXPECT_EQ(Nimbra::logSettings().logFilePath, inFolder(QStringLiteral("sub/short.log")));

    // "--log=" stores an empty path, not the default. The unknown level "verbose" falls back to 3
    // with one message.
    applyCommandLine({QStringLiteral("--log="), QStringLiteral("--log-level"), QStringLiteral("verbose")});
    EXPECT_TRUE(Nimbra::logSettings().logFilePath.isEmpty());
    EXPECT_EQ(Nimbra::logSettings().level, 3);
    EXPECT_EQ(m_messages, QStringList{"0 unknown log level: 'verbose'"});
}

// The old option names are accepted but are not shown in the help text.
TEST_F(LogConfigurationTest, DeprecatedOptionIsHiddenFromHelp)
{
    QCommandLineParser parser;
    parse(parser, {});
    const QString help = parser.helpText();
    EXPECT_TRUE(help.contains(QStringLiteral("-l, --log <file>"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("--log-level <level>")));
    EXPECT_TRUE(help.contains(QStringLiteral("--log-high-precision-time")));
    EXPECT_FALSE(help.contains(QStringLiteral("high-precision-log-time-labels")));
    EXPECT_FALSE(help.contains(QStringLiteral("[deprecated]")));
}

// configureLog returns 0 on success and passes the file, console, precision and length settings to
// the log. With length 5, "abcdefgh" is written as "abcde...", and the high-precision label shows
// six fractional digits.
TEST_F(LogConfigurationTest, ConfigureLogHandsTheSettingsToTheLog)
{
    LogSettings settings = Nimbra::logSettings();
    settings.logFilePath = inFolder(QStringLiteral("configured.log"));
    settings.level = Tessal::Log::Debug;
    settings.logToConsole = false;
    settings.highPrecisionTime = true;
    settings.maxMessageLength = 5;
    settings.rotateStrategy = Nimbra::LogRotateStrategy::Disabled;
    Nimbra::setLogSettings(settings);

    ASSERT_EQ(Nimbra::configureLog(), 0);
    EXPECT_EQ(Nimbra::Log::filePath(), settings.logFilePath);
    EXPECT_FALSE(Nimbra::Log::logToConsole());
    EXPECT_TRUE(Nimbra::Log::highPrecisionTime());
    EXPECT_EQ(Nimbra::Log::maxMessageLength(), 5);

    Tessal::Log::debug(QStringLiteral("abcdefgh"));
    const QString text = QString::fromUtf8(TestSupport::readFile(settings.logFilePath));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\(\d\d\.\d{6}\) DEBUG: abcde\.\.\.\n$)")).match(text).hasMatch())
        << text.toStdString();
}

// Default settings give a daily rotating writer that is not yet open and carries the file count.
// Disabled rotation gives a writer that never rotates.
TEST_F(LogConfigurationTest, WritersFollowTheSettings)
{
    LogSettings settings;
    settings.maxFileCount = 4;
    const auto daily = std::dynamic_pointer_cast<Nimbra::Implementation::LogDailyRotateFileWriter>(
        Nimbra::makeLogWriter(settings));
    ASSERT_TRUE(daily);
    EXPECT_EQ(daily->maxFileCount(), 4);
    EXPECT_FALSE(daily->isOpen());
    settings.rotateStrategy = Nimbra::LogRotateStrategy::Disabled;
    EXPECT_TRUE(std::dynamic_pointer_cast<Nimbra::Implementation::LogNoRotateFileWriter>(Nimbra::makeLogWriter(settings)));
}

// Outside strict mode an empty path logs a Warning, switches to the default path in the current
// folder and creates that file.
TEST_F(LogConfigurationTest, EmptyLogPathFallsBackToTheDefaultOutsideStrictMode)
{
    LogSettings settings = Nimbra::logSettings();
    settings.logFilePath.clear();
    settings.logToConsole = false;
    Nimbra::setLogSettings(settings);
    ASSERT_EQ(Nimbra::configureLog(), 0);
    const QString fallback = inFolder(QStringLiteral("drovane.log"));
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("2 log file is empty. it set as default: %1").arg(fallback)});
    EXPECT_EQ(Nimbra::Log::filePath(), fallback);
    EXPECT_TRUE(QFile::exists(fallback));
}

// In strict mode an empty path logs an Error and configureLog returns 8 without creating the
// default file.
TEST_F(LogConfigurationTest, EmptyLogPathEndsTheStartInStrictMode)
{
    Nimbra::setStrictMode(true);
    applyCommandLine({QStringLiteral("--log=")});
    EXPECT_EQ(Nimbra::configureLog(), 8);
    EXPECT_EQ(m_messages, QStringList{"1 log file can't be empty"});
    EXPECT_FALSE(QFile::exists(inFolder(QStringLiteral("drovane.log"))));
}

// A file in a missing folder cannot be opened. The open error is logged with the device's reason
// appended.
TEST_F(LogConfigurationTest, UnopenableLogFolder)
{
    const QString file = inFolder(QStringLiteral("no/such/folder/server.log"));
    const QString openError = QStringLiteral("1 log file '%1' open error: ").arg(file);

    // Strict mode: the start ends before the log is touched.
    Nimbra::setStrictMode(true);
    LogSettings settings = Nimbra::logSettings();
    settings.logFilePath = file;
    Nimbra::setLogSettings(settings);
    // In strict mode configureLog returns 8 after that single Error.
    EXPECT_EQ(Nimbra::configureLog(), 8);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].startsWith(openError)) << m_messages[0].toStdString();
    EXPECT_GT(m_messages[0].size(), openError.size()) << "the device's error text follows";

    // Otherwise the log goes on console-only, forced on, and says so.
    Nimbra::setStrictMode(false);
    m_messages.clear();
    settings.logToConsole = false;
    Nimbra::setLogSettings(settings);
    // Outside strict mode it returns 0. The log is kept, writes to the console even though console
    // output was off, and adds a Warning; no file is created.
    EXPECT_EQ(Nimbra::configureLog(), 0);
    ASSERT_EQ(m_messages.size(), 2);
    EXPECT_TRUE(m_messages[0].startsWith(openError)) << m_messages[0].toStdString();
    EXPECT_EQ(m_messages[1], QStringLiteral("2 log switched to the console forcibly"));
    EXPECT_TRUE(Nimbra::Log::logToConsole());
    EXPECT_TRUE(Tessal::Log::instance());
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
