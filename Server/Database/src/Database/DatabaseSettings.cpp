/*
 * Reads the "database" section of the configuration into a DatabaseSettings record. It also turns
 * a record into a registered Qt SQL connection and runs the per-driver statements that each new
 * connection needs. Parsing stops at the first bad value and yields the empty record, which
 * isValid rejects. The process keeps one record behind a mutex and hands it out by copy, and
 * driver client libraries are added to the search paths only once per process.
 */
#include "Database/DatabaseSettings.h"

#include "Log/Log.h"
#include "Settings/ConfigurationPath.h"
#include "Settings/ServerFiles.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>

#include <chrono>
#include <mutex>
#include <thread>

namespace Nimbra {

namespace {

std::mutex settingsMutex;

DatabaseSettings &storedSettings()
{
    static DatabaseSettings settings;
    return settings;
}

// Maps Qt driver names to a dialect; any other driver, including an empty one, gives Unknown.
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

// Matching ignores case, so "PostgreSQL" and "psql" both pick PostgreSql. On false the type is
// left untouched and the caller reports the word.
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

// An absent key keeps the default and succeeds. A present value must be a JSON number holding a
// whole number from 1 to 1000000. For example, 64 passes, 2.5 fails because int(2.5) is 2, and
// "64" fails because it is not a number.
bool readPositiveInt(const QJsonObject &object, const QString &key, int &target)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 1 || number > 1000000 || number != int(number)) {
        Tessal::Log::error(QStringLiteral("database configuration parsing error: invalid '%1', expected positive integer")
                               .arg(key));
        return false;
    }
    target = int(number);
    return true;
}

// An absent key keeps the default; a present value that is not a string is an error and is never
// converted.
bool readText(const QJsonObject &object, const QString &key, QString &target)
{
    if (!object.contains(key))
        return true;
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        Tessal::Log::error(QStringLiteral("database configuration parsing error: '%1' must be a string").arg(key));
        return false;
    }
    target = value.toString();
    return true;
}

std::mutex libraryPathMutex;
bool libraryPathAdded = false;

// The driver's client libraries are searched once per process; later
// connections never look again.
void addDriverLibraryPath(const QString &folder)
{
    std::lock_guard<std::mutex> lock(libraryPathMutex);
    if (libraryPathAdded)
        return;
    // The flag is set before the work, so only the first folder ever passed is added; a later
    // record naming another folder adds nothing.
    libraryPathAdded = true;
    // Entries are split and joined on ':', and the folder is appended only when it is missing, so
    // it is never listed twice.
    QStringList parts = QString::fromLocal8Bit(qgetenv("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!parts.contains(folder)) {
        parts.append(folder);
        qputenv("PATH", parts.join(QLatin1Char(':')).toLocal8Bit());
    }
    // Also put on Qt's library search path, where Qt looks for its SQL driver plugins.
    QCoreApplication::addLibraryPath(folder);
}

bool runSetupStatement(QSqlQuery &query, const QString &statement, const QString &message)
{
    // SQLite answers "database is locked" at once, past its busy handler,
    // while another process creates the file: that process is given time.
    constexpr int busyAttempts = 50;
    for (int attempt = 1;; ++attempt) {
        if (query.exec(statement))
            return true;
        // Only the busy error (native code 5) is retried, and any other error fails at once. With
        // 50 attempts 100 ms apart, the waiting tops out near 4.9 seconds, after which the last
        // error is logged.
        if (attempt == busyAttempts || query.lastError().nativeErrorCode() != QLatin1String("5"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Tessal::Log::error(message.arg(query.lastError().text()));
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

    // The driver also sets the type, so a record with only "driver" still knows its dialect.
    if (object.contains(QLatin1String("driver"))) {
        settings.m_driver = object.value(QLatin1String("driver")).toString();
        settings.m_type = typeOfDriver(settings.m_driver);
    }
    // Read after the driver, so an explicit "type" overrides the type derived from the driver
    // name. An unknown word yields the empty record.
    if (object.contains(QLatin1String("type"))) {
        const QString word = object.value(QLatin1String("type")).toString();
        if (!typeOfWord(word, settings.m_type)) {
            Tessal::Log::error(
                QStringLiteral("database configuration parsing error: unknown database type '%1'").arg(word));
            return DatabaseSettings();
        }
    }
    // Must follow the driver and type. Only an SQLite name is resolved as a file path against the
    // configuration folder and added to the server's files.
    if (object.contains(QLatin1String("name"))) {
        settings.m_name = object.value(QLatin1String("name")).toString();
        // An empty name must stay empty: resolved, it would name the folder.
        if (settings.m_type == DatabaseType::Sqlite && !settings.m_name.isEmpty()) {
            settings.m_name = Configuration::resolvePath(settings.m_name, configurationFolder);
            ServerFiles::addFile(settings.m_name);
        }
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
    // A port that is not an integer reads as 0, which addDatabase treats as no port set.
    if (object.contains(QLatin1String("port")))
        settings.m_port = object.value(QLatin1String("port")).toInt(0);
    // Each reader has already logged its own error, so a failure here only returns the empty
    // record.
    if (!readPositiveInt(object, QStringLiteral("max_connections"), settings.m_maxConnections)
        || !readText(object, QStringLiteral("initial_admin_password"), settings.m_initialAdminPassword)
        || !readText(object, QStringLiteral("initial_user_password"), settings.m_initialUserPassword))
        return DatabaseSettings();

    return settings;
}

int DatabaseSettings::databaseType() const
{
    // Unknown covers an unrecognized driver with no "type" as well as a record with neither, so
    // the logged driver text may be empty.
    if (m_type == DatabaseType::Unknown) {
        Tessal::Log::error(QStringLiteral("unsupported database driver: %1").arg(m_driver));
        return 0;
    }
    return int(m_type);
}

QSqlDatabase DatabaseSettings::addDatabase(const QString &connectionName) const
{
    // The library folder has to be on the paths before addDatabase loads the driver.
    if (!m_driverLibraryPath.isEmpty())
        addDriverLibraryPath(m_driverLibraryPath);

    QSqlDatabase database = QSqlDatabase::addDatabase(m_driver, connectionName);
    if (!database.isValid()) {
        Tessal::Log::error(QStringLiteral("SQL driver text: %1").arg(database.lastError().driverText()));
        return QSqlDatabase();
    }
    // An empty name, an empty host and port 0 are skipped, so the driver keeps its own defaults.
    // User and password are always set, even when empty.
    if (!m_name.isEmpty())
        database.setDatabaseName(m_name);
    if (!m_host.isEmpty())
        database.setHostName(m_host);
    database.setUserName(m_user);
    database.setPassword(m_password);
    if (m_port != 0)
        database.setPort(m_port);
    if (!m_options.isEmpty())
        database.setConnectOptions(m_options);
    return database;
}

bool setupDatabaseConnection(const QString &driver, QSqlDatabase &database)
{
    QSqlQuery query(database);
    // Journal mode and foreign keys are required, and the first failure stops setup.
    // Case-sensitive LIKE is attempted too, but its failure is only logged.
    if (driver == QLatin1String("QSQLITE")) {
        const QString message = QStringLiteral("failed to execute query to setup database connection: %1");
        if (!runSetupStatement(query, QStringLiteral("PRAGMA journal_mode = WAL"), message)
            || !runSetupStatement(query, QStringLiteral("PRAGMA foreign_keys = ON"), message))
            return false;
        runSetupStatement(query, QStringLiteral("PRAGMA case_sensitive_like = true"), message);
        return true;
    }
    if (driver == QLatin1String("QPSQL")) {
        // The session time zone is set to this machine's system zone id.
        const QString zone = QString::fromLocal8Bit(QTimeZone::systemTimeZoneId());
        return runSetupStatement(query, QStringLiteral("SET TIME ZONE '%1'").arg(zone),
                                 QStringLiteral("failed to execute query to setup database connection time zone: %1"));
    }
    if (driver == QLatin1String("QMYSQL")) {
        // Without it MySQL refuses characters outside the basic plane.
        return runSetupStatement(query, QStringLiteral("SET NAMES utf8mb4"),
                                 QStringLiteral("failed to execute query to setup database connection: %1"));
    }
    return true;
}

bool DatabaseSettings::isValid() const
{
    // Host, user and port are not checked, so an SQLite record needs only a driver and a file
    // name.
    return !m_driver.isEmpty() && !m_name.isEmpty();
}

namespace Configuration {

DatabaseSettings databaseSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    // Returns a copy, so a caller such as a maintenance command can change it without touching the
    // stored record.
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
