#pragma once

#include "PrivateDatabaseServer.h"

#include <QProcess>
#include <QTemporaryDir>

// A MariaDB server made with mariadb-install-db and run as a child process.
// An administrator logs in over TCP with a password; the server runs as root
// when the test does.
class PrivateMariaDb : public PrivateDatabaseServer
{
public:
    PrivateMariaDb() = default;
    ~PrivateMariaDb() override;

    // False when the MariaDB server or its tools are not installed.
    static bool isAvailable();

    QString create() override;
    bool start() override;
    bool stop() override;
    QString address() const override;

protected:
    QString driver() const override { return QStringLiteral("QMYSQL"); }
    QString maintenanceDatabase() const override { return QStringLiteral(""); }

private:
    // Runs the statements as root over the server's socket.
    bool runClient(const QString &statements, QString *output = nullptr) const;

    QTemporaryDir m_folder;
    QString m_data;
    QString m_socket;
    int m_port = 0;
    QProcess m_server;
};
