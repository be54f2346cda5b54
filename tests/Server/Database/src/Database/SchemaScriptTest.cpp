/*
 * Exercises the schema script splitter and runner. splitScript cuts script text into statements,
 * drops comment-only text between them, and replaces brace placeholders with dialect SQL,
 * registered version numbers or freshly salted password hashes. runScript executes a script file
 * through a query and logs what fails. Each fixture test registers the application versions in
 * SetUp and clears the registry in TearDown, so a component registered inside one test does not
 * leak into the next. Errors are observed through a LogRecorder member, and tests compare its
 * messages exactly.
 */
#include "Control/PasswordHash.h"
#include "Database/DatabaseRegistry.h"
#include "Database/SchemaScript.h"

#include "DialectFixture.h"
#include "RecordingLog.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QSqlQuery>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

// Runs splitScript over in-memory text. The default type 3 produces the SQLite autoincrement
// forms. Every call seeds one password under the name admin so that seeded placeholders can
// resolve, and secrets, when given, collects each generated hash and salt.
QStringList split(const QString &script, int type = 3, QStringList *secrets = nullptr)
{
    // QTextStream needs a non-const QString pointer, so the const argument is copied first.
    QString text = script;
    QTextStream stream(&text);
    return Database::splitScript(stream, type, Database::SeededPasswords{{"admin", "secret"}}, secrets);
}

class SchemaScript : public ::testing::Test
{
protected:
    void SetUp() override { registerApplicationVersions(); }
    void TearDown() override { Database::clearRegistry(); }

    // Records log output for the fixture's lifetime. Tests that compare errors case by case clear
    // it first.
    TestSupport::LogRecorder log;
};

TEST_F(SchemaScript, SplitsIntoStatementsWithoutCommentsBetweenThem)
{
    // Comments between statements are dropped, but a comment inside a statement stays with it, as
    // in the third case. Semicolons and braces inside quotes do not split or substitute. A single
    // minus is not a comment start. A final statement without a semicolon is kept. A comment-only
    // script yields no statements at all.
    const struct
    {
        const char *script;
        QStringList statements;
    } cases[] = {
        {"create table A (X int); -- comment {not a placeholder}\r\n\r\ninsert into A values (1);",
         {"create table A (X int)", "insert into A values (1)"}},
        {"insert into A values ('x;y{z}');", {"insert into A values ('x;y{z}')"}},
        {"insert into A -- why; {}\nvalues (1);", {"insert into A -- why; {}\nvalues (1)"}},
        {"update A set X = X -1;", {"update A set X = X -1"}},
        {"update A set X = X-1", {"update A set X = X-1"}},
        {"  \n-- only a comment\n", {}},
        {"{unique_key} (A);", {"unique (A)"}},
        {"select 1 -", {"select 1 -"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(QLatin1String(c.script)), c.statements) << c.script;
}

// The same placeholders render differently per type. For example, {mysql_prefix_length(255)}
// becomes "(255)" only for type 2 and nothing elsewhere, and type 0 turns every dialect
// placeholder into an empty string.
TEST_F(SchemaScript, DialectPlaceholdersFollowTheDatabaseType)
{
    const QString script = "x {autoinc_int_primary_key}|{autoinc_bigint_primary_key}|{unique_key}|"
                           "{datetime_with_time_zone}|{datetime_without_time_zone}|{blob}|{mysql_prefix_length(255)}";
    EXPECT_EQ(split(script, 1), QStringList{"x serial primary key|bigserial primary key|unique|"
                                            "timestamp with time zone|timestamp|bytea|"});
    EXPECT_EQ(split(script, 2), QStringList{"x int primary key auto_increment|bigint primary key auto_increment|"
                                            "unique key|datetime|datetime|blob|(255)"});
    EXPECT_EQ(split(script, 3), QStringList{"x integer primary key autoincrement|integer primary key autoincrement|"
                                            "unique|datetime|datetime|blob|"});
    EXPECT_EQ(split(script, 0), QStringList{"x ||||||"});
}

TEST_F(SchemaScript, VersionPlaceholdersPrintRegisteredVersions)
{
    // Registers the Tools component so that {tools_version} has a value; the other versions come
    // from registerApplicationVersions in SetUp.
    Database::registerComponent(DatabaseKind::Control, DatabaseComponent::Tools, Version(2, 11, 0, 255), {});
    EXPECT_EQ(split("v {last_control_database_scheme_version}|{last_storage_database_scheme_version}|{tools_version}|"
                    "{control_database_min_app_version}|{storage_database_min_app_version}|{database_scheme_version(0)}"),
              QStringList{"v 2, 11, 0, 664|2, 10, 1, 219|2, 11, 0, 255|2, 11, 0, 586|2, 10, 0, 192|2, 10, 0, 192"});
    // Every version placeholder here must resolve without logging an error.
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join('\n').toStdString();
}

TEST_F(SchemaScript, PasswordPlaceholdersGiveFreshSaltsAndMatchingHashes)
{
    QStringList secrets;
    // Spaces around the parentheses and inside the braces are tolerated. The seeded variant takes
    // a name that is looked up in SeededPasswords rather than a quoted literal.
    const QStringList statements =
        split("a {password_hash_and_salt ( 'pass word' ) }; b {password_hash_and_salt('pass word')}; "
              "c {seeded_password_hash_and_salt(admin)}",
              3, &secrets);
    ASSERT_EQ(statements.size(), 3);
    // Each placeholder expands to a quoted hash followed by a quoted salt, both 64 lowercase hex
    // digits.
    const QRegularExpression pair("^[abc] '([0-9a-f]{64})', '([0-9a-f]{64})'$");
    QStringList salts;
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch match = pair.match(statements.at(i));
        ASSERT_TRUE(match.hasMatch()) << statements.at(i).toStdString();
        const QString password = i < 2 ? "pass word" : "secret";
        // The hash must equal passwordHash of the plain password with the emitted salt. The third
        // statement uses the seeded value for admin.
        EXPECT_EQ(match.captured(1), Control::passwordHash(password, match.captured(2)));
        salts << match.captured(2);
        // Both halves of every pair must be reported through secrets.
        EXPECT_TRUE(secrets.contains(match.captured(1)) && secrets.contains(match.captured(2)));
    }
    // Two identical placeholders still get different salts.
    EXPECT_NE(salts.at(0), salts.at(1));
}

// An unquoted parameter or a missing parenthesis logs a format-specific error followed by "unknown
// placeholder". An out-of-range version index logs only its own error. In every case the
// placeholder stays in the statement exactly as written, braces included.
TEST_F(SchemaScript, MalformedPlaceholdersStayInBracesAndAreLogged)
{
    const struct
    {
        const char *script;
        const char *statement;
        QStringList errors;
    } cases[] = {
        {"x {password_hash_and_salt(pass)}", "x {password_hash_and_salt(pass)}",
         {"invalid password_hash_and_salt placeholder parameter: password_hash_and_salt(pass)",
          "unknown placeholder: password_hash_and_salt(pass)"}},
        {"x {password_hash_and_salt 'p'}", "x {password_hash_and_salt 'p'}",
         {"invalid password_hash_and_salt placeholder format: password_hash_and_salt 'p'",
          "unknown placeholder: password_hash_and_salt 'p'"}},
        {"x {database_scheme_version(3)}", "x {database_scheme_version(3)}", {"unknown database version index: 3"}},
        {"x {seeded_password_hash_and_salt(root)}", "x {seeded_password_hash_and_salt(root)}",
         {"invalid seeded_password_hash_and_salt placeholder parameter: seeded_password_hash_and_salt(root)",
          "unknown placeholder: seeded_password_hash_and_salt(root)"}},
        {"x {no_such_thing}", "x {no_such_thing}", {"unknown placeholder: no_such_thing"}},
    };
    for (const auto &c : cases) {
        // Cleared so that each case compares only its own errors.
        log.clear();
        EXPECT_EQ(split(QLatin1String(c.script)), QStringList{QLatin1String(c.statement)});
        EXPECT_EQ(log.messages(Tessal::Log::Error), c.errors) << c.script;
    }
}

// Every built-in resource script must split into at least one statement for each of types 1 to 3,
// with no leftover brace. Passwords are seeded for both admin and user so that seeded placeholders
// naming either can resolve.
TEST_F(SchemaScript, BuiltInScriptsSplitWithoutUnknownPlaceholders)
{
    for (const char *path : {":/Control/sql/create_scheme", ":/Control/sql/drop_scheme", ":/Control/sql/update_database_0-1",
                             ":/Control/sql/update_database_1-2", ":/Storage/sql/create_scheme",
                             ":/Storage/sql/drop_scheme", ":/Storage/sql/update_database_0-1"}) {
        QFile file{QString::fromLatin1(path)};
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        for (int type = 1; type <= 3; ++type) {
            // A fresh stream over the same open file is created for each type, and seek(0) rewinds
            // the file because the previous pass read it to the end.
            QTextStream stream(&file);
            stream.seek(0);
            const QStringList statements = Database::splitScript(stream, type, {{"admin", "a"}, {"user", "u"}});
            EXPECT_FALSE(statements.isEmpty()) << path;
            for (const QString &statement : statements)
                EXPECT_FALSE(statement.contains('{')) << path << ": " << statement.toStdString();
        }
    }
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join('\n').toStdString();
}

TEST_F(SchemaScript, MissingScriptFileFails)
{
    QSqlQuery query;
    // The default-constructed query is never used, because opening the missing resource fails
    // first and runScript returns false.
    EXPECT_FALSE(Database::runScript(":/Control/sql/no_such_script", query, 3));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "failed to open sql file: :/Control/sql/no_such_script"));
}

TEST_F(SchemaScript, FailingStatementIsLoggedWithoutHashAndSalt)
{
    QTemporaryDir folder;
    const QString script = folder.filePath("script");
    // The insert fails because the table does not exist, which makes the runner log the statement
    // after substitution.
    TestSupport::writeFile(script, "insert into NO_SUCH_TABLE values ({seeded_password_hash_and_salt(admin)});\r\n");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "script-runner");
        db.setDatabaseName(":memory:");
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        EXPECT_FALSE(Database::runScript(script, query, 3, {{"admin", "secret"}}));
        db.close();
    }
    QSqlDatabase::removeDatabase("script-runner");
    const QStringList errors = log.messages(Tessal::Log::Error);
    // Two errors are expected; the first is the failed statement.
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    // In the logged text, each substituted hash and salt appears as '***'.
    EXPECT_EQ(errors.at(0), "failed to execute query:\ninsert into NO_SUCH_TABLE values ('***', '***')");
    // No 64-hex value may appear in any of the error messages.
    EXPECT_FALSE(errors.join(' ').contains(QRegularExpression("[0-9a-f]{64}")));
}

TEST(PasswordHash, HashesSaltThenPassword)
{
    // SHA-256 of "saltpassword".
    EXPECT_EQ(Control::passwordHash("password", "salt"),
              "13601bda4ea78e55a07b98866d2be6be0744e3866f13c00c811cab608a28f322");
    // Each call generates a new salt.
    EXPECT_NE(Control::generatePasswordSalt(), Control::generatePasswordSalt());
}

} // namespace
