/*
 * Fills the database hooks of StartupSeams with lambdas that forward to the database layer, so the
 * run sequence calls them through the seams. Parts arrive as QList<int> and are converted by
 * toKinds into the QVector the database functions take.
 */
#include "Main/DatabaseSteps.h"

#include "Control/ToolsComponent.h"
#include "Database/DatabaseMaintenance.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"
#include "Database/SchemaScript.h"
#include "Database/Version.h"
#include "Logging/Log.h"
#include "Main/StartupSeams.h"
#include "Settings/Configuration.h"

#include <QVector>

namespace Nimbra {

namespace {

QVector<int> toKinds(const QList<int> &parts)
{
    return QVector<int>(parts.cbegin(), parts.cend());
}

// Registers the known schema versions and, for each kind, the oldest application version it
// accepts, then the tools component with the configured tools file.
void registerDatabaseVersions()
{
    Database::registerSchemeVersions({Version(2, 10, 0, 192), Version(2, 10, 1, 219), Version(2, 11, 0, 664)});
    Database::registerMinApplicationVersion(controlKind, Version(2, 11, 0, 586));
    Database::registerMinApplicationVersion(storageKind, Version(2, 10, 0, 192));
    Control::registerToolsComponent(Configuration::toolsFilePath());
}

} // namespace

void installDatabaseSteps(StartupSeams &seams)
{
    seams.registerBuiltInResources = [] { Database::registerBuiltInResources(); };
    seams.registerApplicationVersion = [](int major, int minor, int patch, const QString &buildTag) {
        Version::setApplicationVersion(major, minor, patch, buildTag);
    };
    seams.registerDatabaseVersions = registerDatabaseVersions;
    // Decides from the parsed options whether the run is a maintenance command instead of a normal
    // start.
    seams.isDatabaseMaintenanceRequested = [](const QCommandLineParser &parser) {
        return Database::validateMaintenanceOptions(parser);
    };
    seams.runDatabaseMaintenance = [](const DatabaseSettings &settings, const QCommandLineParser &parser,
                                      const QList<int> &parts) {
        // A maintenance command talks to whoever started it.
        Log::setLogToConsole(true);
        return Database::runMaintenanceCommand(QStringLiteral("vistrel"), settings, parser, toKinds(parts));
    };
    seams.openDatabases = [](const DatabaseSettings &settings, const QList<int> &parts) {
        return Database::openAndCheck(settings, toKinds(parts), true);
    };
    // Closes the connection pool that openDatabases used.
    seams.closeDatabases = [] { Database::closeConnectionPool(); };
}

} // namespace Nimbra
