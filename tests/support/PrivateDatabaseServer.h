#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// A database server of the test's own on a free loopback port, for tests
// that stop and start the database under the server.
class PrivateDatabaseServer
{
public:
    PrivateDatabaseServer() = default;
    virtual ~PrivateDatabaseServer() = default;
    PrivateDatabaseServer(const PrivateDatabaseServer &) = delete;
    PrivateDatabaseServer &operator=(const PrivateDatabaseServer &) = delete;

    // Makes the server's data and starts it; the error, empty on success.
    virtual QString create() = 0;
    // Returns once the server answers.
    virtual bool start() = 0;
    // Open connections end with the server.
    virtual bool stop() = 0;

    // "host:port:user:password", as VISTREL_TEST_PSQL and VISTREL_TEST_MYSQL
    // give a server.
    virtual QString address() const = 0;
    // The server as the "database" section of a configuration, naming its
    // maintenance database and its administrator.
    QJsonObject configuration() const;

protected:
    virtual QString driver() const = 0;
    virtual QString maintenanceDatabase() const = 0;

    // Runs a tool to its end, bounded in time; true when it ended with 0.
    static bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr);
};

// Makes and starts a PostgreSQL or MariaDB server for the running test. A
// server that is not installed skips the test, and fails it in CI
// (VISTREL_CI=1); the caller returns when the test is skipped or failed.
void startPrivateDatabaseServer(bool postgreSql, std::unique_ptr<PrivateDatabaseServer> &server);
