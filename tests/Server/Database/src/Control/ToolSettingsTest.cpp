/*
 * Tests tool settings. It checks how JSON entries fold into per-tool records and how the access
 * filter clause is built. It then checks the store, where installation defaults, installation
 * values and per-user values layer over one another. ToolSettingsStore sets withTools, so the
 * built-in tools are registered before the database is created. Each store test reads what those
 * built-in tools provide.
 */
#include "Control/ToolSettings.h"

#include "ControlFixture.h"

#include <QJsonDocument>

using namespace Nimbra;
using namespace Nimbra::Control;
using namespace Nimbra::Control::ToolSettings;

namespace {

// Builds a record that holds one setting, which is the unit each update below takes; an undefined
// value stands for an entry with no value.
Tool change(const QString &tool, const QString &setting, const QJsonValue &value)
{
    Tool record;
    record.name = tool;
    record.settings.insert(setting, value);
    return record;
}

// A later tool with the same name replaces an earlier one in the hash.
QHash<QString, Tool> byName(const QVector<Tool> &tools)
{
    QHash<QString, Tool> found;
    for (const Tool &tool : tools)
        found.insert(tool.name, tool);
    return found;
}

TEST(ToolSettingsJson, EntriesGatherPerTool)
{
    // Only the ruler entries are kept. Entries with an empty tool name, a tool name that is not a
    // string, or that are not objects at all are dropped. A later entry for the same setting
    // replaces an earlier one, and an entry without a value gives undefined.
    const QJsonArray entries = QJsonDocument::fromJson(R"([
        {"toolName": "ruler", "settingName": "hotkey"},
        {"toolName": "ruler", "settingName": "order", "value": "1"},
        {"toolName": "ruler", "settingName": "order", "value": "2"},
        {"toolName": "", "settingName": "x", "value": "1"},
        {"toolName": 5, "settingName": "x"},
        "junk"])").array();
    const QList<Tool> tools = fromJsonArray(entries);
    ASSERT_EQ(tools.size(), 1);
    EXPECT_TRUE(tools.first().settings.value("hotkey").isUndefined());
    EXPECT_EQ(tools.first().settings.value("order"), QJsonValue("2"));

    // toJson drops undefined values but keeps null ones.
    const QHash<QString, QJsonValue> settings{{"a", QJsonValue(QJsonValue::Undefined)}, {"b", QJsonValue()}, {"c", "x"}};
    EXPECT_EQ(toJson(settings), (QJsonObject{{"b", QJsonValue()}, {"c", "x"}}));
}

TEST(ToolSettingsClause, FiltersCombine)
{
    // Two FlagSet filters are joined with or and two FlagClear filters with and. Any adds no
    // condition, so two Any filters give no where clause at all.
    const struct
    {
        ToolAccessFilter write;
        ToolAccessFilter personal;
        const char *clause;
    } cases[] = {
        {ToolAccessFilter::Any, ToolAccessFilter::Any, ""},
        {ToolAccessFilter::FlagClear, ToolAccessFilter::Any, "where t.REQUIRE_WRITE_ACCESS=false"},
        {ToolAccessFilter::FlagSet, ToolAccessFilter::FlagSet,
         "where t.REQUIRE_WRITE_ACCESS=true or t.REQUIRE_PERSONAL_DATA_ACCESS=true"},
        {ToolAccessFilter::FlagClear, ToolAccessFilter::FlagClear,
         "where t.REQUIRE_WRITE_ACCESS=false and t.REQUIRE_PERSONAL_DATA_ACCESS=false"},
        {ToolAccessFilter::Any, ToolAccessFilter::FlagSet, "where t.REQUIRE_PERSONAL_DATA_ACCESS=true"},
    };
    for (const auto &item : cases)
        EXPECT_EQ(accessFilterClause(item.write, item.personal), QString::fromLatin1(item.clause)) << item.clause;
}

class ToolSettingsStore : public ControlTableTest
{
protected:
    // This is set in the constructor because SetUp reads withTools before the database is opened.
    ToolSettingsStore() { withTools = true; }
};

TEST_P(ToolSettingsStore, UserValuesWinPerToolAndSetting)
{
    Tool arrow;
    ASSERT_FALSE(findUserTool(1, "arrow", arrow).isError());
    // With no value of the user's own, the built-in value is what the user sees.
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("A"));
    EXPECT_EQ(arrow.settings.size(), 7);

    ASSERT_FALSE(updateUserSettings(1, {change("arrow", "hotkey", "P")}).isError());
    // Writing the same setting twice keeps a single user row that holds the latest value.
    ASSERT_FALSE(updateUserSettings(1, {change("arrow", "hotkey", "Q")}).isError());
    EXPECT_EQ(count("USER_TOOL_SETTINGS"), 1);
    ASSERT_FALSE(findUserTool(1, "arrow", arrow).isError());
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("Q"));
    // Settings the user has not changed still come from the defaults.
    EXPECT_EQ(arrow.settings.value("group"), QJsonValue("130"));

    QVector<Tool> tools;
    ASSERT_FALSE(findToolsWithUserValues(1, ToolAccessFilter::Any, ToolAccessFilter::Any, tools).isError());
    QHash<QString, Tool> found = byName(tools);
    EXPECT_EQ(found.value("arrow").settings.value("hotkey"), QJsonValue("Q"));
    EXPECT_EQ(found.value("ruler").settings.value("hotkey"), QJsonValue("U"));
    tools.clear();
    // Every tool is listed, but only values of the user's own are filled in: one for arrow and
    // none for ruler.
    ASSERT_FALSE(findUserOwnTools(1, ToolAccessFilter::Any, ToolAccessFilter::Any, tools).isError());
    found = byName(tools);
    EXPECT_EQ(found.size(), 118);
    EXPECT_EQ(found.value("arrow").settings.size(), 1);
    EXPECT_TRUE(found.value("ruler").settings.isEmpty());

    // An entry without a value takes the user's own value away.
    ASSERT_FALSE(updateUserSettings(1, {change("arrow", "hotkey", QJsonValue(QJsonValue::Undefined))}).isError());
    ASSERT_FALSE(findUserTool(1, "arrow", arrow).isError());
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("A"));
    // Resetting clears all of user 1's values and reports Ok.
    EXPECT_EQ(resetUserSettings(1).kind, Result::Ok);
}

TEST_P(ToolSettingsStore, UnknownNamesUndoTheWholeUpdate)
{
    // One unknown tool name fails the whole update with NotFound, and the valid arrow change in
    // the same call is not kept either.
    const Result tool = updateUserSettings(1, {change("arrow", "hotkey", "Q"), change("nope", "hotkey", "Q")});
    EXPECT_EQ(tool.kind, Result::NotFound);
    EXPECT_EQ(tool.body, QByteArray("unknown tool: nope"));
    // An unknown setting name undoes the update of installation values in the same way, as the
    // unchanged arrow hotkey below shows.
    const Result setting = updateDefaults({change("arrow", "hotkey", "Q"), change("ruler", "nope", "1")});
    EXPECT_EQ(setting.kind, Result::NotFound);
    EXPECT_EQ(setting.body, QByteArray("unknown tool setting: 'nope'"));
    EXPECT_EQ(count("USER_TOOL_SETTINGS"), 0);
    Tool arrow;
    ASSERT_FALSE(findTool("arrow", arrow).isError());
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("A"));
    EXPECT_EQ(findTool("nope", arrow).body, QByteArray("tool not found"));
}

TEST_P(ToolSettingsStore, InstallationValuesAndResets)
{
    // A boolean is stored as text; a setting the tool lacks gets a row without default.
    ASSERT_FALSE(updateDefaults({change("arrow", "hotkey", "Q"), change("arrow", "fps", true)}).isError());
    // A user value is also written to show that installation resets leave it in place.
    ASSERT_FALSE(updateUserSettings(1, {change("arrow", "hotkey", "Z")}).isError());
    Tool arrow;
    ASSERT_FALSE(findTool("arrow", arrow).isError());
    EXPECT_EQ(arrow.settings.value("fps"), QJsonValue("true"));
    // findTool gives the installation value Q, not user 1's Z.
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("Q"));

    ASSERT_FALSE(resetSetting("arrow", "hotkey").isError());
    // Reset twice: the row exists even though nothing changes.
    ASSERT_FALSE(resetSetting("arrow", "hotkey").isError());
    // resetAll returns every installation value to its default, so the hotkey reads A again.
    ASSERT_FALSE(resetAll().isError());
    ASSERT_FALSE(findTool("arrow", arrow).isError());
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("A"));
    // The added setting had no default to return to.
    EXPECT_EQ(count("TOOL_SETTINGS where VALUE is null and DEFAULT_VALUE is null"), 1);
    ASSERT_FALSE(findUserTool(1, "arrow", arrow).isError());
    // User values survive installation resets.
    EXPECT_EQ(arrow.settings.value("hotkey"), QJsonValue("Z"));

    EXPECT_EQ(resetSetting("nope", "hotkey").body, QByteArray("unknown tool: nope"));
    EXPECT_EQ(resetSetting("arrow", "nope").body, QByteArray("unknown tool setting: 'nope'"));
    // A setting name that is known, but that arrow has no row for, gives NotFound with a body of
    // its own.
    const Result missing = resetSetting("arrow", "radius");
    EXPECT_EQ(missing.kind, Result::NotFound);
    EXPECT_EQ(missing.body, QByteArray("no such setting for tool"));
}

TEST_P(ToolSettingsStore, ListsFollowTheAccessFilters)
{
    // Write access FlagSet alone selects five tools, while adding personal FlagSet selects six
    // because the two flags are joined with or. FlagClear on both keeps only the tools that need
    // neither flag.
    const struct
    {
        ToolAccessFilter write;
        ToolAccessFilter personal;
        int tools;
    } cases[] = {
        {ToolAccessFilter::Any, ToolAccessFilter::Any, 118},
        {ToolAccessFilter::FlagClear, ToolAccessFilter::Any, 113},
        {ToolAccessFilter::FlagSet, ToolAccessFilter::Any, 5},
        {ToolAccessFilter::FlagSet, ToolAccessFilter::FlagSet, 6},
        {ToolAccessFilter::FlagClear, ToolAccessFilter::FlagClear, 112},
    };
    for (const auto &item : cases) {
        QVector<Tool> tools;
        ASSERT_FALSE(findUserTools(item.write, item.personal, tools).isError());
        EXPECT_EQ(tools.size(), item.tools) << int(item.write) << int(item.personal);
    }
    QVector<Tool> tools;
    ASSERT_FALSE(findUserTools(ToolAccessFilter::Any, ToolAccessFilter::Any, tools).isError());
    QJsonObject object;
    // toolToJson nests the settings under the tool name with every value as a string, and the
    // compact output lists the keys in sorted order.
    toolToJson(byName(tools).value("arrow"), object);
    EXPECT_EQ(QJsonDocument(object).toJson(QJsonDocument::Compact),
              QByteArray(R"({"arrow":{"defaultTool":"","group":"130","hotkey":"A","order":"30",)"
                         R"("showOnContextMenu":"true","showOnMobile":"true","showOnToolbar":"true"}})"));
}

INSTANTIATE_FOR_EVERY_DIALECT(ToolSettingsStore);

} // namespace
