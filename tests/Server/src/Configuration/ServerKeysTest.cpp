/*
 * Tests the reader that turns a parsed JSON configuration object into process-wide server
 * settings, and the parser for its "database" section. Each ServerKeysTest case parses literal
 * JSON with json() and passes it to readServerKeys, using a temporary folder as the base for
 * relative paths. It then checks the returned success flag, the values the Configuration getters
 * report and the messages LogRecorder captured. Configuration is global, so SetUp and TearDown
 * restore defaults and an empty database record around every case. DatabaseSettingsTest calls
 * DatabaseSettings::fromJson directly to cover field reading, dialect choice, SQLite name
 * resolution and copy independence.
 */
#include "Configuration/ServerKeys.h"
#include "Database/DatabaseSettings.h"
#include "Settings/Configuration.h"

#include "RecordingLog.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Tessal::Log;

namespace {

// Parses text into a JSON object. A syntax error is only a non-fatal expectation naming the text,
// because gtest's ASSERT macros cannot be used in a function that returns a value. On failure the
// caller gets an empty object and the case goes on.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

class ServerKeysTest : public ::testing::Test
{
protected:
    // ASSERT ends the case if the temporary folder could not be created, since path and SQLite
    // checks resolve against it.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Defaults and an empty database record are restored both before and after each case, so a
        // value set by one case never reaches the next.
        Nimbra::Configuration::resetToDefaults();
        Nimbra::Configuration::setDatabaseSettings({});
    }

    void TearDown() override
    {
        Nimbra::Configuration::resetToDefaults();
        Nimbra::Configuration::setDatabaseSettings({});
    }

    // Every ServerKeysTest read goes through here. The temporary folder is the base for relative
    // paths. The result is false when a key fails the whole file.
    bool read(const char *text) { return Nimbra::readServerKeys(json(text), QDir(folder.path())); }

    // Removed with its contents when the fixture is destroyed; its path serves as the
    // configuration folder.
    QTemporaryDir folder;
    // Captures what is logged during the case so expectations can check level and text.
    TestSupport::LogRecorder log;
};

// An empty object changes nothing and logs nothing, so this is the reference list of defaults that
// later cases rely on. For example, maxSessionContentLength starts at 262144 and both file-size
// limits at -1, the value that "unlimited" also gives.
TEST_F(ServerKeysTest, SettingsHoldTheirDefaultsUntilAKeySetsThem)
{
    namespace C = Nimbra::Configuration;
    ASSERT_TRUE(read("{}"));
    EXPECT_EQ(C::httpPort(), 8090u);
    EXPECT_EQ(C::documentsPath(), ".");
    EXPECT_EQ(C::rpcRequestPrefix(), "");
    EXPECT_EQ(C::linkByParamsPolicy(), Nimbra::LinkByParamsPolicy::Forbidden);
    EXPECT_FALSE(C::sessionDataInCookie());
    EXPECT_EQ(C::renderConfigFilePath(), "zq_config.xml");
    EXPECT_EQ(C::toolsFilePath(), ":/Control/json/tools");
    EXPECT_EQ(C::sessionTimeout(), 600u);
    EXPECT_EQ(C::maxAuthTries(), 5);
    EXPECT_EQ(C::authBlockSeconds(), 300u);
    EXPECT_EQ(C::maxHttpHeadersSize(), 65536);
    EXPECT_EQ(C::maxNoSessionContentLength(), 65536);
    EXPECT_EQ(C::maxSessionContentLength(), 262144);
    EXPECT_EQ(C::maxImportedFileSize(), -1);
    EXPECT_EQ(C::maxCapturedFileSize(), -1);
    EXPECT_EQ(C::demoUser(), "");
    EXPECT_EQ(C::nodeAccessTimeout(), 5000);
    EXPECT_FALSE(C::isDatabaseConfigured());
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
}

TEST_F(ServerKeysTest, PortMustBeANumber)
{
    // A numeric string is refused with an Error and the file fails. The port keeps its default,
    // which happens to be the same 8090.
    EXPECT_FALSE(read(R"({"port": "8090"})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid configuration: HTTP Listener Port = 8090"));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 8090u);

    log.clear();
    // A boolean has no text form, so the message ends right after "= ".
    EXPECT_FALSE(read(R"({"port": true})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid configuration: HTTP Listener Port = "));

    ASSERT_TRUE(read(R"({"port": 9001})"));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 9001u);
    // A fractional port is accepted, yet it is stored as 0, not rounded.
    ASSERT_TRUE(read(R"({"port": 9001.5})"));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 0u);
}

TEST_F(ServerKeysTest, SessionTimeoutMustBeANumber)
{
    EXPECT_FALSE(read(R"({"session_timeout": "ten"})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid configuration: session timeout = ten"));
    ASSERT_TRUE(read(R"({"session_timeout": 1200})"));
    EXPECT_EQ(Nimbra::Configuration::sessionTimeout(), 1200u);
}

// Whole-number keys store 0 for negatives, fractions and values above 2147483647, instead of
// wrapping into an unsigned range.
TEST_F(ServerKeysTest, WholeNumberKeysReadNegativeAndOversizedNumbersAsZero)
{
    // A negative number must not wrap around to a timeout of 136 years.
    const struct
    {
        const char *text;
        quint32 seconds;
    } cases[] = {
        {R"({"keep_alive_timeout": 45})", 45},
        {R"({"keep_alive_timeout": -1})", 0},
        {R"({"keep_alive_timeout": 2.5})", 0},
        {R"({"keep_alive_timeout": 2147483647})", 2147483647u},
        {R"({"keep_alive_timeout": 3000000000})", 0},
    };
    for (const auto &c : cases) {
        // Seeding 7 before each case proves that a result of 0 was written by the key rather than
        // left from an earlier case.
        Nimbra::Configuration::setKeepAliveTimeout(7);
        ASSERT_TRUE(read(c.text)) << c.text;
        EXPECT_EQ(Nimbra::Configuration::keepAliveTimeout(), c.seconds) << c.text;
    }
    // The port follows the same rule: -8090 becomes 0 and the file still succeeds.
    ASSERT_TRUE(read(R"({"port": -8090})"));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 0u);
}

TEST_F(ServerKeysTest, SettingsBeforeAFailingKeyKeepTheirValuesAndLaterKeysAreNotRead)
{
    // A QJsonObject keeps its keys sorted, so the reader applies keys in its own fixed order. Here
    // port is applied, session_data fails and ends the read, and demo_user stays empty even though
    // it sorts first.
    EXPECT_FALSE(read(R"({"port": 7001, "session_data": "header", "demo_user": "demo"})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid configuration: unknown session data method 'header'"));
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 7001u);
    EXPECT_EQ(Nimbra::Configuration::demoUser(), "");
}

// "cookie" and "cookie+id" select cookie mode and "query" does not.
TEST_F(ServerKeysTest, SessionDataSelectsCookieMode)
{
    const struct
    {
        const char *text;
        bool inCookie;
    } cases[] = {
        {R"({"session_data": "cookie"})", true},
        {R"({"session_data": "query"})", false},
        {R"({"session_data": "cookie+id"})", true},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(read(c.text)) << c.text;
        EXPECT_EQ(Nimbra::Configuration::sessionDataInCookie(), c.inCookie) << c.text;
    }
    // Matching is case-sensitive. "Cookie" fails the file and keeps the last value, true from
    // "cookie+id".
    EXPECT_FALSE(read(R"({"session_data": "Cookie"})"));
    EXPECT_TRUE(Nimbra::Configuration::sessionDataInCookie());
}

TEST_F(ServerKeysTest, LinkPolicyKeepsItsValueOnAnUnknownWord)
{
    ASSERT_TRUE(read(R"({"link_by_params_policy": "download"})"));
    EXPECT_EQ(Nimbra::Configuration::linkByParamsPolicy(), Nimbra::LinkByParamsPolicy::Download);
    ASSERT_TRUE(read(R"({"link_by_params_policy": "anonymized"})"));
    EXPECT_EQ(Nimbra::Configuration::linkByParamsPolicy(), Nimbra::LinkByParamsPolicy::Anonymized);

    // Unlike session_data, an unknown policy word only logs an Error. The read still returns true,
    // the previous policy stays and later keys such as port are still applied.
    EXPECT_TRUE(read(R"({"link_by_params_policy": "Allowed", "port": 8100})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid configuration \"link_by_params_policy\" value: Allowed"));
    EXPECT_EQ(Nimbra::Configuration::linkByParamsPolicy(), Nimbra::LinkByParamsPolicy::Anonymized);
    EXPECT_EQ(Nimbra::Configuration::httpPort(), 8100u);

    // Only the lower-case word is recognised.
    ASSERT_TRUE(read(R"({"link_by_params_policy": "allowed"})"));
    EXPECT_EQ(Nimbra::Configuration::linkByParamsPolicy(), Nimbra::LinkByParamsPolicy::Allowed);
}

// "unlimited" gives -1, and fractions are cut toward zero (1048576.9 to 1048576, -3.7 to -3).
// Negatives and 0 are kept, and 9007199254740992 (2^53) survives exactly.
TEST_F(ServerKeysTest, SizeLimitsAcceptNumbersAndUnlimited)
{
    const struct
    {
        const char *text;
        qint64 expected;
    } cases[] = {
        {R"({"max_session_content_length": "unlimited"})", -1},
        {R"({"max_session_content_length": 1048576.9})", 1048576},
        {R"({"max_session_content_length": -3.7})", -3},
        {R"({"max_session_content_length": 0})", 0},
        {R"({"max_session_content_length": 9007199254740992})", 9007199254740992LL},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(read(c.text)) << c.text;
        EXPECT_EQ(Nimbra::Configuration::maxSessionContentLength(), c.expected) << c.text;
    }
}

// Strings other than the exact lower-case "unlimited" give a "value" error quoting the text.
// Booleans, null and objects give a "value type" error. 1e19 exceeds the qint64 range (about
// 9.22e18) and is quoted as '1e+19'.
TEST_F(ServerKeysTest, SizeLimitsRefuseOtherValues)
{
    const struct
    {
        const char *text;
        const char *message;
    } cases[] = {
        {R"({"max_session_content_length": "1MB"})", "invalid 'max_session_content_length' value: '1MB'"},
        {R"({"max_session_content_length": "Unlimited"})",
         "invalid 'max_session_content_length' value: 'Unlimited'"},
        {R"({"max_session_content_length": true})", "invalid 'max_session_content_length' value type"},
        {R"({"max_imported_file_size": null})", "invalid 'max_imported_file_size' value type"},
        {R"({"max_captured_file_size": {}})", "invalid 'max_captured_file_size' value type"},
        // Beyond 64 bits the number cannot be a byte count.
        {R"({"max_imported_file_size": 1e19})", "invalid 'max_imported_file_size' value: '1e+19'"},
    };
    for (const auto &c : cases) {
        log.clear();
        EXPECT_FALSE(read(c.text)) << c.text;
        EXPECT_TRUE(log.contains(Log::Error, c.message)) << log.messages().join('\n').toStdString();
    }
    // Each failure leaves the limits at their defaults.
    EXPECT_EQ(Nimbra::Configuration::maxSessionContentLength(), 262144);
    EXPECT_EQ(Nimbra::Configuration::maxImportedFileSize(), -1);
}

TEST_F(ServerKeysTest, EachSizeKeyReachesItsOwnLimit)
{
    // Distinct values 1001 to 1005 show that each key maps to its own getter and not to a
    // neighbour's.
    ASSERT_TRUE(read(R"({"max_http_headers_size": 1001, "max_no_session_content_length": 1002,
                         "max_session_content_length": 1003, "max_imported_file_size": 1004,
                         "max_captured_file_size": 1005})"));
    EXPECT_EQ(Nimbra::Configuration::maxHttpHeadersSize(), 1001);
    EXPECT_EQ(Nimbra::Configuration::maxNoSessionContentLength(), 1002);
    EXPECT_EQ(Nimbra::Configuration::maxSessionContentLength(), 1003);
    EXPECT_EQ(Nimbra::Configuration::maxImportedFileSize(), 1004);
    EXPECT_EQ(Nimbra::Configuration::maxCapturedFileSize(), 1005);

    // The head limit lives in 32 bits: a larger size must not wrap around.
    ASSERT_TRUE(read(R"({"max_http_headers_size": 8589934592})"));
    // 8589934592 is clamped to 2147483647. Whole-number keys such as keep_alive_timeout give 0 for
    // out-of-range values instead.
    EXPECT_EQ(Nimbra::Configuration::maxHttpHeadersSize(), 2147483647);
    ASSERT_TRUE(read(R"({"max_http_headers_size": "unlimited"})"));
    EXPECT_EQ(Nimbra::Configuration::maxHttpHeadersSize(), -1);
}

// A value outside 1 to 86400, or one that is not a number, logs a Warning but does not fail the
// file, and the limit stays at 300.
TEST_F(ServerKeysTest, AuthBlockSecondsAcceptsOneSecondToOneDay)
{
    const QString warning = "invalid 'auth_block_seconds', expected value from 1 to 86400 seconds";
    const struct
    {
        const char *text;
        quint32 expected;
        bool warns;
    } cases[] = {
        {R"({"auth_block_seconds": 0})", 300, true},
        {R"({"auth_block_seconds": 86401})", 300, true},
        {R"({"auth_block_seconds": -5})", 300, true},
        {R"({"auth_block_seconds": 5000000000})", 300, true},
        {R"({"auth_block_seconds": "60"})", 300, true},
        {R"({"auth_block_seconds": 86400})", 86400, false},
        {R"({"auth_block_seconds": 1})", 1, false},
    };
    for (const auto &c : cases) {
        // Restoring defaults on each pass makes every case start from 300, so a kept value can be
        // told from an accepted one.
        Nimbra::Configuration::resetToDefaults();
        log.clear();
        EXPECT_TRUE(read(c.text)) << c.text;
        EXPECT_EQ(Nimbra::Configuration::authBlockSeconds(), c.expected) << c.text;
        EXPECT_EQ(log.contains(Log::Warning, warning), c.warns) << c.text;
    }
}

// A string, zero, a negative or a fraction each log a Warning, the file still succeeds, and the
// earlier 7 stays.
TEST_F(ServerKeysTest, MaxAuthTriesKeepsThePreviousValueUnlessPositive)
{
    ASSERT_TRUE(read(R"({"max_auth_tries": 7})"));
    EXPECT_EQ(Nimbra::Configuration::maxAuthTries(), 7);
    for (const char *text : {R"({"max_auth_tries": "5"})", R"({"max_auth_tries": 0})",
                             R"({"max_auth_tries": -2})", R"({"max_auth_tries": 2.5})"}) {
        log.clear();
        EXPECT_TRUE(read(text)) << text;
        EXPECT_TRUE(log.contains(Log::Warning, "invalid 'max_auth_tries', expected positive integer")) << text;
        EXPECT_EQ(Nimbra::Configuration::maxAuthTries(), 7) << text;
    }
}

TEST_F(ServerKeysTest, DemoUserMustBeAString)
{
    ASSERT_TRUE(read(R"({"demo_user": "guest"})"));
    EXPECT_EQ(Nimbra::Configuration::demoUser(), "guest");
    // A non-string demo user fails the file and keeps "guest".
    EXPECT_FALSE(read(R"({"demo_user": 1})"));
    EXPECT_TRUE(log.contains(Log::Error, "string value expected for 'demo_user'"));
    EXPECT_EQ(Nimbra::Configuration::demoUser(), "guest");
    // An empty string is accepted and clears the user.
    ASSERT_TRUE(read(R"({"demo_user": ""})"));
    EXPECT_EQ(Nimbra::Configuration::demoUser(), "");
}

TEST_F(ServerKeysTest, RequestPrefixTakesAnyValueAsText)
{
    ASSERT_TRUE(read(R"({"rpc_request_prefix": "/api"})"));
    EXPECT_EQ(Nimbra::Configuration::rpcRequestPrefix(), "/api");
    // A non-string prefix does not fail the file and stores an empty prefix.
    ASSERT_TRUE(read(R"({"rpc_request_prefix": 5})"));
    EXPECT_EQ(Nimbra::Configuration::rpcRequestPrefix(), "");
}

// Existing paths are stored in canonical form, resolved against the configuration folder. A
// missing file is still stored, as an absolute path, and only logs an Error, so the read succeeds.
TEST_F(ServerKeysTest, MissingPathsAreLoggedAndStoredAllTheSame)
{
    const QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("docs"));
    // The file must exist, because canonicalFilePath of a missing file is empty.
    TestSupport::writeFile(dir.filePath("tools.json"), "{}");

    ASSERT_TRUE(read(R"({"documents": "./docs", "tools_file_path": "tools.json",
                         "render_config_file_path": "missing/zq.xml"})"));
    EXPECT_EQ(Nimbra::Configuration::documentsPath(), QFileInfo(dir.filePath("docs")).canonicalFilePath());
    EXPECT_EQ(Nimbra::Configuration::toolsFilePath(), QFileInfo(dir.filePath("tools.json")).canonicalFilePath());
    const QString missing = dir.absoluteFilePath("missing/zq.xml");
    EXPECT_EQ(Nimbra::Configuration::renderConfigFilePath(), missing);
    EXPECT_EQ(log.messages(Log::Error),
              QStringList{QString("invalid file path for \"render_config_file_path\": %1 (file doesn't exists)")
                              .arg(missing)});

    // An empty or non-string path leaves the setting alone.
    ASSERT_TRUE(read(R"({"documents": "", "tools_file_path": 3})"));
    EXPECT_EQ(Nimbra::Configuration::documentsPath(), QFileInfo(dir.filePath("docs")).canonicalFilePath());
    EXPECT_EQ(Nimbra::Configuration::toolsFilePath(), QFileInfo(dir.filePath("tools.json")).canonicalFilePath());
}

// A second section replaces the whole record. The host and port from the first are not merged in;
// they read as empty and 0.
TEST_F(ServerKeysTest, DatabaseSectionReplacesTheStoredSettingsAsAWhole)
{
    ASSERT_TRUE(read(R"({"database": {"driver": "QPSQL", "name": "vistrel", "host": "db", "port": 5432}})"));
    ASSERT_TRUE(Nimbra::Configuration::isDatabaseConfigured());
    ASSERT_TRUE(read(R"({"database": {"driver": "QMYSQL", "name": "other"}})"));
    const Nimbra::DatabaseSettings settings = Nimbra::Configuration::databaseSettings();
    EXPECT_EQ(settings.driver(), "QMYSQL");
    EXPECT_EQ(settings.host(), "");
    EXPECT_EQ(settings.port(), 0);

    // A file without "database" leaves the record as it is.
    ASSERT_TRUE(read(R"({"port": 8091})"));
    EXPECT_EQ(Nimbra::Configuration::databaseSettings().name(), "other");
}

TEST_F(ServerKeysTest, InvalidDatabaseSectionFailsTheFile)
{
    // Without a driver the record is invalid. The file fails and nothing is stored as configured.
    EXPECT_FALSE(read(R"({"database": {"type": "postgresql", "name": "vistrel"}})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid database configuration"));
    EXPECT_FALSE(Nimbra::Configuration::isDatabaseConfigured());

    log.clear();
    EXPECT_FALSE(read(R"({"database": "sqlite"})"));
    // A non-object section logs two Errors in this order: the parser's reason, then the summary.
    EXPECT_EQ(log.messages(Log::Error),
              (QStringList{"database configuration parsing error: json object expected for database configuration",
                           "invalid database configuration"}));
}

TEST_F(ServerKeysTest, NodeAccessKeysAreRead)
{
    // The timeout is cut to a whole number (2500.9 to 2500).
    ASSERT_TRUE(read(R"({"nodeAccessKey": "secret", "nodeAccessTimeout": 2500.9})"));
    EXPECT_EQ(Nimbra::Configuration::nodeAccessKey(), "secret");
    EXPECT_TRUE(Nimbra::Configuration::isNodeAccessKeyConfigured());
    EXPECT_EQ(Nimbra::Configuration::nodeAccessTimeout(), 2500);

    // A string timeout stores 0 without failing the file. The key, absent here, keeps its value.
    ASSERT_TRUE(read(R"({"nodeAccessTimeout": "100"})"));
    EXPECT_EQ(Nimbra::Configuration::nodeAccessTimeout(), 0);
    EXPECT_EQ(Nimbra::Configuration::nodeAccessKey(), "secret");
}

TEST_F(ServerKeysTest, WithoutAConfiguredKeyTheProcessUsesOneRandomKeyAndWarnsOnce)
{
    // Without a configured key, the getter returns 64 lower-case hex characters that decode to 32
    // bytes. The value is stable across calls.
    const QString key = Nimbra::Configuration::nodeAccessKey();
    EXPECT_FALSE(Nimbra::Configuration::isNodeAccessKeyConfigured());
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(QByteArray::fromHex(key.toLatin1()).size(), 32);
    EXPECT_EQ(key, key.toLower());

    // Two calls log a single Warning and leave the generated key in place.
    Nimbra::ensureNodeAccessKey();
    Nimbra::ensureNodeAccessKey();
    const QStringList warnings = log.messages(Log::Warning);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("remote nodes need a configured key"));
    EXPECT_EQ(Nimbra::Configuration::nodeAccessKey(), key);

    // A key that is not a string counts as no key at all.
    ASSERT_TRUE(read(R"({"nodeAccessKey": 42})"));
    EXPECT_EQ(Nimbra::Configuration::nodeAccessKey(), key);

    // Once a string key is configured, ensureNodeAccessKey logs nothing and the configured key is
    // returned.
    ASSERT_TRUE(read(R"({"nodeAccessKey": "configured"})"));
    log.clear();
    Nimbra::ensureNodeAccessKey();
    EXPECT_TRUE(log.messages(Log::Warning).isEmpty());
    EXPECT_EQ(Nimbra::Configuration::nodeAccessKey(), "configured");
}

// --- the "database" section ------------------------------------------------

class DatabaseSettingsTest : public ::testing::Test
{
protected:
    // Calls the section parser directly, with the fixture's folder as the base for SQLite names.
    Nimbra::DatabaseSettings parse(const char *text)
    {
        return Nimbra::DatabaseSettings::fromJson(QJsonValue(json(text)), QDir(folder.path()));
    }

    QTemporaryDir folder;
    TestSupport::LogRecorder log;
};

// Every field is copied as written, and the PostgreSql type follows from the QPSQL driver alone.
TEST_F(DatabaseSettingsTest, ReadsEveryFieldOfAServerDatabase)
{
    const Nimbra::DatabaseSettings s = parse(R"({"driver": "QPSQL", "name": "vistrel", "host": "db.local",
        "port": 5432, "user": "srv", "password": "pw", "options": "connect_timeout=5",
        "driver_library_path": "/opt/pg/lib"})");
    EXPECT_TRUE(s.isValid());
    EXPECT_EQ(s.type(), Nimbra::DatabaseType::PostgreSql);
    EXPECT_EQ(s.driver(), "QPSQL");
    EXPECT_EQ(s.name(), "vistrel");
    EXPECT_EQ(s.host(), "db.local");
    EXPECT_EQ(s.port(), 5432);
    EXPECT_EQ(s.user(), "srv");
    EXPECT_EQ(s.password(), "pw");
    EXPECT_EQ(s.options(), "connect_timeout=5");
    EXPECT_EQ(s.driverLibraryPath(), "/opt/pg/lib");
}

// Without a driver, or without a name, the record is invalid. A type word overrides the type
// implied by the driver, as with QSQLITE plus "mysql". Type words match case-insensitively and
// accept short forms such as "PSQL" and "postgre". A driver with no known dialect, including
// lower-case "qsqlite", gives Unknown but stays valid.
TEST_F(DatabaseSettingsTest, DriverAndTypeSettleTheDialect)
{
    const struct
    {
        const char *text;
        const char *driver;
        Nimbra::DatabaseType type;
        bool valid;
    } cases[] = {
        {R"({"type": "postgresql", "name": "v"})", "", Nimbra::DatabaseType::PostgreSql, false},
        {R"({"driver": "QSQLITE", "type": "mysql", "name": "rel.db"})", "QSQLITE", Nimbra::DatabaseType::MySql, true},
        {R"({"driver": "QODBC", "name": "v"})", "QODBC", Nimbra::DatabaseType::Unknown, true},
        {R"({"driver": "QODBC", "type": "Postgres", "name": "v"})", "QODBC", Nimbra::DatabaseType::PostgreSql, true},
        {R"({"driver": "QMYSQL", "type": "PSQL", "name": "v"})", "QMYSQL", Nimbra::DatabaseType::PostgreSql, true},
        {R"({"driver": "qsqlite", "name": "v"})", "qsqlite", Nimbra::DatabaseType::Unknown, true},
        {R"({"driver": "QMYSQL", "type": "postgre", "name": "v"})", "QMYSQL", Nimbra::DatabaseType::PostgreSql, true},
        {R"({"driver": "QPSQL", "type": "SQLite", "name": "v"})", "QPSQL", Nimbra::DatabaseType::Sqlite, true},
        {R"({"driver": "QMYSQL"})", "QMYSQL", Nimbra::DatabaseType::MySql, false},
    };
    for (const auto &c : cases) {
        const Nimbra::DatabaseSettings s = parse(c.text);
        EXPECT_EQ(s.driver(), c.driver) << c.text;
        EXPECT_EQ(s.type(), c.type) << c.text;
        EXPECT_EQ(s.isValid(), c.valid) << c.text;
    }
    // A type that is not SQLite leaves the name as written.
    EXPECT_EQ(parse(R"({"driver": "QSQLITE", "type": "mysql", "name": "rel.db"})").name(), "rel.db");
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(DatabaseSettingsTest, UnknownTypeWordGivesTheEmptyRecord)
{
    // An unknown type word empties the whole record, driver and name included, and logs one Error.
    const Nimbra::DatabaseSettings s = parse(R"({"driver": "QPSQL", "type": "Oracle", "name": "v"})");
    EXPECT_FALSE(s.isValid());
    EXPECT_EQ(s.driver(), "");
    EXPECT_EQ(s.name(), "");
    EXPECT_EQ(log.messages(Log::Error),
              QStringList{"database configuration parsing error: unknown database type 'Oracle'"});
}

TEST_F(DatabaseSettingsTest, SqliteNameIsResolvedAgainstTheConfigurationFolder)
{
    const QDir dir(folder.path());
    // A relative name becomes absolute against the folder, even when the file does not exist.
    EXPECT_EQ(parse(R"({"driver": "QSQLITE", "name": "data/v.sqlite"})").name(),
              dir.absoluteFilePath("data/v.sqlite"));

    // With the file present, the name is canonicalised, so "./data/../data" collapses.
    TestSupport::writeFile(dir.filePath("data/v.sqlite"), "");
    EXPECT_EQ(parse(R"({"driver": "QSQLITE", "name": "./data/../data/v.sqlite"})").name(),
              QFileInfo(dir.filePath("data/v.sqlite")).canonicalFilePath());
    // A leading "~/" is expanded to the home folder, and an absolute name is kept as is.
    EXPECT_EQ(parse(R"({"type": "sqlite", "driver": "QSQLITE", "name": "~/v.sqlite"})").name(),
              QDir::home().filePath("v.sqlite"));
    EXPECT_EQ(parse(R"({"driver": "QSQLITE", "name": "/abs/v.sqlite"})").name(), "/abs/v.sqlite");

    // An empty name stays empty rather than naming the folder.
    EXPECT_FALSE(parse(R"({"driver": "QSQLITE", "name": ""})").isValid());
}

// A value of the wrong JSON kind becomes an empty string or 0, logs nothing and leaves the record
// valid.
TEST_F(DatabaseSettingsTest, WrongValueKindsGiveEmptyFieldsWithoutError)
{
    const Nimbra::DatabaseSettings s =
        parse(R"({"driver": "QPSQL", "name": "v", "port": "5432", "host": 1, "user": null, "password": []})");
    EXPECT_TRUE(s.isValid());
    EXPECT_EQ(s.port(), 0);
    EXPECT_EQ(s.host(), "");
    EXPECT_EQ(s.user(), "");
    EXPECT_EQ(s.password(), "");
    EXPECT_TRUE(log.messages().isEmpty());
}

// databaseSettings hands out a copy. Changing user, password, name and type on it leaves the
// stored record as it was.
TEST_F(DatabaseSettingsTest, CopiesCanChangeCredentialsWithoutTouchingTheStoredRecord)
{
    Nimbra::Configuration::setDatabaseSettings(parse(R"({"driver": "QPSQL", "name": "v", "user": "srv"})"));
    Nimbra::DatabaseSettings copy = Nimbra::Configuration::databaseSettings();
    copy.setUser("postgres");
    copy.setPassword("master");
    copy.setName("postgres");
    copy.setType(Nimbra::DatabaseType::MySql);
    EXPECT_EQ(Nimbra::Configuration::databaseSettings().user(), "srv");
    EXPECT_EQ(Nimbra::Configuration::databaseSettings().name(), "v");
    EXPECT_EQ(copy.user(), "postgres");
    EXPECT_EQ(copy.type(), Nimbra::DatabaseType::MySql);
    // This fixture has no TearDown, so the stored record is cleared here.
    Nimbra::Configuration::setDatabaseSettings({});
}

} // namespace

// Keep-alive defaults to 300 seconds. A string fails the file with an Error.
TEST_F(ServerKeysTest, KeepAliveTimeoutDefaultsTo300SecondsAndMustBeANumber)
{
    EXPECT_EQ(Nimbra::Configuration::keepAliveTimeout(), 300u);
    EXPECT_FALSE(read(R"({"keep_alive_timeout": "long"})"));
    EXPECT_TRUE(log.contains(Log::Error, "invalid configuration: keep alive timeout = long"));
    ASSERT_TRUE(read(R"({"keep_alive_timeout": 15})"));
    EXPECT_EQ(Nimbra::Configuration::keepAliveTimeout(), 15u);
}

// trusted_proxies must be an array whose entries are all address strings, stored as QHostAddress
// values. A bare string, a non-address word or a number entry fails the file with an Error naming
// the key.
TEST_F(ServerKeysTest, TrustedProxiesAreAddresses)
{
    EXPECT_TRUE(Nimbra::Configuration::trustedProxies().isEmpty());
    ASSERT_TRUE(read(R"({"trusted_proxies": ["10.0.0.5", "::1"]})"));
    EXPECT_EQ(Nimbra::Configuration::trustedProxies(),
              (QList<QHostAddress>{QHostAddress("10.0.0.5"), QHostAddress("::1")}));
    for (const char *wrong : {R"({"trusted_proxies": "10.0.0.5"})", R"({"trusted_proxies": ["10.0.0.5", "proxy"]})",
                              R"({"trusted_proxies": [5]})"}) {
        EXPECT_FALSE(read(wrong)) << wrong;
        EXPECT_FALSE(log.messages(Log::Error).filter("trusted_proxies").isEmpty());
    }
}
