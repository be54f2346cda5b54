#pragma once

#include <QHash>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVector>

namespace Nimbra {

namespace Control {

// A tool property's installation value and the tools file's default.
struct ToolPropertyValue
{
    QVariant value;
    QVariant defaultValue;
};

enum ToolAccessFlag : int {
    RequiresWriteAccess = 1,
    RequiresPersonalDataAccess = 2,
};

struct ToolDefinition
{
    int id = -1;
    QString name;
    // ToolAccessFlag bits.
    int accessFlags = 0;
    // By property-name id.
    QHash<int, ToolPropertyValue> properties;
};

// One tool present on both sides that differs. Indexes refer to the sorted
// tool lists of the compared contents.
struct ToolDefinitionDifference
{
    int databaseIndex = -1;
    int fileIndex = -1;
    QVector<QString> addedSettings;
    QVector<QString> removedSettings;
    QVector<QString> changedSettings;
    int accessFlagsChanged = 0;
};

struct ToolsContentDifference
{
    QVector<QString> newSettingNames;
    QVector<QString> removedSettingNames;
    QVector<int> newTools;
    QVector<int> removedTools;
    QVector<ToolDefinitionDifference> changedTools;

    bool isEmpty() const;
};

// The viewer's tools as the tools file or the tool tables hold them. Ids are
// local to one content; two contents are matched by names.
struct ToolsContent
{
    QVector<ToolDefinition> tools;
    QHash<int, QString> settingNames;

    static bool readJson(const QJsonObject &file, ToolsContent &content);
    static bool readTables(QSqlDatabase &db, ToolsContent &content);
    // Fills empty tool tables from the file, inside the caller's transaction.
    static bool fillTables(QSqlDatabase &db, const QJsonObject &file);
    // Sorts both tool lists by name.
    static ToolsContentDifference compare(ToolsContent &database, ToolsContent &file);
    // Logs every difference; true when there is none.
    static bool checkTables(QSqlDatabase &db, const QJsonObject &file);
    // Brings the tables in line with the file, inside the caller's transaction.
    static bool updateTables(QSqlDatabase &db, const QJsonObject &file);
    static QHash<QString, int> settingIdsByName(const ToolsContent &content);
};

} // namespace Control

} // namespace Nimbra
