// What the connection layer costs: taking and returning a pooled connection,
// and a prepared insert plus select through it, beside the same work done on
// a plain Qt connection held by each thread. 1 and 8 threads, per dialect:
// SQLite always, PostgreSQL and MariaDB when VISTREL_TEST_PSQL /
// VISTREL_TEST_MYSQL ("host:port:user:password") name a server.
//
// Usage: database-bench [statements per thread]   (default 300)

#include "BenchDatabase.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseSettings.h"
#include "Database/SqlQuery.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace Nimbra;

namespace {

using Clock = std::chrono::steady_clock;

struct Server
{
    QString label;
    DatabaseSettings settings;
    DatabaseSettings master;
};

// Runs setup(thread) on each thread, then, once every thread is ready,
// work(thread, iteration); seconds from the common start to the last end.
double timed(int threads, int iterations, const std::function<void(int)> &setup,
             const std::function<void(int, int)> &work, const std::function<void(int)> &teardown)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            setup(t);
            ++ready;
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < iterations; ++i)
                work(t, i);
            teardown(t);
        });
    while (ready < threads)
        std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread &thread : pool)
        thread.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Plain Qt: each thread opens a named connection of its own (Qt ties named
// connections to the thread that made them) and looks it up by name.
QString rawName(int thread)
{
    return QStringLiteral("raw-%1").arg(thread);
}

std::function<void(int)> openRaw(const DatabaseSettings &settings)
{
    return [settings](int thread) {
        QSqlDatabase db = settings.addDatabase(rawName(thread));
        if (!db.open() || !setupDatabaseConnection(settings.driver(), db))
            std::fprintf(stderr, "raw connection failed: %s\n", qPrintable(db.lastError().text()));
    };
}

void closeRaw(int thread)
{
    QSqlDatabase::database(rawName(thread), false).close();
    QSqlDatabase::removeDatabase(rawName(thread));
}

bool insertAndSelect(QSqlDatabase db, int id)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("insert into BENCH (ID, NAME) values (:ID, :NAME)"))
             .bindValue(QStringLiteral(":ID"), id)
             .bindValue(QStringLiteral(":NAME"), QStringLiteral("name %1").arg(id))
             .exec())
        return false;
    return SqlQuery::prepare(query, QStringLiteral("select NAME from BENCH where ID = :ID"))
               .bindValue(QStringLiteral(":ID"), id)
               .exec()
        && query.next();
}

bool rawInsertAndSelect(QSqlDatabase db, int id)
{
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into BENCH (ID, NAME) values (:ID, :NAME)")))
        return false;
    query.bindValue(QStringLiteral(":ID"), id);
    query.bindValue(QStringLiteral(":NAME"), QStringLiteral("name %1").arg(id));
    if (!query.exec() || !query.prepare(QStringLiteral("select NAME from BENCH where ID = :ID")))
        return false;
    query.bindValue(QStringLiteral(":ID"), id);
    return query.exec() && query.next();
}

void report(const char *what, const QString &label, int threads, long operations, double layer, double raw)
{
    std::printf("%-10s %-20s %d thread(s): layer %10.0f op/s   plain Qt %10.0f op/s   ratio %.3f\n",
                qPrintable(label), what, threads, operations / layer, operations / raw, layer / raw);
}


void run(const Server &server, int statements)
{
    for (const int threads : {1, 8}) {
        if (!execOn(server.settings, QStringLiteral("drop table if exists BENCH"))
            || !execOn(server.settings, QStringLiteral("create table BENCH (ID int primary key, NAME varchar(64))")))
            return;
        DatabaseSettings pooled = server.settings;
        pooled.setMaxConnections(threads);
        DatabaseConnectionPool::install(pooled);
        // Each thread takes its connection once before the clock starts, as a
        // server thread has long before its next request.
        const auto warm = [](int) {
            DatabaseConnection connection;
            connection.database(true);
        };

        const int takes = statements * 50;
        const double layerTake = timed(
            threads, takes, warm,
            [](int, int) {
                DatabaseConnection connection;
                connection.database(true);
            },
            [](int) {});
        const double rawTake = timed(threads, takes, openRaw(server.settings),
                                     [](int t, int) { QSqlDatabase::database(rawName(t), false); }, closeRaw);
        report("take/return", server.label, threads, long(threads) * takes, layerTake, rawTake);

        // Once a taker has found every connection held or kept by another
        // thread, connections go back to the shared idle list: here the main
        // thread keeps one, so the threads run short at once.
        DatabaseConnectionPool::install(pooled);
        warm(0);
        const double shortTake = timed(
            threads, takes, warm,
            [](int, int) {
                DatabaseConnection connection;
                connection.database(true);
            },
            [](int) {});
        report("take/return, short", server.label, threads, long(threads) * takes, shortTake, rawTake);
        DatabaseConnectionPool::install(pooled);

        // Layer, plain, plain, layer: the table grows while the passes run,
        // so neither side always meets the smaller one.
        std::atomic<int> failures{0};
        const auto layerPass = [&](int firstId) {
            return timed(
                threads, statements, warm,
                [&](int t, int i) {
                    DatabaseConnection connection;
                    if (!insertAndSelect(connection.database(false), firstId + t * statements + i))
                        ++failures;
                },
                [](int) {});
        };
        const auto rawPass = [&](int firstId) {
            return timed(
                threads, statements, openRaw(server.settings),
                [&](int t, int i) {
                    if (!rawInsertAndSelect(QSqlDatabase::database(rawName(t), false), firstId + t * statements + i))
                        ++failures;
                },
                closeRaw);
        };
        const int span = threads * statements;
        double layerWork = layerPass(0);
        double rawWork = rawPass(span);
        rawWork += rawPass(2 * span);
        layerWork += layerPass(3 * span);
        report("insert+select", server.label, threads, 2L * threads * statements, layerWork, rawWork);
        if (failures > 0)
            std::printf("%-10s %d statement(s) failed\n", qPrintable(server.label), failures.load());
        DatabaseConnectionPool::uninstall();
    }
}

bool serverFromEnvironment(const char *variable, const QString &label, const QString &driver,
                           const QString &masterName, Server &server)
{
    const QStringList parts = qEnvironmentVariable(variable).split(QLatin1Char(':'));
    if (parts.size() < 4) {
        std::printf("%-10s skipped: %s is not set\n", qPrintable(label), variable);
        return false;
    }
    const QJsonObject section{{"driver", driver},
                              {"name", QStringLiteral("vistrel_bench_%1").arg(QCoreApplication::applicationPid())},
                              {"host", parts.at(0)},
                              {"port", parts.at(1).toInt()},
                              {"user", parts.at(2)},
                              {"password", parts.mid(3).join(QLatin1Char(':'))}};
    server.label = label;
    server.settings = DatabaseSettings::fromJson(section, QDir());
    server.master = server.settings;
    server.master.setName(masterName);
    return execOn(server.master, QStringLiteral("create database %1").arg(server.settings.name()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int statements = argc > 1 ? std::max(1, atoi(argv[1])) : 300;

    QTemporaryDir folder;
    Server sqlite;
    sqlite.label = QStringLiteral("SQLite");
    sqlite.settings = DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", "bench.sqlite"}},
                                                 QDir(folder.path()));
    run(sqlite, statements);

    Server server;
    if (serverFromEnvironment("VISTREL_TEST_PSQL", QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"),
                              QStringLiteral("postgres"), server)) {
        run(server, statements);
        execOn(server.master, QStringLiteral("drop database if exists %1 with (force)").arg(server.settings.name()));
    }
    if (serverFromEnvironment("VISTREL_TEST_MYSQL", QStringLiteral("MariaDB"), QStringLiteral("QMYSQL"), QString(),
                              server)) {
        run(server, statements);
        execOn(server.master, QStringLiteral("drop database if exists %1").arg(server.settings.name()));
    }
    return 0;
}
