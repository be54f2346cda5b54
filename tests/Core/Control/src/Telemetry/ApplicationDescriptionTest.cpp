/*
 * Checks the values that describe the application to telemetry: the summary of command-line
 * options, the install kind derived from the program's folder, and the values sent when the
 * application starts. `addServerOptions` gives each parser the same two value options and one
 * flag. The start-values test changes the global database settings, so it saves them first and
 * restores them at the end.
 */
#include "Database/DatabaseSettings.h"
#include "Telemetry/ApplicationDescription.h"
#include "Telemetry/TelemetryNames.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

// `log-level` and `config` take a value, while `no-cache` is a plain flag. The summaries below
// depend on this split.
void addServerOptions(QCommandLineParser &parser)
{
    parser.addOption({"log-level", "level", "level"});
    parser.addOption({"config", "file", "file"});
    parser.addOption({"no-cache", "no cache"});
}

} // namespace

TEST(ApplicationDescription, OptionSummaryShowsOnlyHarmlessValues)
{
    struct Case
    {
        QStringList arguments;
        QString summary;
    };
    // The summary lists the options in the order given, joined by ';', each value option written
    // as name(value). The value of `config` is hidden as "...". Positional arguments follow
    // "|positional: " and unknown options follow "|unknown: ", each list joined by ';'. A repeated
    // option appears once per use, always showing its last value, and no arguments give an empty
    // summary.
    const Case cases[] = {
        {{"--log-level", "debug", "--config", "/etc/secret.json", "x"}, "log-level(debug);config(...)|positional: x"},
        {{"--no-cache", "--log-level", "info", "--log-level", "debug"}, "no-cache;log-level(debug);log-level(debug)"},
        {{"x", "y"}, "|positional: x;y"},
        {{"--bogus"}, "|unknown: bogus"},
        {{}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QCommandLineParser parser;
        addServerOptions(parser);
        // The leading "server" is the program name, so the parser does not count it as a
        // positional argument.
        parser.parse(QStringList{"server"} + c.arguments);
        EXPECT_EQ(telemetryOptionSummary(parser), c.summary);
    }
}

TEST(ApplicationDescription, InstallKindFollowsTheProgramFolder)
{
    struct Case
    {
        QString path;
        QString kind;
    };
    // Paths under the home folder are "for_user", and paths under /usr or /opt are "for_all". Any
    // other path, and the empty path, give no kind. "/usrx" shows that the prefix must be a whole
    // folder name.
    const Case cases[] = {
        {"/home/ann/vistrel/server", "for_user"}, {QDir::homePath() + "/apps/server", "for_user"},
        {"/usr/lib/vistrel/server", "for_all"},   {"/opt/vistrel/server", "for_all"},
        {"/srv/vistrel/server", ""},              {"/usrx/server", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        // If the home folder is a prefix of a case that expects no kind, that path would be
        // classified "for_user", so the case is skipped on such a machine.
        if (c.path.startsWith(QDir::homePath()) && c.kind.isEmpty())
            continue;
        EXPECT_EQ(telemetryInstallType(c.path), c.kind) << c.path.toStdString();
    }
}

TEST(ApplicationDescription, StartValuesNameSystemDatabaseAndOnlyPositiveNodeCounts)
{
    // The expected OS name is built from the kernel release file, so this test needs Linux.
    QFile release("/proc/sys/kernel/osrelease");
    ASSERT_TRUE(release.open(QIODevice::ReadOnly));
    EXPECT_EQ(telemetryOsName(), "Linux v" + QString::fromLatin1(release.readAll().trimmed()));

    // The database settings are global configuration, so they are saved here and restored after
    // the loop.
    const DatabaseSettings saved = Configuration::databaseSettings();
    QCommandLineParser parser;
    addServerOptions(parser);
    parser.parse({"server"});
    // The unknown type sends no `dbType` key at all; its expected value is empty because looking
    // up a missing key yields an empty string.
    for (const auto &[type, name] : {std::pair{DatabaseType::Sqlite, QString("sqlite")},
                                     std::pair{DatabaseType::PostgreSql, QString("postgres")},
                                     std::pair{DatabaseType::Unknown, QString()}}) {
        DatabaseSettings settings;
        settings.setType(type);
        Configuration::setDatabaseSettings(settings);
        const TelemetryValues values =
            telemetryApplicationStartedValues("unified", "2.11.1.0", "/opt/v/server", parser, -1, 2);
        EXPECT_EQ(values.value(TelemetryParameters::dbType).toString(), name);
        EXPECT_EQ(values.contains(TelemetryParameters::dbType), !name.isEmpty());
        EXPECT_FALSE(values.contains(TelemetryParameters::renderNodeCount));
        EXPECT_EQ(values.value(TelemetryParameters::storageNodeCount).toInt(), 2);
        // The parser saw no arguments, so no `args` entry is sent.
        EXPECT_FALSE(values.contains(TelemetryParameters::args));
        EXPECT_EQ(values.value(TelemetryParameters::installType).toString(), "for_all");
        EXPECT_TRUE(values.value(TelemetryParameters::osName).toString().startsWith("Linux v"));
        EXPECT_FALSE(values.value(TelemetryParameters::timeZoneName).toString().isEmpty());
    }
    Configuration::setDatabaseSettings(saved);
}
