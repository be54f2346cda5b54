#pragma once

#include "PrivateDatabaseServer.h"

#include <QTemporaryDir>

// A PostgreSQL server made with initdb and run with pg_ctl. As root the
// tools run as the postgres user.
class PrivatePostgreSql : public PrivateDatabaseServer
{
public:
    PrivatePostgreSql() = default;
    ~PrivatePostgreSql() override;

    // False when the PostgreSQL binaries are not installed.
    static bool isAvailable();

    QString create() override;
    bool start() override;
    // A fast stop: open connections are ended at once.
    bool stop() override;
    QString address() const override;

protected:
    QString driver() const override { return QStringLiteral("QPSQL"); }
    QString maintenanceDatabase() const override { return QStringLiteral("postgres"); }

private:
    bool runPostgreSqlTool(const QString &tool, const QStringList &arguments, QString *output = nullptr) const;

    QTemporaryDir m_folder;
    QString m_data;
    int m_port = 0;
    bool m_running = false;
};
