/*
 * Reads the tools JSON file and ties it to the control database's tools component through three
 * registered callbacks. A creation hook fills the tables from the file, the component check
 * compares the tables with the file, and the updater brings the tables in line with it. Each
 * callback captures only the path, so the file is read again on every call and edits to it take
 * effect at the next check or update. A file that cannot be opened, parsed or used as an object
 * makes the callback return false.
 */
#include "Control/ToolsComponent.h"

#include "Control/ToolsContent.h"
#include "Database/DatabaseMaintenanceOptions.h"
#include "Database/DatabaseRegistry.h"
#include "Log/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Nimbra {

namespace Control {

QString builtInToolsFilePath()
{
    return QStringLiteral(":/Control/json/tools");
}

bool readToolsFile(const QString &path, QJsonObject &tools)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Tessal::Log::error(QStringLiteral("unable to open tools file '%1' for reading").arg(path));
        return false;
    }
    // A parse failure is reported only through the error struct, so it must be checked before the
    // document is used.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        Tessal::Log::error(QStringLiteral("tools file parsing error: %1").arg(error.errorString()));
        return false;
    }
    // Valid JSON can still be an array or a scalar; tools are keyed by name, so only a top-level
    // object is accepted.
    if (!document.isObject()) {
        Tessal::Log::error(QStringLiteral("tools file parsing error: not an object"));
        return false;
    }
    tools = document.object();
    return true;
}

void registerToolsComponent(const QString &toolsFilePath, const Version &version)
{
    Nimbra::Database::registerCreationHook(controlKind, [toolsFilePath](QSqlDatabase &db) {
        QJsonObject tools;
        return readToolsFile(toolsFilePath, tools) && ToolsContent::fillTables(db, tools);
    });
    Nimbra::Database::registerComponent(controlKind, DatabaseComponent::Tools, version, [toolsFilePath](QSqlDatabase &db) {
        QJsonObject tools;
        if (!readToolsFile(toolsFilePath, tools))
            return false;
        // The component passes only when checkTables finds no difference at all; any difference
        // logs how to run the update and fails the check.
        if (ToolsContent::checkTables(db, tools))
            return true;
        Tessal::Log::error(QStringLiteral("Tool database content is invalid (out of date or missing). Run with %1 to "
                                          "update.")
                               .arg(updateDatabaseOptionText()));
        return false;
    });
    Nimbra::Database::registerComponentUpdater(controlKind, DatabaseComponent::Tools, [toolsFilePath](QSqlDatabase &db) {
        QJsonObject tools;
        return readToolsFile(toolsFilePath, tools) && ToolsContent::updateTables(db, tools);
    });
}

void registerToolsComponent(const QString &toolsFilePath)
{
    // Uses the version constants from the header, so raising them there is what marks a new tools
    // component version.
    registerToolsComponent(toolsFilePath, Version(toolsComponentMajor, toolsComponentMinor, toolsComponentPatch,
                                                  toolsComponentRevision));
}

} // namespace Control

} // namespace Nimbra
