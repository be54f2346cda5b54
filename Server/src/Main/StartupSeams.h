#pragma once

#include <QList>
#include <QString>
#include <QVariantHash>

#include <functional>

class QCommandLineParser;

namespace Nimbra {

class DatabaseSettings;

// Steps of the run sequence whose subsystems plug in from their own
// libraries. An empty hook means the subsystem is not part of this build and
// its step is skipped; a present hook keeps its step's failure path.
struct StartupSeams
{
    // Schema scripts and the tools list as built-in resources.
    std::function<void()> registerBuiltInResources;
    // The application's version as the database layer records it.
    std::function<void(int major, int minor, int patch, const QString &buildTag)> registerApplicationVersion;

    // Telemetry: the sender thread lives from start-up to "finished".
    std::function<void()> startTelemetry;
    std::function<void()> stopTelemetry;
    // Event name ("application_started", "application_start_error", ...) and
    // the values beyond the application's own ("reason", "exit_code").
    std::function<void(const QString &event, const QVariantHash &values, bool wake)> postTelemetry;

    // Render devices, object cache and render engine.
    std::function<void(const QCommandLineParser &)> setUpRenderDevices;
    std::function<void()> releaseObjectCache;
    std::function<void()> shutDownRenderEngine;

    // DCMTK's own log routed into ours.
    std::function<void(const QString &dcmtkLogLevel)> installDcmtkLogBridge;
    std::function<void()> removeDcmtkLogBridge;

    // Database layer; results are the process exit codes of its failures.
    std::function<void()> registerDatabaseVersions;
    std::function<bool(const QCommandLineParser &)> isDatabaseMaintenanceRequested;
    std::function<int(const DatabaseSettings &, const QCommandLineParser &, const QList<int> &parts)> runDatabaseMaintenance;
    std::function<int(const DatabaseSettings &, const QList<int> &parts)> openDatabases;
    std::function<void()> closeDatabases;

    // Route trees and context managers of one role.
    struct Role
    {
        std::function<void()> registerRoutes;
        std::function<void()> registerContextManagers;
        std::function<void()> unregisterContextManagers;
        std::function<void()> clearRoutes;
    };
    Role control;
    Role render;
    Role storage;

    std::function<bool()> loadDocumentRules;
    std::function<void()> clearDocumentRuleLists;

    std::function<void(const QString &renderConfigFilePath)> loadLookupTables;
    std::function<void()> releaseLookupTables;

    // False when the back end cannot work (its data dictionary is missing).
    std::function<bool()> initializeDicomBackend;
    std::function<void()> releaseDicomBackend;

    std::function<void()> startUserEventJournal;
    std::function<void()> stopUserEventJournal;

    // HTTP listener on all IPv4 addresses; on failure the listener's error text.
    std::function<bool(quint16 port, QString &errorText)> startHttpListener;
    std::function<void()> closeHttpListener;

    std::function<void(int port)> startDicomListener;
    std::function<void()> stopDicomListener;
};

// The one set of hooks of this process, filled before runServer starts.
StartupSeams &startupSeams();

} // namespace Nimbra
