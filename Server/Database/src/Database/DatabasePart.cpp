/*
 * Takes the database layer through the Databases stage of the run. It registers the expected
 * scheme and application versions and the tools component, then takes one of two paths. Either it
 * runs one maintenance command and finishes the run with that command's result, or it opens and
 * checks the database and keeps the connection pool open until stop. The connection pool is closed
 * on every path that ends the run here.
 */
#include "Database/DatabasePart.h"

#include "Control/ToolsComponent.h"
#include "Database/DatabaseMaintenance.h"
#include "Database/DatabaseMaintenanceOptions.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"
#include "Database/SchemaScript.h"
#include "Database/Version.h"
#include "Settings/Configuration.h"

#include <QVector>

namespace Nimbra::Database {

namespace {

// Both parts travel together, so a maintenance command or the check covers the control and storage
// parts in one call.
const QVector<int> databaseKinds = {controlKind, storageKind};

void registerDatabaseVersions()
{
    registerSchemeVersions({Version(2, 10, 0, 192), Version(2, 10, 1, 219), Version(2, 11, 0, 664)});
    registerMinApplicationVersion(controlKind, Version(2, 11, 0, 586));
    registerMinApplicationVersion(storageKind, Version(2, 10, 0, 192));
    Control::registerToolsComponent(Configuration::toolsFilePath());
}

} // namespace

DatabasePart::DatabasePart(std::function<void()> beforeMaintenance)
    : m_beforeMaintenance(std::move(beforeMaintenance))
{
    // The schema scripts must be there before anything opens a database.
    registerBuiltInResources();
}

void DatabasePart::addOptions(QCommandLineParser &parser) { addDatabaseMaintenanceOptions(parser); }

bool DatabasePart::isConfigurationComplete() const { return Configuration::isDatabaseConfigured(); }

StartResult DatabasePart::start(StartStage stage, const StartContext &context)
{
    if (stage != StartStage::Databases)
        return StartResult::started();

    // The registry must be filled before a maintenance command or openAndCheck reads it.
    registerDatabaseVersions();
    const DatabaseSettings settings = Configuration::databaseSettings();
    // A service has nobody to answer a maintenance command.
    if (!context.isService && validateMaintenanceOptions(context.parser)) {
        if (m_beforeMaintenance)
            m_beforeMaintenance();
        const int result = runMaintenanceCommand(QStringLiteral("vistrel"), settings, context.parser, databaseKinds);
        closeConnectionPool();
        return StartResult::finished(result, QStringLiteral("database maintanse error"));
    }
    // With create set to true, an empty database gets both parts created instead of failing. Any
    // nonzero status closes the pool and fails the run with that code.
    const int result = openAndCheck(settings, databaseKinds, true);
    if (result != 0) {
        closeConnectionPool();
        return StartResult::failed(result, QStringLiteral("database error"));
    }
    return StartResult::started();
}

void DatabasePart::stop(StartStage stage)
{
    if (stage == StartStage::Databases)
        closeConnectionPool();
}

} // namespace Nimbra::Database
