#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own, made with initdb and run with
// pg_ctl on a free loopback port, for tests that stop and start the
// database under the server. As root the tools run as the postgres user.
class PrivatePostgreSql
{
public:
    PrivatePostgreSql() = default;
    ~PrivatePostgreSql();
    PrivatePostgreSql(const PrivatePostgreSql &) = delete;
    PrivatePostgreSql &operator=(const PrivatePostgreSql &) = delete;

    // False when the PostgreSQL binaries are not installed.
    static bool isAvailable();

    // Makes the cluster and starts it; the error, empty on success.
    QString create();
    bool start();
    // A fast stop: open connections are ended at once.
    bool stop();

    // "host:port:user:password", as VISTREL_TEST_PSQL gives a server.
    QString address() const;

private:
    bool runTool(const QString &tool, const QStringList &arguments, QString *output = nullptr) const;

    QTemporaryDir m_folder;
    QString m_data;
    int m_port = 0;
    bool m_running = false;
};
