/*
 * Reads and writes tool settings across TOOL, which names the tools, TOOL_SETTINGS, which holds
 * installation values with a DEFAULT_VALUE to reset to, TOOL_SETTINGS_NAME, which maps setting
 * names to ids, and USER_TOOL_SETTINGS, which holds per-user values. Reads gather rows into Tool
 * values keyed by tool name through mergeRows or readToolRows. A later row replaces an earlier
 * value of the same setting, which is how user values override installation values when both are
 * read into one Tool. Writes take Tool lists, as built by fromJsonArray, through writeSettings,
 * which resolves the tool and setting-name ids per setting inside one WriteTransaction.
 */
#include "Control/ToolSettings.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"
#include "Log/Log.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <functional>

namespace Nimbra {

namespace Control {

namespace ToolSettings {

namespace {

// Strings, booleans and numbers as text; anything else as NULL.
QVariant storedText(const QJsonValue &value)
{
    // A bool becomes "true" or "false" and a number its shortest text, so 2 gives "2" and 0.5
    // gives "0.5". Null, arrays, objects and undefined values become a NULL of string type.
    if (value.isString() || value.isBool() || value.isDouble())
        return value.toVariant().toString();
    return QVariant(QVariant::String);
}

// %1 takes the accessFilterClause. The left joins keep a tool that has no settings, as one row
// with a NULL setting name.
const QString installationValues = QStringLiteral(
    "select t.NAME as TOOL_NAME, tsn.NAME as SETTING_NAME, ts.VALUE as SETTING_VALUE from TOOL t left join "
    "TOOL_SETTINGS ts on t.ID = ts.TOOL_ID left join TOOL_SETTINGS_NAME tsn on ts.NAME_ID = tsn.ID %1 order by t.ID");
// The user id sits in the join condition rather than in the where clause, so tools without any
// value for this user still return one row each.
const QString userValues = QStringLiteral(
    "select t.NAME as TOOL_NAME, t.REQUIRE_WRITE_ACCESS, utsn.NAME as SETTING_NAME, uts.VALUE as SETTING_VALUE from "
    "TOOL t left join USER_TOOL_SETTINGS uts on t.ID = uts.TOOL_ID and uts.USER_ID=:USER_ID left join "
    "TOOL_SETTINGS_NAME utsn on uts.NAME_ID = utsn.ID %1 order by t.ID");

// Rows merge into the given hash, replacing any value already held for the same tool and setting.
Result queryUserValues(QSqlDatabase &db, int userId, ToolAccessFilter write, ToolAccessFilter personalData,
                       QHash<QString, Tool> &tools)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!SqlQuery::prepare(query, userValues.arg(accessFilterClause(write, personalData)))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find user #%1 tools: %2")
                                    .arg(QString::number(userId), lastErrorText(query)));
    return mergeRows(query, tools);
}

// Runs the reads on one read connection; the caller's list grows only when
// all of them succeeded.
Result collectTools(QVector<Tool> &tools, const std::function<Result(QSqlDatabase &, QHash<QString, Tool> &)> &read)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    QHash<QString, Tool> found;
    // The hash removes duplicate tool rows, but the list gets them in QHash order, not in the
    // TOOL.ID order of the query.
    const Result result = read(db, found);
    if (!result.isError()) {
        for (const Tool &tool : qAsConst(found))
            tools.append(tool);
    }
    return result;
}

// The ids of a tool and a setting name, or the 404 of the one the tables lack.
Result findIds(QSqlDatabase &db, const QString &toolName, const QString &settingName, int &toolId, int &nameId)
{
    // The tool is looked up first, so when both names are unknown the 404 names the tool.
    const Result tool = findToolId(db, toolName, toolId);
    if (tool.isError())
        return tool;
    return findSettingNameId(db, settingName, nameId);
}

// Runs the write for every setting of every tool with the ids of both names,
// in one transaction that is committed only when all of them succeeded.
Result writeSettings(const QList<Tool> &tools, const std::function<Result(QSqlDatabase &, const QString &,
                                                                          const QJsonValue &, int, int)> &write)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        for (const Tool &tool : tools) {
            int toolId = -1;
            // One unknown tool or setting name ends the whole batch, and the transaction is not
            // committed. For example, with tools A and B where B is unknown, A's writes are not
            // kept either.
            const Result found = findToolId(db, tool.name, toolId);
            if (found.isError())
                return found;
            for (auto it = tool.settings.cbegin(); it != tool.settings.cend(); ++it) {
                int nameId = -1;
                const Result name = findSettingNameId(db, it.key(), nameId);
                if (name.isError())
                    return name;
                const Result written = write(db, it.key(), it.value(), toolId, nameId);
                if (written.isError())
                    return written;
            }
        }
        return Result();
    });
}

} // namespace

// Entries are grouped by toolName. Non-objects and entries with a missing, non-string or empty
// tool or setting name are skipped. For a repeated tool and setting pair, the last entry wins. The
// tool order of the result is QHash order.
QList<Tool> fromJsonArray(const QJsonArray &array)
{
    QHash<QString, Tool> tools;
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        const QJsonValue toolName = entry.value(QLatin1String("toolName"));
        const QJsonValue settingName = entry.value(QLatin1String("settingName"));
        if (!toolName.isString() || !settingName.isString() || toolName.toString().isEmpty()
            || settingName.toString().isEmpty())
            continue;
        Tool &tool = tools[toolName.toString()];
        tool.name = toolName.toString();
        // A missing "value" yields an undefined QJsonValue. updateUserSettings treats that as
        // removal, and updateDefaults stores it as NULL.
        tool.settings.insert(settingName.toString(), entry.value(QLatin1String("value")));
    }
    return tools.values();
}

Result findToolId(QSqlDatabase &db, const QString &toolName, int &id)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from TOOL where NAME=:NAME"))
             .bindValue(QStringLiteral(":NAME"), toolName)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to find tool %1 id: %2").arg(toolName, lastErrorText(query)));
    // An unknown name gives a 404 that carries the name.
    if (!query.next())
        return Result::notFound(QStringLiteral("unknown tool: %1").arg(toolName));
    id = query.value(0).toInt();
    return Result();
}

Result findSettingNameId(QSqlDatabase &db, const QString &settingName, int &id)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from TOOL_SETTINGS_NAME where NAME=:SETTING_NAME"))
             .bindValue(QStringLiteral(":SETTING_NAME"), settingName)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find tool setting '%1' id: %2")
                                    .arg(settingName, lastErrorText(query)));
    if (!query.next())
        return Result::notFound(QStringLiteral("unknown tool setting: '%1'").arg(settingName));
    // Only the first matching row is read.
    id = query.value(0).toInt();
    return Result();
}

// No row means the tool is absent. Because of the left joins, a known tool always gives at least
// one row.
Result readToolRows(QSqlQuery &query, const QString &toolName, Tool &tool)
{
    if (!query.next())
        return Result::notFound("tool not found");
    tool.name = toolName;
    do {
        const QVariant setting = query.value(QStringLiteral("SETTING_NAME"));
        // A NULL setting name comes from a tool that has no rows in the joined table, and it adds
        // nothing.
        if (!setting.isNull())
            tool.settings.insert(setting.toString(), QJsonValue::fromVariant(query.value(QStringLiteral("SETTING_VALUE"))));
    } while (query.next());
    return Result();
}

Result queryToolSettings(QSqlDatabase &db, const QString &toolName, Tool &tool)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select tsn.NAME as SETTING_NAME, ts.VALUE as SETTING_VALUE from TOOL t "
                                                 "left join TOOL_SETTINGS ts on t.ID = ts.TOOL_ID left join "
                                                 "TOOL_SETTINGS_NAME tsn on ts.NAME_ID = tsn.ID where t.NAME=:NAME"))
             .bindValue(QStringLiteral(":NAME"), toolName)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to find tool %1: %2").arg(toolName, lastErrorText(query)));
    return readToolRows(query, toolName, tool);
}

Result findTool(const QString &toolName, Tool &tool)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    return queryToolSettings(db, toolName, tool);
}

// Installation values are read first and the user's values into the same Tool afterwards, so the
// user's values replace the installation values for the same setting.
Result findUserTool(quint32 userId, const QString &toolName, Tool &tool)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    const Result defaults = queryToolSettings(db, toolName, tool);
    if (defaults.isError())
        return defaults;
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select utsn.NAME as SETTING_NAME, uts.VALUE as SETTING_VALUE from TOOL "
                                                 "t left join USER_TOOL_SETTINGS uts on t.ID = uts.TOOL_ID and "
                                                 "uts.USER_ID=:USER_ID left join TOOL_SETTINGS_NAME utsn on uts.NAME_ID "
                                                 "= utsn.ID where t.NAME=:NAME"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":NAME"), toolName)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find user #%1 tool %2: %3")
                                    .arg(QString::number(userId), toolName, lastErrorText(query)));
    return readToolRows(query, toolName, tool);
}

Result updateDefaults(const QList<Tool> &tools)
{
    return writeSettings(tools, [](QSqlDatabase &db, const QString &settingName, const QJsonValue &value, int toolId,
                                   int nameId) {
        // Whether the row exists decides between update and insert, since MySQL's affected count
        // would not show an unchanged row.
        QSqlQuery select(db);
        if (!SqlQuery::prepare(select, QStringLiteral("select TOOL_ID from TOOL_SETTINGS where TOOL_ID=:TOOL_ID and "
                                                      "NAME_ID=:NAME_ID"))
                 .bindValue(QStringLiteral(":TOOL_ID"), toolId)
                 .bindValue(QStringLiteral(":NAME_ID"), nameId)
                 .exec())
            return statementFailure(
                QStringLiteral("failed to execute sql query to find tool setting: '%1'").arg(lastErrorText(select)));
        const bool exists = select.next();
        QSqlQuery write(db);
        const QString statement =
            exists ? QStringLiteral("update TOOL_SETTINGS set VALUE=:VALUE where TOOL_ID=:TOOL_ID and NAME_ID=:NAME_ID")
                   : QStringLiteral("insert into TOOL_SETTINGS(TOOL_ID, NAME_ID, VALUE) values(:TOOL_ID, :NAME_ID, :VALUE)");
        if (!SqlQuery::prepare(write, statement)
                 .bindValue(QStringLiteral(":VALUE"), storedText(value))
                 .bindValue(QStringLiteral(":TOOL_ID"), toolId)
                 .bindValue(QStringLiteral(":NAME_ID"), nameId)
                 .exec())
            return statementFailure((exists ? QStringLiteral("failed to execute sql query to update tool setting '%1': %2")
                                            : QStringLiteral("failed to execute sql query to insert tool setting '%1': %2"))
                                        .arg(settingName, lastErrorText(write)));
        return Result();
    });
}

// An undefined value removes the user's row, so that reads fall back to the installation value.
// Any other value updates or inserts the row.
Result updateUserSettings(quint32 userId, const QList<Tool> &tools)
{
    const QString user = QString::number(userId);
    return writeSettings(tools, [&](QSqlDatabase &db, const QString &settingName, const QJsonValue &value, int toolId,
                                    int nameId) {
        QSqlQuery select(db);
        if (!SqlQuery::prepare(select, QStringLiteral("select TOOL_ID from USER_TOOL_SETTINGS where USER_ID=:USER_ID "
                                                      "and TOOL_ID=:TOOL_ID and NAME_ID=:NAME_ID"))
                 .bindValue(QStringLiteral(":USER_ID"), userId)
                 .bindValue(QStringLiteral(":TOOL_ID"), toolId)
                 .bindValue(QStringLiteral(":NAME_ID"), nameId)
                 .exec())
            return statementFailure(QStringLiteral("failed to execute sql query to find user #%1 tool setting: '%2'")
                                        .arg(user, lastErrorText(select)));
        const bool exists = select.next();
        const bool remove = value.isUndefined();
        // Removing a value the user never set is a success with nothing written.
        if (!exists && remove)
            return Result();
        QString statement;
        QString message;
        if (exists && remove) {
            statement = QStringLiteral("delete from USER_TOOL_SETTINGS where USER_ID=:USER_ID and TOOL_ID=:TOOL_ID "
                                       "and NAME_ID=:NAME_ID");
            message = QStringLiteral("failed to execute sql query to delete user #%1 tool setting '%2': %3");
        } else if (exists) {
            statement = QStringLiteral("update USER_TOOL_SETTINGS set VALUE=:VALUE where USER_ID=:USER_ID and "
                                       "TOOL_ID=:TOOL_ID and NAME_ID=:NAME_ID");
            message = QStringLiteral("failed to execute sql query to update user #%1 tool setting '%2': %3");
        } else {
            statement = QStringLiteral("insert into USER_TOOL_SETTINGS(USER_ID, TOOL_ID, NAME_ID, VALUE) "
                                       "values(:USER_ID, :TOOL_ID, :NAME_ID, :VALUE)");
            message = QStringLiteral("failed to execute sql query to insert user #%1 tool setting '%2': %3");
        }
        QSqlQuery write(db);
        SqlQuery chain = SqlQuery::prepare(write, statement);
        chain.bindValue(QStringLiteral(":USER_ID"), userId)
            .bindValue(QStringLiteral(":TOOL_ID"), toolId)
            .bindValue(QStringLiteral(":NAME_ID"), nameId);
        // The delete statement has no :VALUE placeholder, so the value is bound only for update
        // and insert.
        if (!remove)
            chain.bindValue(QStringLiteral(":VALUE"), storedText(value));
        if (!chain.exec())
            return statementFailure(message.arg(user, settingName, lastErrorText(write)));
        return Result();
    });
}

// Any for both flags gives no clause. The two tests are joined with "and" when write is FlagClear
// and with "or" otherwise. For example, FlagClear and FlagSet give "where
// t.REQUIRE_WRITE_ACCESS=false and t.REQUIRE_PERSONAL_DATA_ACCESS=true".
QString accessFilterClause(ToolAccessFilter write, ToolAccessFilter personalData)
{
    if (write == ToolAccessFilter::Any && personalData == ToolAccessFilter::Any)
        return QString();
    QString clause = QStringLiteral("where");
    if (write != ToolAccessFilter::Any)
        clause += QStringLiteral(" t.REQUIRE_WRITE_ACCESS=%1")
                      .arg(write == ToolAccessFilter::FlagSet ? QStringLiteral("true") : QStringLiteral("false"));
    if (write != ToolAccessFilter::Any && personalData != ToolAccessFilter::Any)
        clause += write == ToolAccessFilter::FlagClear ? QStringLiteral(" and") : QStringLiteral(" or");
    if (personalData != ToolAccessFilter::Any)
        clause += QStringLiteral(" t.REQUIRE_PERSONAL_DATA_ACCESS=%1")
                      .arg(personalData == ToolAccessFilter::FlagSet ? QStringLiteral("true") : QStringLiteral("false"));
    return clause;
}

// Every tool row creates or reuses an entry, so tools without settings appear with empty settings.
// The name is set only when the entry is new.
Result mergeRows(QSqlQuery &query, QHash<QString, Tool> &tools)
{
    while (query.next()) {
        const QString toolName = query.value(QStringLiteral("TOOL_NAME")).toString();
        Tool &tool = tools[toolName];
        if (tool.name.isEmpty())
            tool.name = toolName;
        const QVariant setting = query.value(QStringLiteral("SETTING_NAME"));
        if (!setting.isNull())
            tool.settings.insert(setting.toString(), QJsonValue::fromVariant(query.value(QStringLiteral("SETTING_VALUE"))));
    }
    return Result();
}

Result readDefaults(QSqlDatabase &db, ToolAccessFilter write, ToolAccessFilter personalData, QHash<QString, Tool> &tools)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!SqlQuery::prepare(query, installationValues.arg(accessFilterClause(write, personalData))).exec())
        return statementFailure(QStringLiteral("failed to execute sql query to find tools: %1").arg(lastErrorText(query)));
    return mergeRows(query, tools);
}

// Reads only the installation values of the tools that pass the filters.
Result findUserTools(ToolAccessFilter write, ToolAccessFilter personalData, QVector<Tool> &tools)
{
    return collectTools(tools, [&](QSqlDatabase &db, QHash<QString, Tool> &found) {
        return readDefaults(db, write, personalData, found);
    });
}

// Both reads fill one hash, so a user value replaces the installation value of the same setting.
Result findToolsWithUserValues(int userId, ToolAccessFilter write, ToolAccessFilter personalData, QVector<Tool> &tools)
{
    return collectTools(tools, [&](QSqlDatabase &db, QHash<QString, Tool> &found) {
        const Result defaults = readDefaults(db, write, personalData, found);
        if (defaults.isError())
            return defaults;
        return queryUserValues(db, userId, write, personalData, found);
    });
}

// Every tool passing the filters still appears because of the left join, but it carries only this
// user's values.
Result findUserOwnTools(int userId, ToolAccessFilter write, ToolAccessFilter personalData, QVector<Tool> &tools)
{
    return collectTools(tools, [&](QSqlDatabase &db, QHash<QString, Tool> &found) {
        return queryUserValues(db, userId, write, personalData, found);
    });
}

// A single statement resets every installation setting to its DEFAULT_VALUE.
Result resetAll()
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!query.exec(QStringLiteral("update TOOL_SETTINGS set VALUE=DEFAULT_VALUE")))
        return statementFailure(
            QStringLiteral("failed to execute sql query to reset all tool setting: '%1'").arg(lastErrorText(query)));
    return Result();
}

// Deleting no rows still succeeds. Afterwards the user's reads give installation values only.
Result resetUserSettings(int userId)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("delete from USER_TOOL_SETTINGS where USER_ID=:USER_ID"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec())
        return statementFailure(
            QStringLiteral("failed to execute sql query to reset user #%1 tool settings").arg(userId));
    return Result();
}

Result resetSetting(const QString &toolName, const QString &settingName)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        int toolId = -1;
        int nameId = -1;
        // An unknown tool or setting name gives a 404 before anything is written.
        const Result ids = findIds(db, toolName, settingName, toolId, nameId);
        if (ids.isError())
            return ids;
        const auto run = [&](QSqlQuery &query, const QString &statement) {
            if (SqlQuery::prepare(query, statement)
                    .bindValue(QStringLiteral(":TOOL_ID"), toolId)
                    .bindValue(QStringLiteral(":NAME_ID"), nameId)
                    .exec())
                return Result();
            return statementFailure(
                QStringLiteral("failed to execute sql query to reset tool setting: '%1'").arg(lastErrorText(query)));
        };
        // MySQL counts only rows whose value changed, so the row is looked for first.
        QSqlQuery select(db);
        Result result = run(select, QStringLiteral("select TOOL_ID from TOOL_SETTINGS where TOOL_ID=:TOOL_ID and NAME_ID=:NAME_ID"));
        if (result.isError())
            return result;
        // Both names exist, but this tool has no such setting.
        if (!select.next())
            return Result::notFound("no such setting for tool");
        QSqlQuery update(db);
        result = run(update, QStringLiteral("update TOOL_SETTINGS set VALUE=DEFAULT_VALUE where TOOL_ID=:TOOL_ID and "
                                            "NAME_ID=:NAME_ID"));
        if (result.isError())
            return result;
        return Result();
    });
}

// Undefined values are left out. Other values, null included, are copied.
QJsonObject toJson(const QHash<QString, QJsonValue> &settings)
{
    QJsonObject object;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (!it.value().isUndefined())
            object.insert(it.key(), it.value());
    }
    return object;
}

void toolToJson(const Tool &tool, QJsonObject &object)
{
    // This replaces any entry the object already has under the tool's name.
    object.insert(tool.name, toJson(tool.settings));
}

} // namespace ToolSettings

} // namespace Control

} // namespace Nimbra
