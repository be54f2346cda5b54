#include "Database/DatabaseRegistry.h"

#include <mutex>

namespace Nimbra {

namespace Database {

namespace {

// Every kind but Control counts as Storage.
int normalKind(int kind)
{
    return kind == controlKind ? controlKind : storageKind;
}

struct Registry
{
    QVector<Version> schemeVersions;
    QMap<int, QMap<DatabaseComponent, Version>> componentVersions;
    QMap<int, Version> minApplicationVersions;
    QMap<int, QMap<DatabaseComponent, DatabaseAction>> checks;
    QMap<int, QMap<DatabaseComponent, DatabaseAction>> updaters;
    QMap<int, DatabaseAction> creationHooks;
    Version suggested;
};

std::mutex registryMutex;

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
    r.schemeVersions = versions;
    if (!versions.isEmpty())
        r.componentVersions[controlKind][DatabaseComponent::Scheme] = versions.last();
    if (versions.size() > 1)
        r.componentVersions[storageKind][DatabaseComponent::Scheme] = versions.at(1);
}

void registerMinApplicationVersion(int kind, const Version &version)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().minApplicationVersions[normalKind(kind)] = version;
}

void registerComponent(int kind, DatabaseComponent component, const Version &current, const DatabaseAction &check)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().componentVersions[normalKind(kind)][component] = current;
    if (check)
        registry().checks[normalKind(kind)][component] = check;
}

void registerComponentUpdater(int kind, DatabaseComponent component, const DatabaseAction &update)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().updaters[normalKind(kind)][component] = update;
}

void registerCreationHook(int kind, const DatabaseAction &hook)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().creationHooks[normalKind(kind)] = hook;
}

void clearRegistry()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry() = Registry();
}

QVector<Version> schemeVersions()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().schemeVersions;
}

Version componentVersion(int kind, DatabaseComponent component)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().componentVersions.value(normalKind(kind)).value(component);
}

QMap<DatabaseComponent, Version> componentVersions(int kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().componentVersions.value(normalKind(kind));
}

Version minApplicationVersion(int kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().minApplicationVersions.value(normalKind(kind));
}

QMap<DatabaseComponent, DatabaseAction> componentChecks(int kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().checks.value(normalKind(kind));
}

QMap<DatabaseComponent, DatabaseAction> componentUpdaters(int kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().updaters.value(normalKind(kind));
}

DatabaseAction creationHook(int kind)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return registry().creationHooks.value(normalKind(kind));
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

QString kindWord(int kind)
{
    return normalKind(kind) == controlKind ? QStringLiteral("control") : QStringLiteral("storage");
}

QString componentWord(DatabaseComponent component)
{
    switch (component) {
    case DatabaseComponent::Scheme:
        return QStringLiteral("SCHEME");
    case DatabaseComponent::Tools:
        return QStringLiteral("TOOLS");
    default:
        return QStringLiteral("MIN_APPLICATION_VERSION");
    }
}

QString versionTable(int kind)
{
    return normalKind(kind) == controlKind ? QStringLiteral("CONTROL_DATABASE_VERSION")
                                       : QStringLiteral("STORAGE_DATABASE_VERSION");
}

QString scriptFolder(int kind)
{
    return normalKind(kind) == controlKind ? QStringLiteral(":/Control/sql") : QStringLiteral(":/Storage/sql");
}

QString createScriptPath(int kind)
{
    return scriptFolder(kind) + QStringLiteral("/create_scheme");
}

} // namespace Database

} // namespace Nimbra
