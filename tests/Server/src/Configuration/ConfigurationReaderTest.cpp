/*
 * Checks how a JSON configuration file is read into the process-wide Configuration, Storage,
 * Render, text filter and document rule settings. readConfiguration follows includes, resolves
 * each file's paths against its own folder and refuses cycles, failed includes and files without a
 * database. It logs each failure, ending with a summary line. readConfigurationFile applies a
 * single file without requiring a database. Because the settings are global, each test resets them
 * before and after it runs.
 */
#include "Configuration/ConfigurationReader.h"
#include "Database/DatabaseSettings.h"
#include "Render/RenderSettings.h"
#include "Rules/DocumentRules.h"
#include "Settings/Configuration.h"
#include "Settings/ConfigurationPath.h"
#include "Query/TextFilterPolicy.h"
#include "Settings/StorageSettings.h"

#include "RecordingLog.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Tessal::Log;

namespace {

// Every setting that reading can change is put back, so one test's file cannot leak into the next.
void resetAllSettings()
{
    Nimbra::Configuration::resetToDefaults();
    Nimbra::Configuration::setDatabaseSettings({});
    Nimbra::Storage::resetStorageSettings();
    Nimbra::Render::resetRenderSettings();
    Nimbra::Control::clearDocumentRuleLists();
}

// A minimal database section. readConfiguration refuses a file without one, so most files here add
// it, and its relative name resolves against the file's folder.
const char *const database = R"("database": {"driver": "QSQLITE", "name": "v.sqlite"})";

class ConfigurationReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        resetAllSettings();
    }

    void TearDown() override { resetAllSettings(); }

    // Writes a file under the test folder and returns its path.
    QString write(const QString &name, const QString &text)
    {
        const QString path = QDir(folder.path()).filePath(name);
        TestSupport::writeFile(path, text.toUtf8());
        return path;
    }

    // The canonical path has symlinks and dot segments removed, matching what the include errors
    // log, and it is empty for a file that does not exist.
    QString canonical(const QString &name) const
    {
        return QFileInfo(QDir(folder.path()).filePath(name)).canonicalFilePath();
    }

    QTemporaryDir folder;
    TestSupport::LogRecorder log;
};

// The message shows the path as given and then its absolute form, followed by the general failure
// line.
TEST_F(ConfigurationReaderTest, MissingFileIsReportedWithItsAbsolutePath)
{
    const QString relative = QStringLiteral("no-such-folder/drovaneconfig.json");
    EXPECT_FALSE(Nimbra::readConfiguration(relative));
    EXPECT_EQ(log.messages(), (QStringList{QString("unable to open configuration file: %1(%2)")
                                               .arg(relative, QFileInfo(relative).absoluteFilePath()),
                                           "failed to read configuration file"}));
    EXPECT_TRUE(log.contains(Log::Failure, "failed to read configuration file"));
}

// A top-level array is refused with a fixed message. A truncated object logs the parser's own text
// after the prefix, which is checked only for being non-empty.
TEST_F(ConfigurationReaderTest, MalformedFilesAreRefused)
{
    const QString array = write("array.json", "[1, 2]");
    EXPECT_FALSE(Nimbra::readConfiguration(array));
    EXPECT_EQ(log.messages(), (QStringList{"configuration file parsing error: json object expected",
                                           "failed to read configuration file"}));

    log.clear();
    const QString broken = write("broken.json", R"({"port": 80,)");
    EXPECT_FALSE(Nimbra::readConfiguration(broken));
    const QStringList errors = log.messages(Log::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("configuration file parsing failure: ")) << errors.first().toStdString();
    EXPECT_GT(errors.first().size(), QString("configuration file parsing failure: ").size());
    EXPECT_TRUE(log.contains(Log::Failure, "failed to read configuration file"));
    // The broken file changes nothing, so the port keeps its default of 8090.
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 8090u);
}

// The port is applied before the file is judged invalid for lacking a database, so 8095 stays in
// effect after the failure.
TEST_F(ConfigurationReaderTest, ConfigurationWithoutDatabaseIsInvalid)
{
    const QString path = write("c.json", R"({"port": 8095})");
    EXPECT_FALSE(Nimbra::readConfiguration(path));
    EXPECT_EQ(log.messages(), QStringList{"invalid configuration"});
    EXPECT_TRUE(log.contains(Log::Failure, "invalid configuration"));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 8095u);
}

// The relative database name and storage root resolve against the file's conf folder. The single
// delay applies to all five event kinds, and the unset height keeps its default of 4320.
TEST_F(ConfigurationReaderTest, EverySectionOfAFileIsRead)
{
    const QString path = write("conf/c.json", QString(R"({"port": 8095, %1,
        "storage": "store", "dicom_listener": {"port": 11112}, "dcmtkLogLevel": "warn",
        "eventDelayMSec": 250, "study_filter": {"wildcards": false},
        "max_render_image_size": {"width": 1920}})").arg(database));
    ASSERT_TRUE(Nimbra::readConfiguration(path)) << log.messages().join('\n').toStdString();
    const QDir conf(QFileInfo(path).absolutePath());
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 8095u);
    EXPECT_EQ(Nimbra::Configuration::databaseSettings().name(), conf.absoluteFilePath("v.sqlite"));
    EXPECT_EQ(Nimbra::Storage::storageRootPath(), conf.absoluteFilePath("store"));
    EXPECT_EQ(Nimbra::Storage::dicomListenerPort(), 11112);
    EXPECT_EQ(Nimbra::Storage::dcmtkLogLevel(), "warn");
    for (const auto kind : {Nimbra::Storage::EventDelayKind::FileImport, Nimbra::Storage::EventDelayKind::StudySearch,
                            Nimbra::Storage::EventDelayKind::RemoteStudyUpdates,
                            Nimbra::Storage::EventDelayKind::StudyUpload, Nimbra::Storage::EventDelayKind::SeriesUpload})
        EXPECT_EQ(Nimbra::Storage::eventDelay(kind), 250);
    EXPECT_FALSE(Nimbra::TextFilterPolicy::defaultPolicy().wildcards);
    EXPECT_EQ(Nimbra::TextFilterPolicy::defaultPolicy().mode, Nimbra::TextFilterPolicy::StartsWith);
    EXPECT_EQ(Nimbra::Render::maxRenderImageSize(), QSize(1920, 4320));
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
}

// Includes apply in order and the including file applies last. Port 1002 comes from b, demo_user
// "a" survives because b lacks it, and own's port 1003 beats both.
TEST_F(ConfigurationReaderTest, LaterIncludeWinsAndTheIncludingFileWinsOverAll)
{
    write("a.json", R"({"port": 1001, "session_timeout": 11, "demo_user": "a"})");
    write("b.json", R"({"port": 1002, "session_timeout": 12})");
    const QString both = write("both.json", QString(R"({"include": ["a.json", "b.json"], %1})").arg(database));
    const QString own = write("own.json", QString(R"({"include": ["a.json", "b.json"], "port": 1003, %1})").arg(database));

    ASSERT_TRUE(Nimbra::readConfiguration(both));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 1002u);
    EXPECT_EQ(Nimbra::Configuration::sessionTimeout(), 12u);
    EXPECT_EQ(Nimbra::Configuration::demoUser(), "a");

    ASSERT_TRUE(Nimbra::readConfiguration(own));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 1003u);
}

// The including file's database section replaces the included one whole, so host and port fall
// back to empty and 0 rather than being kept.
TEST_F(ConfigurationReaderTest, DatabaseOfAnIncludeIsReplacedNotMerged)
{
    write("db.json", R"({"database": {"driver": "QPSQL", "name": "base", "host": "db.local", "port": 5432}})");
    const QString path = write("c.json", R"({"include": "db.json", "database": {"driver": "QMYSQL", "name": "x"}})");
    ASSERT_TRUE(Nimbra::readConfiguration(path));
    const Nimbra::DatabaseSettings settings = Nimbra::Configuration::databaseSettings();
    EXPECT_EQ(settings.driver(), "QMYSQL");
    EXPECT_EQ(settings.host(), "");
    EXPECT_EQ(settings.port(), 0);
}

// x.json's include resolves in B, so port 2222 comes from B/y.json and not A/y.json. x's own
// timeout of 5 beats its include's 6.
TEST_F(ConfigurationReaderTest, NestedIncludesResolveAgainstTheirOwnFolder)
{
    write("A/y.json", R"({"port": 1111})");
    write("B/y.json", R"({"port": 2222, "session_timeout": 6})");
    write("B/x.json", R"({"include": "y.json", "session_timeout": 5})");
    const QString main = write("A/main.json", QString(R"({"include": "../B/x.json", %1})").arg(database));

    ASSERT_TRUE(Nimbra::readConfiguration(main)) << log.messages().join('\n').toStdString();
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 2222u);
    EXPECT_EQ(Nimbra::Configuration::sessionTimeout(), 5u);
    // Each file's paths belong to its own folder, too.
    EXPECT_EQ(Nimbra::Configuration::databaseSettings().name(),
              QDir(QFileInfo(main).absolutePath()).absoluteFilePath("v.sqlite"));
}

// Cycles are found by canonical path. The errors unwind from the innermost include outward, each
// naming the file whose include failed.
TEST_F(ConfigurationReaderTest, IncludeCyclesAreRefused)
{
    const QString self = write("self.json", QString(R"({"include": "self.json", %1})").arg(database));
    EXPECT_FALSE(Nimbra::readConfiguration(self));
    EXPECT_EQ(log.messages(), (QStringList{"error reading configuration from included file: " + canonical("self.json"),
                                           "failed to read configuration file"}));

    // A cycle through another file, spelt differently, is still the same file.
    log.clear();
    write("sub/b.json", R"({"include": "../a.json"})");
    const QString a = write("a.json", QString(R"({"include": "./sub/../sub/b.json", %1})").arg(database));
    EXPECT_FALSE(Nimbra::readConfiguration(a));
    EXPECT_EQ(log.messages(), (QStringList{"error reading configuration from included file: " + canonical("a.json"),
                                           "error reading configuration from included file: " + canonical("sub/b.json"),
                                           "failed to read configuration file"}));
}

// common.json is read three times without error because it is never among its own includers.
TEST_F(ConfigurationReaderTest, FileIncludedTwiceWithoutACycleIsRead)
{
    write("common.json", R"({"port": 1500})");
    write("a.json", R"({"include": "common.json"})");
    write("b.json", R"({"include": "common.json", "session_timeout": 9})");
    const QString main = write("main.json", QString(R"({"include": ["a.json", "b.json", "common.json"], %1})").arg(database));
    ASSERT_TRUE(Nimbra::readConfiguration(main)) << log.messages().join('\n').toStdString();
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 1500u);
    EXPECT_EQ(Nimbra::Configuration::sessionTimeout(), 9u);
}

// The failing include stops the rest, so good.json is not read, the timeout keeps its default of
// 600 and main's own database section is never applied.
TEST_F(ConfigurationReaderTest, FailedIncludeStopsTheLaterNames)
{
    write("bad.json", R"({"port": "80"})");
    write("good.json", R"({"session_timeout": 77})");
    const QString main = write("main.json", QString(R"({"include": ["bad.json", "good.json"], %1})").arg(database));
    EXPECT_FALSE(Nimbra::readConfiguration(main));
    EXPECT_EQ(log.messages(), (QStringList{"invalid configuration: HTTP Listener Port = 80",
                                           "error reading configuration from included file: " + canonical("bad.json"),
                                           "failed to read configuration file"}));
    EXPECT_EQ(Nimbra::Configuration::sessionTimeout(), 600u);
    EXPECT_FALSE(Nimbra::Configuration::isDatabaseConfigured());
}

// The resolved path is already absolute, so both halves of the open error show it.
TEST_F(ConfigurationReaderTest, MissingIncludeNamesItsResolvedPath)
{
    const QString main = write("main.json", QString(R"({"include": "gone.json", %1})").arg(database));
    EXPECT_FALSE(Nimbra::readConfiguration(main));
    const QString gone = QDir(folder.path()).absoluteFilePath("gone.json");
    EXPECT_EQ(log.messages(), (QStringList{QString("unable to open configuration file: %1(%1)").arg(gone),
                                           "error reading configuration from included file: " + gone,
                                           "failed to read configuration file"}));
}

// A bare number, object, boolean or null as the include value is ignored without a message. Only
// inside an array does 5 name the file "5".
TEST_F(ConfigurationReaderTest, IncludeValuesOtherThanNamesIncludeNothing)
{
    write("5", R"({"port": 5005})");
    for (const char *include : {"5", "{}", "true", "null"}) {
        const QString main = write("main.json", QString(R"({"include": %1, %2})").arg(include, database));
        EXPECT_TRUE(Nimbra::readConfiguration(main)) << include;
        EXPECT_EQ(Nimbra::Configuration::httpPort(), 8090u) << include;
    }
    // Inside an array a number names a file.
    const QString main = write("main.json", QString(R"({"include": [5], %1})").arg(database));
    ASSERT_TRUE(Nimbra::readConfiguration(main));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 5005u);
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
}

// An invalid logging value is reported twice, showing that the section is read twice.
TEST_F(ConfigurationReaderTest, LoggingSectionIsReadWithTheFileKeysAndOnceMore)
{
    const QString main = write("main.json", QString(R"({"logging": 5, %1})").arg(database));
    ASSERT_TRUE(Nimbra::readConfiguration(main));
    EXPECT_EQ(log.messages(Log::Error).count("invalid config 'logging', expected JSON object"), 2);
}

// "~/" and "~\" expand to the home folder but "~data" does not. Existing relative paths come back
// canonical, and missing ones are only made absolute.
TEST_F(ConfigurationReaderTest, PathsResolveAgainstHomeAndTheConfigurationFolder)
{
    const QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("docs"));
    const struct
    {
        QString text;
        QString expected;
        bool exists;
    } cases[] = {
        {"~/data", QDir::home().filePath("data"), QFileInfo::exists(QDir::home().filePath("data"))},
        {"~\\data", QDir::home().filePath("data"), QFileInfo::exists(QDir::home().filePath("data"))},
        {"~/", QDir::homePath(), true},
        {"./docs", canonical("docs"), true},
        {"docs/../docs", canonical("docs"), true},
        {"missing/x.json", dir.absoluteFilePath("missing/x.json"), false},
        {"/no/such/file", "/no/such/file", false},
        {"~data", dir.absoluteFilePath("~data"), false},
    };
    for (const auto &c : cases) {
        // exists starts as the opposite of the expected value, so the check proves the call writes
        // it in every case.
        bool exists = !c.exists;
        EXPECT_EQ(Nimbra::Configuration::resolveConfigurationPath(c.text, dir, &exists), c.expected)
            << c.text.toStdString();
        EXPECT_EQ(exists, c.exists) << c.text.toStdString();
    }
}

// An absolute path is returned as spelt, keeping its "..", while the relative "docs/../docs" above
// is canonicalised.
TEST_F(ConfigurationReaderTest, AbsolutePathsKeepTheirSpelling)
{
    const QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("docs"));
    const QString spelt = dir.absolutePath() + "/docs/../docs";
    EXPECT_EQ(Nimbra::Configuration::resolveConfigurationPath(spelt, QDir("/")), spelt);
}

// readConfigurationFile does not demand a database, so single keys can be checked alone. Each
// refused listener form logs one message and leaves the port at -1.
TEST_F(ConfigurationReaderTest, StorageKeys)
{
    const QDir dir(folder.path());
    EXPECT_EQ(Nimbra::Storage::dicomListenerPort(), -1);

    const struct
    {
        const char *text;
        const char *message;
    } refused[] = {
        {R"({"dicom_listener": {}})", "invalid configuration: no port specified for dicom listener"},
        {R"({"dicom_listener": 104})", "invalid configuration: no port specified for dicom listener"},
        {R"({"dicom_listener": {"port": "104"}})", "invalid configuration: dicom Listener Port = 104"},
        {R"({"dicom_listener": {"port": null}})", "invalid configuration: dicom Listener Port = "},
    };
    for (const auto &c : refused) {
        log.clear();
        const QString path = write("s.json", c.text);
        EXPECT_FALSE(Nimbra::readConfigurationFile(path)) << c.text;
        EXPECT_EQ(log.messages(), QStringList{c.message}) << c.text;
    }
    EXPECT_EQ(Nimbra::Storage::dicomListenerPort(), -1);

    ASSERT_TRUE(Nimbra::readConfigurationFile(write("s.json", R"({"dicom_listener": {"port": 104.5},
        "storage": "~/vistrel-store", "dcmtkLogLevel": 3, "eventDelayMSec": "50"})")));
    // A fractional port reads as 0, a numeric log level as empty and a string delay as 0; none of
    // these refuse the file.
    EXPECT_EQ(Nimbra::Storage::dicomListenerPort(), 0);
    EXPECT_EQ(Nimbra::Storage::storageRootPath(), QDir::home().filePath("vistrel-store"));
    EXPECT_EQ(Nimbra::Storage::dcmtkLogLevel(), "");
    EXPECT_EQ(Nimbra::Storage::eventDelay(Nimbra::Storage::EventDelayKind::FileImport), 0);

    // An empty root is never stored, so the storage check keeps holding.
    ASSERT_TRUE(Nimbra::readConfigurationFile(write("s.json", R"({"storage": "", "eventDelayMSec": 7.5})")));
    EXPECT_EQ(Nimbra::Storage::storageRootPath(), QDir::home().filePath("vistrel-store"));
    // A fractional delay also reads as 0.
    EXPECT_EQ(Nimbra::Storage::eventDelay(Nimbra::Storage::EventDelayKind::FileImport), 0);
    EXPECT_TRUE(Nimbra::Storage::isStorageConfigured());
    EXPECT_EQ(Nimbra::Storage::tempFolderName(), "tmp");
}

TEST_F(ConfigurationReaderTest, ImportLimitsAndStudyFilter)
{
    using namespace Nimbra::Storage;
    // The defaults are 4 GiB per extracted entry, no limit on an import (-1) and a 1 GiB
    // free-space reserve.
    EXPECT_EQ(maxExtractedEntrySize(), qint64(4) << 30);
    EXPECT_EQ(maxExtractedImportSize(), -1);
    EXPECT_EQ(storageFreeSpaceReserve(), qint64(1) << 30);

    ASSERT_TRUE(Nimbra::readConfigurationFile(write("s.json", R"({"max_extracted_entry_size": 1000,
        "max_extracted_import_size": 5000, "storage_free_space_reserve": "unlimited",
        "study_filter": {"text_pattern_mode": "contains"}})")));
    EXPECT_EQ(maxExtractedEntrySize(), 1000);
    EXPECT_EQ(maxExtractedImportSize(), 5000);
    // "unlimited" turns the reserve into -1.
    EXPECT_EQ(storageFreeSpaceReserve(), -1);
    EXPECT_EQ(Nimbra::TextFilterPolicy::defaultPolicy().mode, Nimbra::TextFilterPolicy::Contains);

    // A later filter starts again from the built-in policy, not the current one.
    ASSERT_TRUE(Nimbra::readConfigurationFile(write("s.json", R"({"study_filter": {"case_sensitive": true}})")));
    // The earlier "contains" mode is gone, so each filter section builds on the built-in policy.
    EXPECT_EQ(Nimbra::TextFilterPolicy::defaultPolicy().mode, Nimbra::TextFilterPolicy::StartsWith);
    EXPECT_TRUE(Nimbra::TextFilterPolicy::defaultPolicy().caseSensitive);

    log.clear();
    EXPECT_FALSE(Nimbra::readConfigurationFile(write("s.json", R"({"max_extracted_entry_size": "huge"})")));
    EXPECT_EQ(log.messages(), QStringList{"invalid 'max_extracted_entry_size' value: 'huge'"});
    // A refused size leaves the value from the earlier file in place.
    EXPECT_EQ(maxExtractedEntrySize(), 1000);
}

// Only positive dimensions replace the defaults of 7680 by 4320. A non-object value is ignored
// without refusing the file.
TEST_F(ConfigurationReaderTest, RenderImageSizeChangesOnlyPositiveDimensions)
{
    const struct
    {
        const char *text;
        QSize expected;
    } cases[] = {
        {R"({"max_render_image_size": {"width": 1920}})", QSize(1920, 4320)},
        {R"({"max_render_image_size": {"width": -1, "height": 0}})", QSize(7680, 4320)},
        {R"({"max_render_image_size": {"width": 800, "height": 600}})", QSize(800, 600)},
        {R"({"max_render_image_size": "big"})", QSize(7680, 4320)},
    };
    for (const auto &c : cases) {
        Nimbra::Render::resetRenderSettings();
        ASSERT_TRUE(Nimbra::readConfigurationFile(write("r.json", c.text))) << c.text;
        EXPECT_EQ(Nimbra::Render::maxRenderImageSize(), c.expected) << c.text;
    }
}

// A valid request_rules array is accepted, while a response_rules number refuses the whole file
// with a rules parsing error.
TEST_F(ConfigurationReaderTest, DocumentRulesThatDoNotParseRefuseTheFile)
{
    EXPECT_TRUE(Nimbra::readConfigurationFile(write("good.json", R"({"request_rules": [{"redirect": "/b"}]})")))
        << log.messages().join('\n').toStdString();
    EXPECT_FALSE(Nimbra::readConfigurationFile(write("bad.json", R"({"response_rules": 5})")));
    EXPECT_TRUE(log.contains(Log::Error, "configuration file parsing error: document rules parsing error"));
}

} // namespace
