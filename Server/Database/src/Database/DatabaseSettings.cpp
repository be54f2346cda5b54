#include "Database/DatabaseSettings.h"

#include "Log/Log.h"
#include "Settings/ConfigurationPath.h"

#include <QJsonObject>

#include <mutex>

namespace Nimbra {

namespace {

std::mutex settingsMutex;

DatabaseSettings &storedSettings()
{
    static DatabaseSettings settings;
    return settings;
}

DatabaseType typeOfDriver(const QString &driver)
{
    if (driver == QLatin1String("QSQLITE"))
        return DatabaseType::Sqlite;
    if (driver == QLatin1String("QPSQL"))
        return DatabaseType::PostgreSql;
    if (driver == QLatin1String("QMYSQL"))
        return DatabaseType::MySql;
    return DatabaseType::Unknown;
}

bool typeOfWord(const QString &word, DatabaseType &type)
{
    const QString lower = word.toLower();
    if (lower == QLatin1String("sqlite")) {
        type = DatabaseType::Sqlite;
        return true;
    }
    if (lower == QLatin1String("psql") || lower == QLatin1String("postgre")
        || lower == QLatin1String("postgres") || lower == QLatin1String("postgresql")) {
        type = DatabaseType::PostgreSql;
        return true;
    }
    if (lower == QLatin1String("mysql")) {
        type = DatabaseType::MySql;
        return true;
    }
    return false;
}

} // namespace

DatabaseSettings DatabaseSettings::fromJson(const QJsonValue &value, const QDir &configurationFolder)
{
    if (!value.isObject()) {
        Tessal::Log::error(QStringLiteral(
            "database configuration parsing error: json object expected for database configuration"));
        return DatabaseSettings();
    }
    const QJsonObject object = value.toObject();
    DatabaseSettings settings;

    if (object.contains(QLatin1String("driver"))) {
        settings.m_driver = object.value(QLatin1String("driver")).toString();
        settings.m_type = typeOfDriver(settings.m_driver);
    }
    if (object.contains(QLatin1String("type"))) {
        const QString word = object.value(QLatin1String("type")).toString();
        if (!typeOfWord(word, settings.m_type)) {
            Tessal::Log::error(
                QStringLiteral("database configuration parsing error: unknown database type '%1'").arg(word));
            return DatabaseSettings();
        }
    }
    if (object.contains(QLatin1String("name"))) {
        settings.m_name = object.value(QLatin1String("name")).toString();
        // An empty name must stay empty: resolved, it would name the folder.
        if (settings.m_type == DatabaseType::Sqlite && !settings.m_name.isEmpty())
            settings.m_name = Configuration::resolvePath(settings.m_name, configurationFolder);
    }
    if (object.contains(QLatin1String("host")))
        settings.m_host = object.value(QLatin1String("host")).toString();
    if (object.contains(QLatin1String("user")))
        settings.m_user = object.value(QLatin1String("user")).toString();
    if (object.contains(QLatin1String("password")))
        settings.m_password = object.value(QLatin1String("password")).toString();
    if (object.contains(QLatin1String("options")))
        settings.m_options = object.value(QLatin1String("options")).toString();
    if (object.contains(QLatin1String("driver_library_path")))
        settings.m_driverLibraryPath = object.value(QLatin1String("driver_library_path")).toString();
    if (object.contains(QLatin1String("port")))
        settings.m_port = object.value(QLatin1String("port")).toInt(0);

    return settings;
}

bool DatabaseSettings::isValid() const
{
    return !m_driver.isEmpty() && !m_name.isEmpty();
}

namespace Configuration {

DatabaseSettings databaseSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return storedSettings();
}

void setDatabaseSettings(const DatabaseSettings &settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    storedSettings() = settings;
}

bool isDatabaseConfigured()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return storedSettings().isValid();
}

} // namespace Configuration

} // namespace Nimbra
