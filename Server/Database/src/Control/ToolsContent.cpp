/*
 * Turns the tools file into a ToolsContent model (setting names by id, tool definitions with a
 * value and a default per setting), reads the same model back from the TOOL, TOOL_SETTINGS_NAME
 * and TOOL_SETTINGS tables, and diffs the two. fillTables writes a file model straight into the
 * tables, checkTables only logs the diff and reports whether it is empty, and updateTables applies
 * it. Ids in a file model are numbered by position, so file and database entries are matched only
 * through tool and setting names, never through ids.
 */
#include "Control/ToolsContent.h"

#include "Control/StatementFailure.h"
#include "Database/SqlQuery.h"
#include "Log/Log.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace Nimbra {

namespace Control {

namespace {

using Binds = std::initializer_list<std::pair<const char *, QVariant>>;

// Prepares the statement, binds each named placeholder in list order and returns what exec
// returns; the query keeps its error so callers can pass it to lastErrorText.
bool execute(QSqlQuery &query, const QString &statement, Binds binds)
{
    SqlQuery chain = SqlQuery::prepare(query, statement);
    for (const auto &bind : binds)
        chain.bindValue(QLatin1String(bind.first), bind.second);
    return chain.exec();
}

// Returns false so that an error path can log and leave in one statement, as in return
// failed(...).
bool failed(const QString &message)
{
    Tessal::Log::error(message);
    return false;
}

// An empty file text stays an empty text, never NULL.
QVariant storedText(const QVariant &value)
{
    // A null variant of a type other than QString passes through unchanged and is bound as NULL; a
    // null QString falls through to the replacement below.
    if (value.isNull() && value.userType() != QMetaType::QString)
        return value;
    const QString text = value.toString();
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

// Compares as text, so 1 and "1" are equal, and NULL and an empty text are equal because both
// convert to an empty string.
bool sameDefault(const QVariant &a, const QVariant &b)
{
    return a.toString() == b.toString();
}

// Statements shared by fillTables and updateTables, so rows written at creation and at update have
// the same shape.
const QString insertSettingName = QStringLiteral("insert into TOOL_SETTINGS_NAME(ID, NAME) values(:ID, :NAME)");
const QString insertTool = QStringLiteral("insert into TOOL(ID, NAME, REQUIRE_WRITE_ACCESS, REQUIRE_PERSONAL_DATA_ACCESS) "
                                          "values(:ID, :NAME, :REQUIRE_WRITE_ACCESS, :REQUIRE_PERSONAL_DATA_ACCESS)");
const QString insertSetting = QStringLiteral("insert into TOOL_SETTINGS(TOOL_ID, NAME_ID, VALUE, DEFAULT_VALUE) "
                                             "values(:TOOL_ID, :NAME_ID, :VALUE, :DEFAULT_VALUE)");

// Stores the two access flags as separate boolean columns; readTables rebuilds accessFlags from
// them.
bool addToolRow(QSqlDatabase &db, int id, const ToolDefinition &tool)
{
    QSqlQuery query(db);
    if (!execute(query, insertTool,
                 {{":ID", id},
                  {":NAME", tool.name},
                  {":REQUIRE_WRITE_ACCESS", bool(tool.accessFlags & RequiresWriteAccess)},
                  {":REQUIRE_PERSONAL_DATA_ACCESS", bool(tool.accessFlags & RequiresPersonalDataAccess)}}))
        return failed(QStringLiteral("failed to execute sql query to add tool '%1': %2").arg(tool.name, lastErrorText(query)));
    return true;
}

bool addSettingRow(QSqlDatabase &db, int toolId, int nameId, const QString &toolName, const QString &settingName,
                   const ToolPropertyValue &value)
{
    QSqlQuery query(db);
    if (!execute(query, insertSetting,
                 {{":TOOL_ID", toolId},
                  {":NAME_ID", nameId},
                  {":VALUE", storedText(value.value)},
                  {":DEFAULT_VALUE", storedText(value.defaultValue)}}))
        return failed(QStringLiteral("failed to execute sql query to add tool '%1' property '%2'='%3': %4")
                          .arg(toolName, settingName, value.value.toString(), lastErrorText(query)));
    return true;
}

// A table with no rows gives a NULL maximum, read here as 0, so the first id handed out afterwards
// is 1. The table name is put into the statement text, so callers pass fixed names only.
bool maxId(QSqlDatabase &db, const QString &table, const QString &message, int &id)
{
    QSqlQuery query(db);
    if (!execute(query, QStringLiteral("select max(ID) as MAX_ID from %1").arg(table), {}))
        return failed(message.arg(lastErrorText(query)));
    id = query.next() && !query.value(0).isNull() ? query.value(0).toInt() : 0;
    return true;
}

// Orders tools by name so compare can walk both sorted lists in one merge pass.
bool byName(const ToolDefinition &a, const ToolDefinition &b)
{
    return a.name < b.name;
}

} // namespace

// True only when all five lists are empty; checkTables uses this as its pass or fail result.
bool ToolsContentDifference::isEmpty() const
{
    return newSettingNames.isEmpty() && removedSettingNames.isEmpty() && newTools.isEmpty() && removedTools.isEmpty()
           && changedTools.isEmpty();
}

// Inverts the id-to-name map; if two ids carry the same name, only one of them is kept in the
// result.
QHash<QString, int> ToolsContent::settingIdsByName(const ToolsContent &content)
{
    QHash<QString, int> ids;
    for (auto it = content.settingNames.cbegin(); it != content.settingNames.cend(); ++it)
        ids.insert(it.value(), it.key());
    return ids;
}

// Each top-level key is one tool. Tool ids count from 1 over the enabled tools in the object's
// iteration order, and setting name ids count from 1 in the order the names are first met.
// Example: tools A{x, y} and B{y, z} give A=1, B=2 and x=1, y=2, z=3.
bool ToolsContent::readJson(const QJsonObject &file, ToolsContent &content)
{
    QHash<QString, int> nameIds;
    int nextToolId = 1;
    for (auto it = file.constBegin(); it != file.constEnd(); ++it) {
        if (!it.value().isObject())
            return failed(QStringLiteral("'%1' is not an object").arg(it.key()));
        QJsonObject members = it.value().toObject();
        // A disabled tool is skipped before it takes an id, so the ids of enabled tools stay
        // consecutive.
        if (members.value(QLatin1String("disabled")).toBool(false))
            continue;
        members.remove(QStringLiteral("disabled"));

        ToolDefinition tool;
        tool.name = it.key();
        // Only the key's presence sets the flag, so "requireWriteAccess": false still requires
        // write access. The key is removed so it is not read as a setting below.
        if (members.contains(QLatin1String("requireWriteAccess"))) {
            tool.accessFlags |= RequiresWriteAccess;
            members.remove(QStringLiteral("requireWriteAccess"));
        }
        if (members.contains(QLatin1String("requirePersonalDataAccess"))) {
            tool.accessFlags |= RequiresPersonalDataAccess;
            members.remove(QStringLiteral("requirePersonalDataAccess"));
        }
        tool.id = nextToolId++;
        for (auto member = members.constBegin(); member != members.constEnd(); ++member) {
            if (!member.value().isString())
                return failed(QStringLiteral("tool '%1' property '%2' has non string value").arg(tool.name, member.key()));
            // -1 marks a name not seen in any earlier tool; a new name gets the next id and is
            // added to the content's name table.
            int nameId = nameIds.value(member.key(), -1);
            if (nameId < 0) {
                nameId = nameIds.size() + 1;
                nameIds.insert(member.key(), nameId);
                content.settingNames.insert(nameId, member.key());
            }
            const QString text = member.value().toString();
            // A file model always has value equal to default; the two only differ in the tables,
            // after an installation value is changed.
            tool.properties.insert(nameId, {text, text});
        }
        content.tools.append(tool);
    }
    return true;
}

// Reads the name table, then joins each tool with its settings. A tool without settings still
// yields one row with a NULL SETTING_ID, so it appears with an empty property set.
bool ToolsContent::readTables(QSqlDatabase &db, ToolsContent &content)
{
    QSqlQuery names(db);
    if (!execute(names, QStringLiteral("select ID, NAME from TOOL_SETTINGS_NAME"), {}))
        return failed(QStringLiteral("failed to execute sql query to read tool settings: %1").arg(lastErrorText(names)));
    while (names.next())
        content.settingNames.insert(names.value(0).toInt(), names.value(1).toString());

    QSqlQuery rows(db);
    // The rows are read once, front to back, so a forward-only query is enough.
    rows.setForwardOnly(true);
    if (!execute(rows, QStringLiteral("select t.ID as TOOL_ID, t.NAME as TOOL_NAME, t.REQUIRE_WRITE_ACCESS, "
                                      "t.REQUIRE_PERSONAL_DATA_ACCESS, ts.NAME_ID as SETTING_ID, ts.VALUE as "
                                      "SETTING_VALUE, ts.DEFAULT_VALUE as SETTING_DEFAULT_VALUE from TOOL t left join "
                                      "TOOL_SETTINGS ts on t.ID = ts.TOOL_ID order by t.ID"),
                 {}))
        return failed(QStringLiteral("failed to execute sql query to read tools: %1").arg(lastErrorText(rows)));
    // Rows arrive ordered by tool id, so all rows of one tool are consecutive; a new id closes the
    // previous tool and starts the next.
    ToolDefinition current;
    while (rows.next()) {
        const QSqlRecord record = rows.record();
        const int toolId = record.value(QStringLiteral("TOOL_ID")).toInt();
        if (toolId != current.id) {
            // The guard keeps the starting, still unfilled definition from being appended when the
            // first row is read.
            if (current.id > 0)
                content.tools.append(current);
            current = ToolDefinition();
            current.id = toolId;
            current.name = record.value(QStringLiteral("TOOL_NAME")).toString();
            if (record.value(QStringLiteral("REQUIRE_WRITE_ACCESS")).toBool())
                current.accessFlags |= RequiresWriteAccess;
            if (record.value(QStringLiteral("REQUIRE_PERSONAL_DATA_ACCESS")).toBool())
                current.accessFlags |= RequiresPersonalDataAccess;
        }
        const QVariant settingId = record.value(QStringLiteral("SETTING_ID"));
        if (!settingId.isNull())
            current.properties.insert(settingId.toInt(), {record.value(QStringLiteral("SETTING_VALUE")),
                                                          record.value(QStringLiteral("SETTING_DEFAULT_VALUE"))});
    }
    // The last tool has no following row to close it, so it is appended after the loop.
    if (current.id > 0)
        content.tools.append(current);
    return true;
}

// Writes the file's own ids into the tables, so the tables are expected to be empty. Names are
// inserted first so that each setting row's NAME_ID refers to an existing name. The first failing
// insert stops the fill.
bool ToolsContent::fillTables(QSqlDatabase &db, const QJsonObject &file)
{
    ToolsContent content;
    if (!readJson(file, content))
        return false;
    for (auto it = content.settingNames.cbegin(); it != content.settingNames.cend(); ++it) {
        QSqlQuery query(db);
        if (!execute(query, insertSettingName, {{":ID", it.key()}, {":NAME", it.value()}}))
            return failed(QStringLiteral("failed to execute sql query to add tool property '%1': %2")
                              .arg(it.value(), lastErrorText(query)));
    }
    for (const ToolDefinition &tool : qAsConst(content.tools)) {
        if (!addToolRow(db, tool.id, tool))
            return false;
        for (auto it = tool.properties.cbegin(); it != tool.properties.cend(); ++it) {
            if (!addSettingRow(db, tool.id, it.key(), tool.name, content.settingNames.value(it.key()), it.value()))
                return false;
        }
    }
    return true;
}

// Sorts both tool lists by name in place, which is why the arguments are not const. The indices
// stored in the difference refer to this sorted order, so callers must index the same objects
// after compare returns. Example: file A, C against database A, B gives B as removed, C as new and
// A compared setting by setting.
ToolsContentDifference ToolsContent::compare(ToolsContent &database, ToolsContent &file)
{
    ToolsContentDifference difference;
    const QHash<QString, int> databaseIds = settingIdsByName(database);
    const QHash<QString, int> fileIds = settingIdsByName(file);
    for (auto it = fileIds.cbegin(); it != fileIds.cend(); ++it) {
        if (!databaseIds.contains(it.key()))
            difference.newSettingNames.append(it.key());
    }
    for (auto it = databaseIds.cbegin(); it != databaseIds.cend(); ++it) {
        if (!fileIds.contains(it.key()))
            difference.removedSettingNames.append(it.key());
    }

    std::sort(database.tools.begin(), database.tools.end(), byName);
    std::sort(file.tools.begin(), file.tools.end(), byName);
    int i = 0;
    int j = 0;
    while (i < file.tools.size() && j < database.tools.size()) {
        const ToolDefinition &fileTool = file.tools.at(i);
        const ToolDefinition &databaseTool = database.tools.at(j);
        if (fileTool.name < databaseTool.name) {
            difference.newTools.append(i++);
            continue;
        }
        if (databaseTool.name < fileTool.name) {
            difference.removedTools.append(j++);
            continue;
        }
        ToolDefinitionDifference tool;
        tool.databaseIndex = j;
        tool.fileIndex = i;
        for (auto it = fileTool.properties.cbegin(); it != fileTool.properties.cend(); ++it) {
            const QString name = file.settingNames.value(it.key());
            // A name the database lacks gives -1, which is never a property key, so the setting
            // counts as added.
            const int databaseId = databaseIds.value(name, -1);
            const auto stored = databaseTool.properties.constFind(databaseId);
            if (databaseId < 0 || stored == databaseTool.properties.cend())
                tool.addedSettings.append(name);
            else if (!sameDefault(stored->defaultValue, it->defaultValue))
                tool.changedSettings.append(name);
        }
        for (auto it = databaseTool.properties.cbegin(); it != databaseTool.properties.cend(); ++it) {
            const QString name = database.settingNames.value(it.key());
            // A name the file lacks gives -1 and is never found, so the stored setting counts as
            // removed.
            if (!fileTool.properties.contains(fileIds.value(name, -1)))
                tool.removedSettings.append(name);
        }
        // The XOR keeps only the flag bits that differ, so any nonzero result means at least one
        // flag changed.
        tool.accessFlagsChanged = fileTool.accessFlags ^ databaseTool.accessFlags;
        if (!tool.addedSettings.isEmpty() || !tool.removedSettings.isEmpty() || !tool.changedSettings.isEmpty()
            || tool.accessFlagsChanged != 0)
            difference.changedTools.append(tool);
        ++i;
        ++j;
    }
    // Once one list runs out, every remaining entry of the other is new or removed.
    for (; i < file.tools.size(); ++i)
        difference.newTools.append(i);
    for (; j < database.tools.size(); ++j)
        difference.removedTools.append(j);
    return difference;
}

// A read failure also returns false, but it is logged as an error, while each difference is logged
// only at debug level.
bool ToolsContent::checkTables(QSqlDatabase &db, const QJsonObject &file)
{
    ToolsContent database;
    ToolsContent fromFile;
    if (!readTables(db, database) || !readJson(file, fromFile))
        return false;
    const ToolsContentDifference difference = compare(database, fromFile);
    for (const QString &name : difference.newSettingNames)
        Tessal::Log::debug(QStringLiteral("Tool property '%1' missing in database").arg(name));
    for (const QString &name : difference.removedSettingNames)
        Tessal::Log::debug(QStringLiteral("Unknown tool property '%1' found in database").arg(name));
    for (int index : difference.newTools)
        Tessal::Log::debug(QStringLiteral("'%1' tool missing in database").arg(fromFile.tools.at(index).name));
    for (int index : difference.removedTools)
        Tessal::Log::debug(QStringLiteral("Unknown '%1' tool found in database").arg(database.tools.at(index).name));
    for (const ToolDefinitionDifference &tool : difference.changedTools) {
        const QString &name = fromFile.tools.at(tool.fileIndex).name;
        for (const QString &setting : tool.addedSettings)
            Tessal::Log::debug(QStringLiteral("'%1' tool '%2' property missing in database").arg(name, setting));
        for (const QString &setting : tool.removedSettings)
            Tessal::Log::debug(QStringLiteral("Unknown '%1' tool '%2' property found in database").arg(name, setting));
        for (const QString &setting : tool.changedSettings)
            Tessal::Log::debug(QStringLiteral("'%1' tool '%2' property default value differs").arg(name, setting));
        if (tool.accessFlagsChanged != 0)
            Tessal::Log::debug(QStringLiteral("'%1' tool access flags changed").arg(name));
    }
    return difference.isEmpty();
}

// Applies the difference in an order that keeps references valid. New names come first so that new
// tools and added settings can refer to their ids. Removed tools and settings lose their user
// values before their own rows, and removed names are deleted last. The first failing statement
// stops the update.
bool ToolsContent::updateTables(QSqlDatabase &db, const QJsonObject &file)
{
    ToolsContent database;
    ToolsContent fromFile;
    if (!readTables(db, database) || !readJson(file, fromFile))
        return false;
    // The name maximum is read before any insert, so new names are numbered upwards from it.
    int highestNameId = 0;
    if (!maxId(db, QStringLiteral("TOOL_SETTINGS_NAME"),
               QStringLiteral("failed to execute sql query to get max id for tool settings: %1"), highestNameId))
        return false;
    const ToolsContentDifference difference = compare(database, fromFile);
    // Kept mutable because each new name is added below, so later lookups by name find the new
    // ids.
    QHash<QString, int> databaseIds = settingIdsByName(database);

    for (const QString &name : difference.newSettingNames) {
        const int id = ++highestNameId;
        QSqlQuery query(db);
        if (!execute(query, insertSettingName, {{":ID", id}, {":NAME", name}}))
            return failed(QStringLiteral("failed to execute sql query to add tool property '%1': %2")
                              .arg(name, lastErrorText(query)));
        database.settingNames.insert(id, name);
        databaseIds.insert(name, id);
    }

    int highestToolId = 0;
    if (!maxId(db, QStringLiteral("TOOL"), QStringLiteral("failed to execute sql query to get max id for tool: %1"),
               highestToolId))
        return false;
    // New tools take ids above the current maximum of the TOOL table, not their positions in the
    // file.
    for (int index : difference.newTools) {
        const ToolDefinition &tool = fromFile.tools.at(index);
        const int id = ++highestToolId;
        if (!addToolRow(db, id, tool))
            return false;
        for (auto it = tool.properties.cbegin(); it != tool.properties.cend(); ++it) {
            const QString name = fromFile.settingNames.value(it.key());
            // Every file setting name is either already stored or was added in the loop above, so
            // this lookup finds an id.
            if (!addSettingRow(db, id, databaseIds.value(name), tool.name, name, it.value()))
                return false;
        }
    }

    const QHash<QString, int> fileIds = settingIdsByName(fromFile);
    for (const ToolDefinitionDifference &change : difference.changedTools) {
        const ToolDefinition &stored = database.tools.at(change.databaseIndex);
        const ToolDefinition &wanted = fromFile.tools.at(change.fileIndex);
        if (change.accessFlagsChanged != 0) {
            QSqlQuery query(db);
            if (!execute(query, QStringLiteral("update TOOL set REQUIRE_WRITE_ACCESS = :REQUIRE_WRITE_ACCESS, "
                                               "REQUIRE_PERSONAL_DATA_ACCESS =  :REQUIRE_PERSONAL_DATA_ACCESS where ID = :ID"),
                         {{":REQUIRE_WRITE_ACCESS", bool(wanted.accessFlags & RequiresWriteAccess)},
                          {":REQUIRE_PERSONAL_DATA_ACCESS", bool(wanted.accessFlags & RequiresPersonalDataAccess)},
                          {":ID", stored.id}}))
                return failed(QStringLiteral("failed to execute sql query to update tool '%1' access flags: %2")
                                  .arg(stored.name, lastErrorText(query)));
        }
        // Added settings get the file text as both value and default, as at creation.
        for (const QString &name : change.addedSettings) {
            if (!addSettingRow(db, stored.id, databaseIds.value(name), stored.name, name,
                               wanted.properties.value(fileIds.value(name))))
                return false;
        }
        for (const QString &name : change.changedSettings) {
            // Looks up the stored row through the database id of the name, because file and
            // database ids for the same name may differ.
            const ToolPropertyValue old = stored.properties.value(databaseIds.value(name));
            // Example: stored value "5" with default "5" and a file default of "7" stores "7" for
            // both; stored value "9" with default "5" keeps "9" and only the default becomes "7".
            const QVariant fileDefault = wanted.properties.value(fileIds.value(name)).defaultValue;
            // An installation value the administrator changed survives a new default.
            const QVariant value = sameDefault(old.value, old.defaultValue) ? fileDefault : old.value;
            QSqlQuery query(db);
            if (!execute(query, QStringLiteral("update TOOL_SETTINGS set VALUE = :VALUE, DEFAULT_VALUE = :DEFAULT_VALUE "
                                               "where TOOL_ID = :TOOL_ID and NAME_ID = :NAME_ID"),
                         {{":VALUE", storedText(value)},
                          {":DEFAULT_VALUE", storedText(fileDefault)},
                          {":TOOL_ID", stored.id},
                          {":NAME_ID", databaseIds.value(name)}}))
                return failed(QStringLiteral("failed to execute sql query to update tool '%1' property '%2'='%3': %4")
                                  .arg(stored.name, name, fileDefault.toString(), lastErrorText(query)));
        }
        // User values are deleted before the installation row they belong to.
        for (const QString &name : change.removedSettings) {
            // One bind list serves both deletes, so both remove exactly the same tool and name
            // pair.
            const Binds binds = {{":TOOL_ID", stored.id}, {":NAME_ID", databaseIds.value(name)}};
            QSqlQuery users(db);
            if (!execute(users, QStringLiteral("delete from USER_TOOL_SETTINGS where TOOL_ID = :TOOL_ID and NAME_ID = :NAME_ID"),
                         binds))
                return failed(QStringLiteral("failed to execute sql query to remove user tool '%1' property '%2': %3")
                                  .arg(stored.name, name, lastErrorText(users)));
            QSqlQuery settings(db);
            if (!execute(settings, QStringLiteral("delete from TOOL_SETTINGS where TOOL_ID = :TOOL_ID and NAME_ID = :NAME_ID"),
                         binds))
                return failed(QStringLiteral("failed to execute sql query to remove tool '%1' property '%2': %3")
                                  .arg(stored.name, name, lastErrorText(settings)));
        }
    }

    // A removed tool loses its user values, then its settings, then its own row.
    for (int index : difference.removedTools) {
        const ToolDefinition &tool = database.tools.at(index);
        QSqlQuery users(db);
        if (!execute(users, QStringLiteral("delete from USER_TOOL_SETTINGS where TOOL_ID = :TOOL_ID"), {{":TOOL_ID", tool.id}}))
            return failed(QStringLiteral("failed to execute sql query to remove user tool '%1' properties: %2")
                              .arg(tool.name, lastErrorText(users)));
        QSqlQuery settings(db);
        if (!execute(settings, QStringLiteral("delete from TOOL_SETTINGS where TOOL_ID = :TOOL_ID"), {{":TOOL_ID", tool.id}}))
            return failed(QStringLiteral("failed to execute sql query to remove tool '%1' properties: %2")
                              .arg(tool.name, lastErrorText(settings)));
        QSqlQuery row(db);
        if (!execute(row, QStringLiteral("delete from TOOL where ID = :ID"), {{":ID", tool.id}}))
            return failed(QStringLiteral("failed to execute sql query to remove tool '%1': %2").arg(tool.name, lastErrorText(row)));
    }

    // Every TOOL_SETTINGS row using such a name was already deleted, either as a removed setting
    // of a matched tool or together with a removed tool, so only user values and the name row
    // remain.
    for (const QString &name : difference.removedSettingNames) {
        const int id = databaseIds.value(name);
        QSqlQuery users(db);
        if (!execute(users, QStringLiteral("delete from USER_TOOL_SETTINGS where NAME_ID = :NAME_ID"), {{":NAME_ID", id}}))
            return failed(QStringLiteral("failed to execute sql query to remove user tool property '%1': %2")
                              .arg(name, lastErrorText(users)));
        QSqlQuery row(db);
        if (!execute(row, QStringLiteral("delete from TOOL_SETTINGS_NAME where ID = :ID"), {{":ID", id}}))
            return failed(QStringLiteral("failed to execute sql query to remove tool property '%1': %2")
                              .arg(name, lastErrorText(row)));
    }
    return true;
}

} // namespace Control

} // namespace Nimbra
