/*
 * Shared parts of the private database servers: the configuration built from a subclass's address,
 * the function that makes a PostgreSQL or MariaDB server for a test, and a time-bounded runner for
 * their command-line tools.
 */
#include "PrivateDatabaseServer.h"

#include "PrivateMariaDb.h"
#include "PrivatePostgreSql.h"

#include <QProcess>

#include <gtest/gtest.h>

QJsonObject PrivateDatabaseServer::configuration() const
{
    // Relies on address() having four colon-separated parts, host first.
    const QStringList parts = address().split(QLatin1Char(':'));
    return QJsonObject{{"driver", driver()},          {"name", maintenanceDatabase()}, {"host", parts.at(0)},
                       {"port", parts.at(1).toInt()}, {"user", parts.at(2)},           {"password", parts.at(3)}};
}

void startPrivateDatabaseServer(bool postgreSql, std::unique_ptr<PrivateDatabaseServer> &server)
{
    if (!(postgreSql ? PrivatePostgreSql::isAvailable() : PrivateMariaDb::isAvailable())) {
        if (qEnvironmentVariableIntValue("VISTREL_CI") == 1)
            FAIL() << "the database server is not installed";
        // FAIL and GTEST_SKIP only return from this function, leaving server empty, so the caller
        // has to check before using it.
        GTEST_SKIP() << "the database server is not installed";
    }
    if (postgreSql)
        server = std::make_unique<PrivatePostgreSql>();
    else
        server = std::make_unique<PrivateMariaDb>();
    const QString error = server->create();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

bool PrivateDatabaseServer::runTool(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    // Merged channels put error messages in the output too, which create() quotes on failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A tool that runs past 60 s is killed and counts as failed; its output so far is still given.
    if (!finished) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
