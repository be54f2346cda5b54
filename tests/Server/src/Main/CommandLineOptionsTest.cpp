/*
 * Checks the server's command-line layer: which options the four registration functions add and in
 * what order, how the reader helpers turn option text into values, and how the apply functions
 * change process-wide state (strict mode, the thread event dispatcher, render settings and the
 * JPEG encoder's SIMD cap). Each test builds its parser, parses arguments that start with a
 * program name, and then reads values or applies them. The fixture saves that global state before
 * each test and restores it afterwards, so the order of tests does not matter. A log recorder
 * collects whatever the apply functions log.
 */
#include "Main/CommandLineOptions.h"

#include "Database/DatabaseMaintenanceOptions.h"
#include "Main/StrictMode.h"
#include "Render/RenderSettings.h"
#include "Thread/Thread.h"

#include "RecordingLog.h"

#include <QCommandLineParser>
#include <QStringList>

#include "Encoder/SimdConfig.h"

#include <gtest/gtest.h>

using Tessal::Log;

namespace {

// The parser as the run sequence builds it, minus the logging options.
class CommandLineOptionsTest : public ::testing::Test
{
protected:
    // Options are registered once per fixture, in the same order the help text is expected to list
    // them, so the shared parser can only parse once per test.
    CommandLineOptionsTest()
    {
        Nimbra::addGeneralOptions(parser, true);
        Nimbra::addDatabaseMaintenanceOptions(parser);
        Nimbra::Render::addOptions(parser);
        Nimbra::addCommandOption(parser);
    }

    void SetUp() override
    {
        // The dispatcher flag is global, so its value is remembered here and written back in
        // TearDown.
        dispatcherWasEnabled = Nimbra::Thread::eventDispatcherEnabled();
        Nimbra::Render::resetRenderSettings();
    }

    void TearDown() override
    {
        Nimbra::Thread::setEventDispatcherEnabled(dispatcherWasEnabled);
        // Strict mode is reset to off unconditionally rather than restored, because every test
        // that reads it first sets it to false.
        Nimbra::setStrictMode(false);
        Nimbra::Render::resetRenderSettings();
    }

    // Prepends a program name because QCommandLineParser treats the first argument as the
    // executable. A parse error fails the current test and prints the parser's error text.
    void parse(QStringList arguments)
    {
        arguments.prepend(QStringLiteral("vistrel-server"));
        // ASSERT_TRUE returns only from this helper, so callers continue after a failed parse; the
        // test is still marked failed.
        ASSERT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
    }

    QCommandLineParser parser;
    TestSupport::LogRecorder log;
    bool dispatcherWasEnabled = false;
};

TEST_F(CommandLineOptionsTest, HelpListsEveryOptionWithItsValueNameAndText)
{
    const QString help = parser.helpText();
    // Each row holds an option's name column and its exact description.
    const char *const lines[][2] = {
        {"-c, --config <file>", "configuration file path"},
        {"--max-thread-pool-threads <count>", "maximum thread pool threads count (default: 4)"},
        {"--strict-mode", "exit when non critical error happened"},
        {"--enable-thread-event-dispatcher <true|false>", "enable/disable thread event dispatcher"},
        {"--check-database", "check node database and exit"},
        {"--check-database-user", "check node database user and exit"},
        {"--create-database", "create node database and exit"},
        {"--create-db-user", "create node database user and exit"},
        {"--create-db-scheme", "create node database scheme and exit"},
        {"--drop-database", "drop node database and exit"},
        {"--update-database", "update node database and exit"},
        {"--force-db-update", "force to update database content even if not required"},
        {"--database-name <name>", "real database name to drop/create(may be unknown in case of QODBC driver)"},
        {"--master-db-name <name>", "master database name for database creation"},
        {"--master-db-user <name>", "master user for database creation"},
        {"--master-db-password <password>", "master user password for database creation"},
        {"--suggested-db-version <x.x.x.x>", "suggested database version if unknown"},
        {"--device <index>", "render device index"},
        {"--render-bandwidth <number>", "bandwidth in bits/sec for each render context"},
        {"--no-image-cache", "disable image caching"},
        {"--no-volume-cache", "disable volume caching"},
        {"--no-cache", "disable image and volume caching"},
        {"--show-jpeg-encoder-params", "show jpeg encoder params"},
        {"--jpeg-encoder-max-simd-bits <number>", "maximum width in bits for SIMD used for jpeg encoding"},
        {"-C, --cmd <COMMAND>", "send command to another instance"},
    };
    // Long descriptions are wrapped onto several lines; compare word by word.
    const QString words = help.simplified() + ' ';
    // Tracks where the previous entry was found, so entries must appear in the same order as this
    // table.
    int previous = -1;
    for (const auto &line : lines) {
        // Every entry is joined with single spaces and a trailing space. This matches the
        // whitespace-simplified help text, where wrapped descriptions become one line and the
        // appended space ends the last entry.
        const QString entry = QStringLiteral("%1 %2 ").arg(line[0], line[1]);
        const int at = words.indexOf(entry);
        ASSERT_GE(at, 0) << line[0] << "\n" << help.toStdString();
        // The text after the description must be empty or the next option's leading dash. For
        // example, if "--no-cache" had the text "disable image and volume caching now", rest would
        // start with "now" and the check would fail. This proves each description is complete and
        // not just a prefix.
        const QString rest = words.mid(at + entry.size());
        EXPECT_TRUE(rest.isEmpty() || rest.startsWith('-')) << line[0] << ": " << rest.left(40).toStdString();
        // Registration order is the order of the help text.
        EXPECT_GT(at, previous) << line[0];
        previous = at;
    }
    // These two options come from the parser's built-in help and version options, not from the
    // option tables, so only their presence is checked.
    EXPECT_TRUE(help.contains("--help")) << help.toStdString();
    EXPECT_TRUE(help.contains("--version")) << help.toStdString();
}

// With false as the second argument, addGeneralOptions omits --config, so that option becomes
// unknown and parsing fails, while the other general options still parse.
TEST_F(CommandLineOptionsTest, ConfigurationOptionIsLeftOutOnRequest)
{
    QCommandLineParser withoutConfiguration;
    Nimbra::addGeneralOptions(withoutConfiguration, false);
    EXPECT_FALSE(withoutConfiguration.parse({"vistrel-server", "--config", "x.json"}));
    EXPECT_TRUE(withoutConfiguration.parse({"vistrel-server", "--strict-mode"}));
}

TEST_F(CommandLineOptionsTest, ConfigurationPathIsReturnedAsWritten)
{
    // Covers the default used when the option is absent, the short form with a separate value, and
    // the long form with '='.
    const struct
    {
        QStringList arguments;
        QString expected;
    } cases[] = {
        {{}, "drovaneconfig.json"},
        {{"-c", "conf/other.json"}, "conf/other.json"},
        {{"--config=../x.json"}, "../x.json"},
    };
    for (const auto &c : cases) {
        QCommandLineParser fresh;
        Nimbra::addGeneralOptions(fresh, true);
        ASSERT_TRUE(fresh.parse(QStringList{"vistrel-server"} + c.arguments));
        // The second argument is the fallback, which is returned unchanged when no --config is
        // given. Paths are not resolved or normalised, as "../x.json" shows.
        EXPECT_EQ(Nimbra::configurationFilePath(fresh, "drovaneconfig.json"), c.expected);
    }
}

TEST_F(CommandLineOptionsTest, ThreadPoolThreadsDefaultToFour)
{
    const struct
    {
        QStringList arguments;
        int expected;
    } cases[] = {
        {{}, 4},
        {{"--max-thread-pool-threads", "16"}, 16},
        {{"--max-thread-pool-threads=many"}, 0},
        {{"--max-thread-pool-threads", "0x10"}, 0},
    };
    for (const auto &c : cases) {
        QCommandLineParser fresh;
        Nimbra::addGeneralOptions(fresh, true);
        ASSERT_TRUE(fresh.parse(QStringList{"vistrel-server"} + c.arguments));
        EXPECT_EQ(Nimbra::maxThreadPoolThreads(fresh), c.expected) << c.arguments.join(' ').toStdString();
    }
}

TEST_F(CommandLineOptionsTest, StrictModeIsSwitchedOnAndLogged)
{
    Nimbra::setStrictMode(false);
    parse({"--strict-mode"});
    Nimbra::applyGeneralOptions(parser);
    EXPECT_TRUE(Nimbra::strictMode());
    // Switching strict mode on logs exactly one Info line.
    EXPECT_EQ(log.messages(Log::Info), QStringList{"strict mode enabled"});
}

TEST_F(CommandLineOptionsTest, WithoutOptionsNothingChanges)
{
    Nimbra::setStrictMode(false);
    parse({});
    Nimbra::applyGeneralOptions(parser);
    EXPECT_FALSE(Nimbra::strictMode());
    // With no options, applying changes neither global and logs nothing.
    EXPECT_EQ(Nimbra::Thread::eventDispatcherEnabled(), dispatcherWasEnabled);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(CommandLineOptionsTest, EventDispatcherValueIsComparedInLowerCase)
{
    const struct
    {
        QStringList arguments;
        bool expected;
    } cases[] = {
        {{"--enable-thread-event-dispatcher", "TRUE"}, true},
        {{"--enable-thread-event-dispatcher=False"}, false},
        {{"--enable-thread-event-dispatcher", "true"}, true},
    };
    // Each case uses a fresh parser because a QCommandLineParser keeps the results of its last
    // parse.
    for (const auto &c : cases) {
        QCommandLineParser fresh;
        Nimbra::addGeneralOptions(fresh, true);
        ASSERT_TRUE(fresh.parse(QStringList{"vistrel-server"} + c.arguments));
        Nimbra::applyGeneralOptions(fresh);
        EXPECT_EQ(Nimbra::Thread::eventDispatcherEnabled(), c.expected) << c.arguments.join(' ').toStdString();
    }
    // Recognised values, in any letter case, set the dispatcher silently.
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(CommandLineOptionsTest, UnknownEventDispatcherValueIsLoggedAndIgnored)
{
    // The loop starts from both states, proving that an unrecognised value leaves either state
    // alone instead of forcing it to a default.
    for (const bool before : {false, true}) {
        log.clear();
        Nimbra::Thread::setEventDispatcherEnabled(before);
        QCommandLineParser fresh;
        Nimbra::addGeneralOptions(fresh, true);
        ASSERT_TRUE(fresh.parse({"vistrel-server", "--enable-thread-event-dispatcher", "Yes"}));
        Nimbra::applyGeneralOptions(fresh);
        EXPECT_EQ(Nimbra::Thread::eventDispatcherEnabled(), before);
        // The error message quotes the value as typed ("Yes"), not in the lower case used for the
        // comparison.
        EXPECT_EQ(log.messages(Log::Error),
                  QStringList{"invalid enable-thread-event-dispatcher option value: Yes"});
    }
}

TEST_F(CommandLineOptionsTest, CommandOptionCarriesItsValue)
{
    // -C is the short form of --cmd, and its value may follow another option.
    parse({"--strict-mode", "-C", "shutdown"});
    EXPECT_TRUE(Nimbra::isCommandSet(parser));
    EXPECT_EQ(Nimbra::commandValue(parser), "shutdown");

    // A parser holding only the command option is enough for the command helpers, and
    // "--cmd=value" works as well as a separate value.
    QCommandLineParser other;
    Nimbra::addCommandOption(other);
    ASSERT_TRUE(other.parse({"vistrel-server", "--cmd=status"}));
    EXPECT_EQ(Nimbra::commandValue(other), "status");

    QCommandLineParser none;
    Nimbra::addCommandOption(none);
    ASSERT_TRUE(none.parse({"vistrel-server"}));
    EXPECT_FALSE(Nimbra::isCommandSet(none));
}

TEST_F(CommandLineOptionsTest, DatabaseMaintenanceOptionsAreReadable)
{
    // Maintenance switches and valued options are read straight from the parser through the option
    // objects exported in DatabaseMaintenanceOptions; the namespace alias O only shortens those
    // names.
    parse({"--create-database", "--master-db-user", "postgres", "--suggested-db-version=2.10.0.192"});
    namespace O = Nimbra::DatabaseMaintenanceOptions;
    EXPECT_TRUE(parser.isSet(O::createDatabase));
    EXPECT_FALSE(parser.isSet(O::dropDatabase));
    EXPECT_EQ(parser.value(O::masterDatabaseUser), "postgres");
    EXPECT_EQ(parser.value(O::suggestedDatabaseVersion), "2.10.0.192");
    // The text includes its leading dashes, ready to be shown to a user as an option.
    EXPECT_EQ(Nimbra::updateDatabaseOptionText(), "--update-database");
}

TEST_F(CommandLineOptionsTest, RenderOptionsDefaults)
{
    parse({});
    // With nothing given, applyOptions reports success and all settings keep their reset values.
    EXPECT_TRUE(Nimbra::Render::applyOptions(parser));
    // The second argument is the fallback, returned only when --device is absent.
    EXPECT_EQ(Nimbra::Render::deviceOption(parser, -1), -1);
    // 2147483647 is the largest 32-bit int, so by default SIMD width is not capped.
    EXPECT_EQ(Nimbra::Render::jpegEncoderMaxSimdBits(), 2147483647);
    EXPECT_FALSE(Nimbra::Render::showJpegEncoderParams());
    EXPECT_EQ(Nimbra::Render::renderBandwidth(), 0);
    EXPECT_TRUE(Nimbra::Render::imageCacheEnabled());
    EXPECT_TRUE(Nimbra::Render::volumeCacheEnabled());
}

TEST_F(CommandLineOptionsTest, RenderOptionsAreApplied)
{
    // Mixes separate and '=' values. The bandwidth 5000000000 is larger than a 32-bit int can
    // hold, so it only survives if it is read as a 64-bit value.
    parse({"--device", "2", "--jpeg-encoder-max-simd-bits", "128", "--show-jpeg-encoder-params",
           "--render-bandwidth=5000000000", "--no-image-cache"});
    EXPECT_TRUE(Nimbra::Render::applyOptions(parser));
    EXPECT_EQ(Nimbra::Render::deviceOption(parser, -1), 2);
    EXPECT_EQ(Nimbra::Render::jpegEncoderMaxSimdBits(), 128);
    // The cap reaches the encoder, which then uses 128-bit kernels at most.
    EXPECT_EQ(Jpeg::maxSimdBits(), 128);
    // Under the 128-bit cap the test expects at most 16 Huffman lanes.
    EXPECT_LE(Jpeg::SimdConfig().limitedByProcess().huffmanLanes(), 16);
    // The encoder cap is process-wide and is not among the fixture's restored state, so it is set
    // back here, before the remaining checks, to keep it from leaking into later tests.
    Jpeg::setMaxSimdBits(-1);
    EXPECT_TRUE(Nimbra::Render::showJpegEncoderParams());
    EXPECT_EQ(Nimbra::Render::renderBandwidth(), 5000000000LL);
    EXPECT_FALSE(Nimbra::Render::imageCacheEnabled());
    EXPECT_TRUE(Nimbra::Render::volumeCacheEnabled());
}

TEST_F(CommandLineOptionsTest, NoCacheSwitchesBothCachesOffAndBadNumbersReadAsZero)
{
    // --no-cache alone turns off both caches. Values that are not numbers are accepted by the
    // parser, so the failure can only show up when the values are read.
    parse({"--no-cache", "--device", "gpu", "--render-bandwidth", "fast", "--jpeg-encoder-max-simd-bits", "wide"});
    // The return value is not checked here; the test only looks at the settings that result.
    Nimbra::Render::applyOptions(parser);
    EXPECT_FALSE(Nimbra::Render::imageCacheEnabled());
    EXPECT_FALSE(Nimbra::Render::volumeCacheEnabled());
    // A present but non-numeric --device reads as 0, not as the fallback -1, which is used only
    // when the option is absent.
    EXPECT_EQ(Nimbra::Render::deviceOption(parser, -1), 0);
    EXPECT_EQ(Nimbra::Render::renderBandwidth(), 0);
    EXPECT_EQ(Nimbra::Render::jpegEncoderMaxSimdBits(), 0);
}

} // namespace
