/*
 * Tests how tool definitions are read from a JSON tools file into ToolsContent, compared, and
 * written to the TOOL, TOOL_SETTINGS_NAME and TOOL_SETTINGS tables. The plain tests exercise
 * readJson, readToolsFile and compare with no database. The ToolTables fixture starts from a
 * database already holding the built-in tools and drives checkTables, updateTables and the
 * start-up check in openAndCheck. Its update helper commits only after updateTables succeeds, and
 * check reports differences through the log, which the tests inspect message by message.
 */
#include "Control/ToolsComponent.h"
#include "Control/ToolsContent.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"

#include "ControlFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

// Uses EXPECT rather than ASSERT, so a failed read is recorded against the calling test but
// whatever object was filled is still returned.
QJsonObject builtInTools()
{
    QJsonObject tools;
    EXPECT_TRUE(readToolsFile(builtInToolsFilePath(), tools));
    return tools;
}

// One row of a table-driven test: the JSON given to readJson, the result it must return, and a
// text that must appear in the log.
struct ReadCase
{
    const char *name;
    QJsonObject file;
    bool read;
    const char *logged;
};

// Traced: "off" is dropped because disabled is true, while "arrow" stays because its disabled
// value is a string. The rest sort by name as arrow, kept, zoom, and zoom, third, gets id 3. The
// access keys set their flag even with false or 0 and are not kept as properties, so "kept" has
// none. Setting names are numbered as they are met in name order: "order" from arrow gets 1, then
// "hotkey" from zoom gets 2.
TEST(ToolsFile, ReadsToolsInNameOrder)
{
    const QJsonObject file{{"zoom", QJsonObject{{"hotkey", "Z"}, {"requireWriteAccess", false}}},
                           {"off", QJsonObject{{"hotkey", ""}, {"disabled", true}}},
                           {"arrow", QJsonObject{{"order", "1"}, {"disabled", "yes"}, {"requirePersonalDataAccess", 0}}},
                           {"kept", QJsonObject{{"disabled", false}}}};
    ToolsContent content;
    ASSERT_TRUE(ToolsContent::readJson(file, content));
    ASSERT_EQ(content.tools.size(), 3);
    EXPECT_EQ(content.tools[0].name, QStringLiteral("arrow"));
    EXPECT_EQ(content.tools[0].accessFlags, int(RequiresPersonalDataAccess));
    EXPECT_EQ(content.tools[1].name, QStringLiteral("kept"));
    EXPECT_TRUE(content.tools[1].properties.isEmpty());
    EXPECT_EQ(content.tools[2].name, QStringLiteral("zoom"));
    EXPECT_EQ(content.tools[2].id, 3);
    EXPECT_EQ(content.tools[2].accessFlags, int(RequiresWriteAccess));
    EXPECT_EQ(content.settingNames, (QHash<int, QString>{{1, "order"}, {2, "hotkey"}}));
}

// Each case must fail the read and name the offending tool, and for a property also the property.
TEST(ToolsFile, MalformedToolsFailTheReading)
{
    TestSupport::LogRecorder log;
    const ReadCase cases[] = {
        {"array tool", QJsonObject{{"ruler", QJsonArray{}}}, false, "'ruler' is not an object"},
        {"string tool", QJsonObject{{"ruler", "x"}}, false, "'ruler' is not an object"},
        {"number property", QJsonObject{{"ruler", QJsonObject{{"order", 30}}}}, false,
         "tool 'ruler' property 'order' has non string value"},
    };
    // The log is cleared before each case, so each message check only sees what that case
    // produced.
    for (const ReadCase &item : cases) {
        log.clear();
        ToolsContent content;
        EXPECT_EQ(ToolsContent::readJson(item.file, content), item.read) << item.name;
        EXPECT_TRUE(log.contains(QString::fromLatin1(item.logged))) << item.name;
    }
}

TEST(ToolsFile, UnreadableFilesAreNamed)
{
    TestSupport::LogRecorder log;
    QJsonObject tools;
    EXPECT_FALSE(readToolsFile(QStringLiteral("/nonexistent/tools"), tools));
    EXPECT_TRUE(log.contains(QStringLiteral("unable to open tools file '/nonexistent/tools' for reading")));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tools"));
    // The array is valid JSON but not an object, and the lone brace does not parse; both must
    // fail. The log check after the loop needs only one of them to have logged "not an object".
    for (const QByteArray &text : {QByteArray("[1]"), QByteArray("{")}) {
        QFile file(path);
        // Truncate matters because the same path is rewritten on each pass, and the second,
        // shorter text must not keep bytes of the first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        EXPECT_FALSE(readToolsFile(path, tools)) << text.constData();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("tools file parsing error: not an object")));
}

// The indices are positions in each side's name-sorted list. "a" is new at file index 0, "b" is
// removed at database index 0, and "c" is paired by name and reported as changed because only the
// file version carries an access flag.
TEST(ToolsFile, ComparisonSortsAndPairsByName)
{
    ToolsContent database;
    ToolsContent file;
    ASSERT_TRUE(ToolsContent::readJson(QJsonObject{{"b", QJsonObject{}}, {"c", QJsonObject{}}}, database));
    ASSERT_TRUE(ToolsContent::readJson(QJsonObject{{"a", QJsonObject{}}, {"c", QJsonObject{{"requireWriteAccess", true}}}},
                                       file));
    ToolsContentDifference difference = ToolsContent::compare(database, file);
    EXPECT_EQ(difference.newTools, QVector<int>{0});
    EXPECT_EQ(difference.removedTools, QVector<int>{0});
    ASSERT_EQ(difference.changedTools.size(), 1);
    EXPECT_EQ(difference.changedTools[0].accessFlagsChanged, 1);

    ToolsContent empty;
    // Against an empty database every file tool is new, so both positions 0 and 1 are listed.
    difference = ToolsContent::compare(empty, file);
    EXPECT_EQ(difference.newTools, (QVector<int>{0, 1}));
}

class ToolTables : public ControlTableTest
{
protected:
    // Set in the constructor so it is already in place when the base fixture's SetUp runs, which
    // gives the fresh database the built-in tools the first test counts.
    ToolTables() { withTools = true; }

    bool update(const QJsonObject &file)
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.beginTransaction(false);
        // Because of the short circuit, commit is reached only when updateTables succeeded.
        return ToolsContent::updateTables(db, file) && connection.commit();
    }
    bool check(const QJsonObject &file)
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.database(true);
        return ToolsContent::checkTables(db, file);
    }
    QString toolSetting(const QString &tool, const QString &setting, const QString &column = QStringLiteral("VALUE"))
    {
        const QStringList values = this->column(
            QStringLiteral("select ts.%1 from TOOL_SETTINGS ts join TOOL t on t.ID = ts.TOOL_ID join TOOL_SETTINGS_NAME n "
                           "on n.ID = ts.NAME_ID where t.NAME = '%2' and n.NAME = '%3'")
                .arg(column, tool, setting));
        return values.value(0, QStringLiteral("<none>"));
    }
};

TEST_P(ToolTables, FreshDatabaseHoldsTheBuiltInTools)
{
    // The fresh database has 118 tools and 41 setting names. Ids follow sorted tool names, so the
    // first four are alphabetical, and setting-name ids follow first appearance.
    EXPECT_EQ(count("TOOL"), 118);
    EXPECT_TRUE(column("select ID from TOOL where NAME = 'wlCustom'").isEmpty());
    EXPECT_EQ(column("select NAME from TOOL where ID <= 4 order by ID"),
              (QStringList{"aip", "annotationSettings", "arrow", "axialPlane"}));
    EXPECT_EQ(column("select NAME from TOOL_SETTINGS_NAME where ID <= 4 order by ID"),
              (QStringList{"hotkey", "showOnSettingsPage", "showOnToolbar", "color"}));
    EXPECT_EQ(count("TOOL_SETTINGS_NAME"), 41);
    // Before any administrator change, every VALUE equals its DEFAULT_VALUE.
    EXPECT_EQ(count("TOOL_SETTINGS where VALUE <> DEFAULT_VALUE"), 0);
    EXPECT_EQ(column("select NAME from TOOL where REQUIRE_PERSONAL_DATA_ACCESS = true"), QStringList{"showTags"});
    EXPECT_EQ(toolSetting("arrow", "hotkey"), QStringLiteral("A"));
    EXPECT_EQ(toolSetting("arrow", "defaultTool"), QString());

    EXPECT_TRUE(check(builtInTools()));
    EXPECT_TRUE(log.messages().isEmpty());
    // A second start passes the TOOLS check.
    Nimbra::Database::closeConnectionPool();
    // openAndCheck returns 0 here and 5 once the tool tables are outdated, as the last test in
    // this file expects.
    EXPECT_EQ(Nimbra::Database::openAndCheck(settings(), {controlKind}, true), 0)
        << log.messages().join('\n').toStdString();
}

// Only VALUE is changed, for arrow (id 3 in the fresh database), and check still passes because it
// compares the file with DEFAULT_VALUE, not with administrator values.
TEST_P(ToolTables, AdministratorValuesAreNoDifference)
{
    ASSERT_TRUE(exec("update TOOL_SETTINGS set VALUE = 'Q' where TOOL_ID = 3"));
    EXPECT_TRUE(check(builtInTools()));
}

TEST_P(ToolTables, UpdateFollowsTheFile)
{
    // The administrator changed arrow's hotkey; a user has values for ruler and dsa.
    ASSERT_TRUE(exec("update TOOL_SETTINGS set VALUE = 'Q' where TOOL_ID = (select ID from TOOL where NAME = 'arrow') "
                     "and NAME_ID = 1"));
    // Hotkey is setting name 1, as the fresh-database test shows. These three rows plus the fps
    // row below make four user rows; the update must drop dsa's row and the fps row, leaving the
    // two the final count expects.
    ASSERT_TRUE(exec("insert into USER_TOOL_SETTINGS (USER_ID, TOOL_ID, NAME_ID, VALUE) select 1, ID, 1, 'X' from TOOL "
                     "where NAME in ('ruler', 'dsa', 'movieMode')"));
    ASSERT_TRUE(exec("insert into USER_TOOL_SETTINGS (USER_ID, TOOL_ID, NAME_ID, VALUE) select 1, t.ID, n.ID, '5' from "
                     "TOOL t, TOOL_SETTINGS_NAME n where t.NAME = 'movieMode' and n.NAME = 'fps'"));

    // The edited file changes a default and an access flag, removes a tool and a property, and
    // adds a tool with a setting name not yet in the database, so every kind of difference is
    // present at once.
    QJsonObject file = builtInTools();
    QJsonObject ruler = file.value("ruler").toObject();
    ruler.insert("hotkey", "K");
    ruler.insert("requirePersonalDataAccess", true);
    file.insert("ruler", ruler);
    QJsonObject arrow = file.value("arrow").toObject();
    arrow.insert("hotkey", "B");
    file.insert("arrow", arrow);
    file.remove("dsa");
    QJsonObject movie = file.value("movieMode").toObject();
    movie.remove("fps");
    file.insert("movieMode", movie);
    file.insert("newTool", QJsonObject{{"brandNew", "1"}, {"hotkey", ""}});

    // Each difference is logged at Debug level, and check returns false without writing anything.
    EXPECT_FALSE(check(file));
    for (const char *message : {"Tool property 'brandNew' missing in database",
                                "Unknown tool property 'fps' found in database", "'newTool' tool missing in database",
                                "Unknown 'dsa' tool found in database",
                                "Unknown 'movieMode' tool 'fps' property found in database",
                                "'ruler' tool 'hotkey' property default value differs", "'ruler' tool access flags changed"})
        EXPECT_TRUE(log.contains(Tessal::Log::Debug, QString::fromLatin1(message))) << message;

    // After the update, the same file must pass check with an empty log, which shows the tables
    // now match it exactly.
    ASSERT_TRUE(update(file)) << log.messages().join('\n').toStdString();
    log.clear();
    EXPECT_TRUE(check(file));
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();

    // Ruler's value, never changed by the administrator, now reads K. Arrow keeps the
    // administrator's Q, and only its default becomes B.
    EXPECT_EQ(toolSetting("ruler", "hotkey"), QStringLiteral("K"));
    EXPECT_EQ(toolSetting("arrow", "hotkey"), QStringLiteral("Q"));
    EXPECT_EQ(toolSetting("arrow", "hotkey", "DEFAULT_VALUE"), QStringLiteral("B"));
    // New rows take the next ids after the built-in 118 tools and 41 setting names.
    EXPECT_EQ(column("select ID from TOOL where NAME = 'newTool'"), QStringList{"119"});
    EXPECT_EQ(column("select ID from TOOL_SETTINGS_NAME where NAME = 'brandNew'"), QStringList{"42"});
    EXPECT_EQ(toolSetting("newTool", "brandNew"), QStringLiteral("1"));
    EXPECT_TRUE(column("select ID from TOOL where NAME = 'dsa'").isEmpty());
    EXPECT_TRUE(column("select ID from TOOL_SETTINGS_NAME where NAME = 'fps'").isEmpty());
    // The user's value for ruler survives; those of the removed tool and property went.
    EXPECT_EQ(count("USER_TOOL_SETTINGS"), 2);
}

// The numeric "order" makes reading the file fail, so the tables must still match the built-in
// file afterwards.
TEST_P(ToolTables, FailedUpdateChangesNothing)
{
    QJsonObject file = builtInTools();
    file.insert("ruler", QJsonObject{{"order", 30}});
    EXPECT_FALSE(update(file));
    EXPECT_TRUE(check(builtInTools()));
}

TEST_P(ToolTables, StartFailsOnOutdatedTables)
{
    // Changing a DEFAULT_VALUE, unlike a VALUE, makes the stored tools differ from the file, so
    // the next start refuses to proceed and points to --update-database.
    ASSERT_TRUE(exec("update TOOL_SETTINGS set DEFAULT_VALUE = 'x' where TOOL_ID = 1 and NAME_ID = 1"));
    Nimbra::Database::closeConnectionPool();
    EXPECT_EQ(Nimbra::Database::openAndCheck(settings(), {controlKind}, true), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("Tool database content is invalid (out of date or missing). Run with "
                                            "--update-database to update.")));
}

INSTANTIATE_FOR_EVERY_DIALECT(ToolTables);

} // namespace
