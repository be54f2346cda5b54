#pragma once

#include "Http/Result.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

class QSqlQuery;

namespace Nimbra {

namespace Control {

// Restricts a tool list by one access flag.
enum class ToolAccessFilter : int {
    FlagSet = 1,
    FlagClear = 2,
    Any = 3,
};

// A tool's settings at one of three levels: the tools file's default, the
// installation value and a user's own value. Values are stored as text.
namespace ToolSettings {

struct Tool
{
    QString name;
    // In an update an undefined value removes the user's own value.
    QHash<QString, QJsonValue> settings;
};

// Gathers {"toolName", "settingName", "value"} entries per tool; malformed
// entries are skipped.
QList<Tool> fromJsonArray(const QJsonArray &array);

Result findToolId(QSqlDatabase &db, const QString &toolName, int &id);
Result findSettingNameId(QSqlDatabase &db, const QString &settingName, int &id);

// One tool with installation values, or with the user's values over them.
Result findTool(const QString &toolName, Tool &tool);
Result findUserTool(quint32 userId, const QString &toolName, Tool &tool);
Result queryToolSettings(QSqlDatabase &db, const QString &toolName, Tool &tool);
Result readToolRows(QSqlQuery &query, const QString &toolName, Tool &tool);

// All or nothing: a name the tables lack ends the update with 404.
Result updateDefaults(const QList<Tool> &tools);
Result updateUserSettings(quint32 userId, const QList<Tool> &tools);

// Lists of every tool that passes both filters.
Result findUserTools(ToolAccessFilter write, ToolAccessFilter personalData, QVector<Tool> &tools);
Result findToolsWithUserValues(int userId, ToolAccessFilter write, ToolAccessFilter personalData, QVector<Tool> &tools);
Result findUserOwnTools(int userId, ToolAccessFilter write, ToolAccessFilter personalData, QVector<Tool> &tools);

// Resets return installation values to the tools file's defaults.
Result resetAll();
Result resetUserSettings(int userId);
Result resetSetting(const QString &toolName, const QString &settingName);

QJsonObject toJson(const QHash<QString, QJsonValue> &settings);
void toolToJson(const Tool &tool, QJsonObject &object);

Result readDefaults(QSqlDatabase &db, ToolAccessFilter write, ToolAccessFilter personalData, QHash<QString, Tool> &tools);
Result mergeRows(QSqlQuery &query, QHash<QString, Tool> &tools);
QString accessFilterClause(ToolAccessFilter write, ToolAccessFilter personalData);

} // namespace ToolSettings

} // namespace Control

} // namespace Nimbra
