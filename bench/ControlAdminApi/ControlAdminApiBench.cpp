// GET /control/journal through the control role's request handling: pages of
// 100 of 1 000 000 journal rows (one data item each), newest first, at offsets
// 0 and 900 000, beside the statements the page needs (the paged SELECT and
// the count of matching rows) timed by the database's own command-line client
// in the same run: sqlite3 ".timer on", psql "\timing on", mariadb -vvv.
// SQLite always; PostgreSQL and MariaDB when VISTREL_TEST_PSQL and
// VISTREL_TEST_MYSQL ("host:port:user:password") name servers.
//
// Usage: control-admin-api-bench [rows]   (default 1000000)

#include "Admin/AdminLogin.h"
#include "Admin/AdminSession.h"
#include "BenchDatabase.h"
#include "ControlAnswerTiming.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Http/ControlRoutes.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionFeatures.h"
#include "Session/SessionManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace Nimbra;

namespace {

// Page length shared by the Range header (offset to offset + 99), the LIMIT of the raw statements,
// and the floor of 20 pages that main puts on the row count.
constexpr int pageSize = 100;
// Each HTTP request is timed best of five, and each client script repeats its statements five
// times.
constexpr int repeats = 5;

// Rows i = 1..n, one second apart, each with an "ip_address" item; made by
// the server itself so that a million rows take seconds.
QStringList seedStatements(DatabaseType type, int rows)
{
    // numbers is a query yielding a column N from 1 to rows, and time is an expression in N, both
    // in the dialect of the server.
    QString numbers;
    QString time;
    switch (type) {
    case DatabaseType::PostgreSql:
        numbers = QStringLiteral("select generate_series(1, %1) as N").arg(rows);
        time = QStringLiteral("timestamp '2024-01-01 00:00:00' + N * interval '1 second'");
        break;
    // seq_1_to_N is a virtual table of the numbers 1 to N, which MariaDB's sequence engine
    // provides.
    case DatabaseType::MySql:
        numbers = QStringLiteral("select seq as N from seq_1_to_%1").arg(rows);
        time = QStringLiteral("timestamp '2024-01-01 00:00:00' + interval N second");
        break;
    // SQLite, and any other type, count with a recursive common table expression. strftime turns
    // each row's time into ISO text with a T separator, N seconds after the start.
    default:
        numbers = QStringLiteral("with recursive S(N) as (select 1 union all select N + 1 from S where N < %1) "
                                 "select N from S").arg(rows);
        time = QStringLiteral("strftime('%Y-%m-%dT%H:%M:%S', '2024-01-01 00:00:00', '+' || N || ' seconds')");
        break;
    }
    // Journal rows take ID = N and user 1. Data rows reuse N as EVENT_ID, so every journal row
    // gets exactly one item. The journal insert is listed first so that the data rows follow rows
    // that already exist.
    return {QStringLiteral("insert into USER_EVENT_JOURNAL (ID, USER_ID, TIME_CREATE, EVENT_TYPE) select N, 1, %1, "
                           "'user_session_opened' from (%2) as NUMBERS")
                .arg(time, numbers),
            QStringLiteral("insert into USER_EVENT_DATA (EVENT_ID, DATA_TYPE, EVENT_DATA) select N, 'ip_address', "
                           "'127.0.0.1' from (%1) as NUMBERS")
                .arg(numbers)};
}

// Creates an admin session with no features and registers it so that the routes accept its id and
// key. The target asks for newest first, with the space of "time desc" URL-encoded.
QString openSession()
{
    std::shared_ptr<Control::SessionFeatures> features;
    const std::shared_ptr<Admin::Session> session = Admin::createSession(Control::nextSessionId(), "bench", features);
    Control::addSession(session);
    return QStringLiteral("/control/journal?sort=time%20desc&sessionId=%1&sessionKey=%2")
        .arg(session->id())
        .arg(QString::fromLatin1(session->key()));
}

// Best of a few requests in milliseconds; the page's size in items.
double timeRequest(const QString &target, int offset, int &items)
{
    // The range is inclusive: offset 900000 asks for items=900000-900099, and a partial page
    // answers 206.
    const QByteArray range = QStringLiteral("Range: items=%1-%2\r\n").arg(offset).arg(offset + pageSize - 1).toLatin1();
    return timeControlAnswer(Http::Get, target, QByteArray(), range, 206, repeats, items);
}

// The page query with its LIMIT and OFFSET, and an unlimited count over the same join, as one
// script given to the command-line client.
QString rawStatements(int offset)
{
    return QStringLiteral("SELECT uej.ID,uej.TIME_CREATE,uej.EVENT_TYPE,u.LOGIN FROM USER_EVENT_JOURNAL as uej LEFT "
                          "OUTER JOIN USERS as u ON u.ID = uej.USER_ID ORDER BY uej.TIME_CREATE DESC LIMIT %1 OFFSET %2;\n"
                          "SELECT count(*) FROM USER_EVENT_JOURNAL as uej LEFT OUTER JOIN USERS as u ON u.ID = "
                          "uej.USER_ID;")
        .arg(pageSize)
        .arg(offset);
}

// Opens, creating if needed, the control database, then seeds it and registers the session
// managers and routes before any request is timed. The teardown at the end undoes these in reverse
// order.
void run(const QString &label, const QString &clientName, const DatabaseSettings &settings, int rows,
         const std::function<double(const QString &)> &client)
{
    registerBenchVersions();
    if (Database::openAndCheck(settings, {DatabaseKind::Control}, true) != DatabaseStatus::Ok) {
        std::printf("%-10s skipped: the control database could not be created\n", qPrintable(label));
        return;
    }
    for (const QString &statement : seedStatements(settings.type(), rows))
        if (!execOn(settings, statement))
            return;
    Control::registerSessionContextManagers();
    Control::registerRoutes();
    const QString target = openSession();
    // The second offset lies a tenth of the rows from the end: 900000 for a million rows, 1800 for
    // the 2000-row floor.
    for (const int offset : {0, rows - rows / 10}) {
        int items = 0;
        const double layer = timeRequest(target, offset, items);
        const double raw = client(rawStatements(offset));
        // The goal allows the layer half as long again as the client plus 5 ms of overhead. For
        // example, raw 10 ms gives an aim of 20 ms, and the page is "met" when it takes at most
        // that long.
        const double aim = 1.5 * raw + 5.0;
        // Shows "-" when the client time is not positive, so that no division by zero is printed.
        const QString ratio = raw > 0 ? QString::number(layer / raw, 'f', 2) : QStringLiteral("-");
        std::printf("%-10s offset %7d: GET /control/journal %8.2f ms (%d items)   %-7s %8.2f ms   ratio %s   aim "
                    "%.2f ms %s\n",
                    qPrintable(label), offset, layer, items, qPrintable(clientName), raw, qPrintable(ratio), aim,
                    layer <= aim ? "met" : "MISSED");
    }
    Control::clearRoutes();
    Control::unregisterSessionContextManagers();
    Database::closeConnectionPool();
}

// A copy of this process's environment with one variable added, used to hand each client its
// password.
QProcessEnvironment environmentWith(const QString &name, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    return environment;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A non-numeric argument makes atoi give 0, which the floor raises to 2000 rows.
    const int rows = argc > 1 ? std::max(pageSize * 20, atoi(argv[1])) : 1000000;

    // The SQLite file lives in a temporary folder that is removed when main returns.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("journal.sqlite"));
    run(QStringLiteral("SQLite"), QStringLiteral("sqlite3"),
        DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", file}}, QDir(folder.path())), rows,
        [&](const QString &statements) {
            // sqlite3 reports "Run Time: real" in seconds, so the factor 1000 turns its figures
            // into milliseconds.
            return timeSqlClient(QStringLiteral("sqlite3"), {file},
                                 repeatedScript(QStringLiteral(".timer on\n"), statements, repeats),
                                 QRegularExpression(QStringLiteral("Run Time: real ([0-9.]+)")), 1000.0,
                                 QProcessEnvironment::systemEnvironment(), 2);
        });

    // Both are filled by serverSettings and reused for the PostgreSQL and then the MariaDB run.
    // master is the connection used to drop the bench database afterwards.
    DatabaseSettings settings;
    DatabaseSettings master;
    if (serverSettings("VISTREL_TEST_PSQL", QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"),
                       QStringLiteral("postgres"), QStringLiteral("vistrel_journal_bench"), settings, master)) {
        // The variable reads host:port:user:password. The password is rejoined from the fourth
        // field on, so any colons inside it survive.
        const QStringList server = qEnvironmentVariable("VISTREL_TEST_PSQL").split(QLatin1Char(':'));
        const QProcessEnvironment environment =
            environmentWith(QStringLiteral("PGPASSWORD"), server.mid(3).join(QLatin1Char(':')));
        run(QStringLiteral("PostgreSQL"), QStringLiteral("psql"), settings, rows, [&](const QString &statements) {
            // psql's timing lines already give milliseconds, so the factor is 1.
            return timeSqlClient(QStringLiteral("psql"),
                                 {"-h", server.value(0), "-p", server.value(1), "-U", server.value(2), "-d",
                                  settings.name(), "-q"},
                                 repeatedScript(QStringLiteral("\\timing on\n"), statements, repeats),
                                 QRegularExpression(QStringLiteral("Time: ([0-9.]+) ms")), 1.0, environment, 2);
        });
        // force also ends any connections still open to the bench database, so that the drop is
        // not blocked.
        execOn(master, QStringLiteral("drop database if exists %1 with (force)").arg(settings.name()));
    }
    if (serverSettings("VISTREL_TEST_MYSQL", QStringLiteral("MariaDB"), QStringLiteral("QMYSQL"),
                       QStringLiteral("mysql"), QStringLiteral("vistrel_journal_bench"), settings, master)) {
        const QStringList server = qEnvironmentVariable("VISTREL_TEST_MYSQL").split(QLatin1Char(':'));
        const QProcessEnvironment environment =
            environmentWith(QStringLiteral("MYSQL_PWD"), server.mid(3).join(QLatin1Char(':')));
        // mariadb -vvv prints "N rows in set (S sec)" after each statement, so no timer command
        // precedes the script, and seconds are scaled to milliseconds.
        run(QStringLiteral("MariaDB"), QStringLiteral("mariadb"), settings, rows, [&](const QString &statements) {
            return timeSqlClient(QStringLiteral("mariadb"),
                                 {"-h", server.value(0), "-P", server.value(1), "-u", server.value(2), "-D",
                                  settings.name(), "-vvv"},
                                 repeatedScript(QString(), statements, repeats),
                                 QRegularExpression(QStringLiteral("rows? in set \\(([0-9.]+) sec\\)")), 1000.0,
                                 environment, 2);
        });
        // Drops the MariaDB bench database through the master connection once its run is done.
        execOn(master, QStringLiteral("drop database if exists %1").arg(settings.name()));
    }
    return 0;
}
