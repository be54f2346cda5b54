#pragma once

#include <QString>
#include <QStringList>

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

protected:
    // Runs a tool to its end, bounded in time; true when it ended with 0.
    static bool runTool(const QString &program, const QStringList &arguments, QString *output = nullptr);
};
