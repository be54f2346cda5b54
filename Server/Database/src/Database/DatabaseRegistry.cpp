/*
 * Keeps, in one process-wide record, what the application expects of the database: the scheme
 * versions, the component versions and minimum application version of each part, and each part's
 * checks, updaters and creation hook. Every setter and getter takes the same mutex, and getters
 * return copies, so no caller holds a reference into the record. The remaining functions are fixed
 * mappings from a part or component to its words, version table, script folder and create script.
 */
#include "Database/DatabaseRegistry.h"

#include <mutex>

namespace Nimbra {

namespace Database {

namespace {

// Keyed first by part, then by component.
struct Registry
{
    QVector<Version> schemeVersions;
    QMap<DatabaseKind, QMap<DatabaseComponent, Version>> componentVersions;
    QMap<DatabaseKind, Version> minApplicationVersions;
    QMap<DatabaseKind, QMap<DatabaseComponent, DatabaseAction>> checks;
    QMap<DatabaseKind, QMap<DatabaseComponent, DatabaseAction>> updaters;
    QMap<DatabaseKind, DatabaseAction> creationHooks;
    Version suggested;
};

std::mutex registryMutex;

// A function-local static is built on first use, so registration from start code does not depend
// on the order in which globals are set up.
Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void registerSchemeVersions(const QVector<Version> &versions)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry &r = registry();
    // Replaces the whole list. The control part's scheme is the last entry and the storage part's
    // is the second, so with versions A, B and C control expects C and storage expects B. With a
    // single version, storage gets no scheme entry at all.
    r.schemeVersions = versions;
    if (!versions.isEmpty())
        r.componentVersions[DatabaseKind::Control][DatabaseComponent::Scheme] = versions.last();
    if (versions.size() > 1)
        r.componentVersions[DatabaseKind::Storage][DatabaseComponent::Scheme] = versions.at(1);
}

void registerMinApplicationVersion(DatabaseKind kind, const Version &version)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().minApplicationVersions[kind] = version;
}

void registerComponent(DatabaseKind kind, DatabaseComponent component, const Version &current, const DatabaseAction &check)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().componentVersions[kind][component] = current;
    // A null check is not stored, so any earlier check of that component stays in place while its
    // version is still replaced.
    if (check)
        registry().checks[kind][component] = check;
}

void registerComponentUpdater(DatabaseKind kind, DatabaseComponent component, const DatabaseAction &update)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().updaters[kind][component] = update;
}

void registerCreationHook(DatabaseKind kind, const DatabaseAction &hook)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().creationHooks[kind] = hook;
}

void clearRegistry()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // Assigning a fresh record resets every map and the suggested version at once.
    registry() = Registry();
}

QVector<Version> schemeVersions()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().schemeVersions;
}

Version componentVersion(DatabaseKind kind, DatabaseComponent component)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    // A missing part yields an empty map, and a missing component yields a default Version, so a
    // lookup never inserts entries.
    return registry().componentVersions.value(kind).value(component);
}

QMap<DatabaseComponent, Version> componentVersions(DatabaseKind kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().componentVersions.value(kind);
}

Version minApplicationVersion(DatabaseKind kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().minApplicationVersions.value(kind);
}

QMap<DatabaseComponent, DatabaseAction> componentChecks(DatabaseKind kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().checks.value(kind);
}

QMap<DatabaseComponent, DatabaseAction> componentUpdaters(DatabaseKind kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().updaters.value(kind);
}

DatabaseAction creationHook(DatabaseKind kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().creationHooks.value(kind);
}

void setSuggestedVersion(const Version &version)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().suggested = version;
}

Version suggestedVersion()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().suggested;
}

QString kindWord(DatabaseKind kind)
{
    // Any kind other than Control reads as storage.
    return kind == DatabaseKind::Control ? QStringLiteral("control") : QStringLiteral("storage");
}

QString componentWord(DatabaseComponent component)
{
    switch (component) {
    case DatabaseComponent::Scheme:
        return QStringLiteral("SCHEME");
    case DatabaseComponent::Tools:
        return QStringLiteral("TOOLS");
    default:
        // MinApplicationVersion falls to the default branch, as does any value outside the enum.
        return QStringLiteral("MIN_APPLICATION_VERSION");
    }
}

QString versionTable(DatabaseKind kind)
{
    return kind == DatabaseKind::Control ? QStringLiteral("CONTROL_DATABASE_VERSION")
                                       : QStringLiteral("STORAGE_DATABASE_VERSION");
}

QString scriptFolder(DatabaseKind kind)
{
    // The ":/" prefix points into Qt's resource system, so these folders are resources built into
    // the binary.
    return kind == DatabaseKind::Control ? QStringLiteral(":/Control/sql") : QStringLiteral(":/Storage/sql");
}

QString createScriptPath(DatabaseKind kind)
{
    return scriptFolder(kind) + QStringLiteral("/create_scheme");
}

} // namespace Database

} // namespace Nimbra
