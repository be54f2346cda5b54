#pragma once

#include <QDir>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QString>

namespace Nimbra {

// SQL dialect of the configured database. The dialect, not the driver name,
// picks dialect-specific SQL.
enum class DatabaseType : int {
    Unknown = 0,
    PostgreSql = 1,
    MySql = 2,
    Sqlite = 3,
};

// The "database" section of the configuration: where the one SQL database
// holding the control and storage parts lives.
class DatabaseSettings
{
public:
    DatabaseSettings() = default;

    // The empty record after any error, which then logs one line.
    static DatabaseSettings fromJson(const QJsonValue &value, const QDir &configurationFolder);

    // A driver and a database name are both required.
    bool isValid() const;

    // The dialect as a number; an unknown dialect is logged and gives 0, on
    // which every dialect-dependent operation stops.
    int databaseType() const;

    // Registers a Qt connection under the name with these parameters and
    // returns it unopened; an invalid handle when the driver does not load
    // (the name then stays registered for the caller to remove).
    QSqlDatabase addDatabase(const QString &connectionName) const;

    QString driver() const { return m_driver; }
    DatabaseType type() const { return m_type; }
    QString name() const { return m_name; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString options() const { return m_options; }
    QString driverLibraryPath() const { return m_driverLibraryPath; }
    // Upper bound of pooled connections held at once.
    int maxConnections() const { return m_maxConnections; }
    // Passwords of the two accounts every new database is seeded with.
    QString initialAdminPassword() const { return m_initialAdminPassword; }
    QString initialUserPassword() const { return m_initialUserPassword; }

    // Maintenance commands work on copies with other credentials.
    void setName(const QString &name) { m_name = name; }
    void setUser(const QString &user) { m_user = user; }
    void setPassword(const QString &password) { m_password = password; }
    void setType(DatabaseType type) { m_type = type; }
    void setType(int type) { m_type = static_cast<DatabaseType>(type); }
    void setMaxConnections(int count) { m_maxConnections = count; }
    void setInitialAdminPassword(const QString &password) { m_initialAdminPassword = password; }
    void setInitialUserPassword(const QString &password) { m_initialUserPassword = password; }

    static constexpr int defaultMaxConnections = 64;

private:
    QString m_driver;
    DatabaseType m_type = DatabaseType::Unknown;
    QString m_name;
    QString m_host;
    int m_port = 0;
    QString m_user;
    QString m_password;
    QString m_options;
    QString m_driverLibraryPath;
    int m_maxConnections = defaultMaxConnections;
    QString m_initialAdminPassword = QStringLiteral("prixl");
    QString m_initialUserPassword = QStringLiteral("ravo");
};

// Runs the statements every new connection of the driver needs; false when
// a required one failed, and the caller then drops the connection.
bool setupDatabaseConnection(const QString &driver, QSqlDatabase &database);

namespace Configuration {

// The process's one database settings record, empty until the configuration
// holds a "database" section.
DatabaseSettings databaseSettings();
void setDatabaseSettings(const DatabaseSettings &settings);
bool isDatabaseConfigured();

} // namespace Configuration

} // namespace Nimbra
