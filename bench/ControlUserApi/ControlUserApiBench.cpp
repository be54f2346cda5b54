// POST /user/links through the control role's request handling: pages of 50
// of 100 000 links of one user with a contains filter on the patient name, at
// offsets 0 and 90 000, beside the same SELECT timed by the database's own
// command-line client (sqlite3 ".timer on", psql "\timing on") in the same
// run. SQLite always; PostgreSQL when VISTREL_TEST_PSQL ("host:port:user:
// password") names a server.
//
// Usage: control-user-api-bench [rows]   (default 100000)

#include "BenchDatabase.h"
#include "ControlAnswerTiming.h"
#include "Control/StudyViewLinkTable.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Database/SqlText.h"
#include "Http/ControlRoutes.h"
#include "Query/TextFilterPolicy.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionManager.h"
#include "User/UserSession.h"
#include "User/UserSessionFeatures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace Nimbra;

namespace {

// Fifty items per page; main keeps at least twenty pages of rows, so the deep offset still lands
// inside the table.
constexpr int pageSize = 50;
// Used both as the number of timed POSTs and as the number of copies of the SELECT in the client's
// script.
constexpr int repeats = 5;
// Sent as-is in the request and upper-cased to TIENT in the raw statement, where it is compared
// against the upper-case name column.
const QString nameFilter = QStringLiteral("tient");

// Inserts every row inside a single transaction and reports the commit's result.
bool fill(int rows)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!insertBenchLinks(db, rows))
        return false;
    return connection.commit();
}

// A registered session of user 1 whose node-side sessions are taken as made.
QString openSession()
{
    auto features = std::make_shared<Control::Implementation::UserSessionFeatures>(1, QStringLiteral("user"));
    auto session = std::make_shared<Control::Implementation::UserSession>(
        Control::nextSessionId(), 1, Control::SessionParams(1, "bench"), features);
    session->setRenderNodeSession(1, 1);
    session->setStorageSessionId(1);
    Control::addSession(session);
    // The sessionId and sessionKey query items are what make the control role accept the POST for
    // this session.
    return QStringLiteral("/user/links?sessionId=%1&sessionKey=%2")
        .arg(session->id())
        .arg(QString::fromLatin1(session->key()));
}

// Best of a few requests in milliseconds; the page's size in items.
double timeRequest(const QString &target, int offset, int &items)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"offset", offset},
                                                      {"count", pageSize},
                                                      {"study", QJsonObject{{"patient", QJsonObject{{"name", nameFilter}}}}}})
                                .toJson(QJsonDocument::Compact);
    // Only an answer with status 200 counts; items receives the number of links the page returned.
    return timeControlAnswer(Http::Post, target, body, QByteArray(), 200, repeats, items);
}

QString rawStatement(int offset)
{
    // This is the SELECT the page should come down to, with the same study columns, filter, order
    // and window. In "%%2%" only %2 is a placeholder, so it becomes '%TIENT%'; offset 90000 gives
    // "limit 50 offset 90000".
    return QStringLiteral("select svl.ID,svl.USER_ID,svl.GENERATION_DATETIME,svl.LINK_UUID,svl.PARAMS_JSON,%1,"
                          "svl.LINK_COMMENT from STUDY_VIEW_LINK svl where USER_ID=1 and "
                          "svl.PATIENT_NAME_UPPER_CASE like '%%2%' escape '\\' order by GENERATION_DATETIME desc "
                          "limit %3 offset %4;")
        .arg(sqlPrefixedColumnList(QStringLiteral("svl"), Control::Database::studyColumnNames()))
        .arg(nameFilter.toUpper())
        .arg(pageSize)
        .arg(offset);
}

void run(const QString &label, const DatabaseSettings &settings, int rows,
         const std::function<double(const QString &)> &client)
{
    // Registered before openAndCheck, which creates the control database.
    registerBenchVersions();
    if (Database::openAndCheck(settings, {DatabaseKind::Control}, true) != DatabaseStatus::Ok) {
        std::printf("%-10s skipped: the control database could not be created\n", qPrintable(label));
        return;
    }
    if (!fill(rows))
        return;
    // Routes and session managers are registered only after the database is ready, and they are
    // cleared at the end so a later run can register them again.
    Control::registerSessionContextManagers();
    Control::registerRoutes();
    const QString target = openSession();
    // The second offset sits a tenth short of the end: 100000 rows gives 90000, 1000 rows gives
    // 900.
    for (const int offset : {0, rows - rows / 10}) {
        int items = 0;
        const double layer = timeRequest(target, offset, items);
        const double raw = client(rawStatement(offset));
        // The layer may cost half again the raw time plus 2 ms; a raw time of 4 ms allows 8 ms.
        const double aim = 1.5 * raw + 2.0;
        // sqlite3 times in whole milliseconds: a fast page reads as 0.
        const QString ratio = raw > 0 ? QString::number(layer / raw, 'f', 2) : QStringLiteral("-");
        std::printf("%-10s offset %6d: POST /user/links %8.2f ms (%d items)   %s %8.2f ms   ratio %s   aim %.2f ms %s\n",
                    qPrintable(label), offset, layer, items, label == QLatin1String("SQLite") ? "sqlite3" : "psql   ",
                    raw, qPrintable(ratio), aim, layer <= aim ? "met" : "MISSED");
    }
    Control::clearRoutes();
    Control::unregisterSessionContextManagers();
    Database::closeConnectionPool();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A missing or non-numeric count reads as 0 through atoi and is raised to 1000.
    const int rows = argc > 1 ? std::max(pageSize * 20, atoi(argv[1])) : 100000;
    // A case-insensitive contains without wildcards, so the request's name filter behaves like the
    // raw LIKE '%TIENT%'.
    TextFilterPolicy contains;
    contains.mode = TextFilterPolicy::Contains;
    contains.wildcards = false;
    contains.caseSensitive = false;
    TextFilterPolicy::setDefault(contains);

    // The SQLite file lives in the temporary folder and is removed along with it.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("links.sqlite"));
    run(QStringLiteral("SQLite"),
        DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", file}}, QDir(folder.path())), rows,
        [&](const QString &statement) {
            // sqlite3 reports seconds after "Run Time: real"; the factor 1000 turns them into
            // milliseconds.
            return timeSqlClient(QStringLiteral("sqlite3"), {file},
                                 repeatedScript(QStringLiteral(".timer on\n"), statement, repeats),
                                 QRegularExpression(QStringLiteral("Run Time: real ([0-9.]+)")), 1000.0,
                                 QProcessEnvironment::systemEnvironment(), 1);
        });

    DatabaseSettings settings;
    DatabaseSettings master;
    if (serverSettings("VISTREL_TEST_PSQL", QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"),
                       QStringLiteral("postgres"), QStringLiteral("vistrel_links_bench"), settings, master)) {
        // The fields are host, port, user, then password; everything after the third colon is
        // rejoined, so "h:5432:u:a:b" yields the password "a:b".
        const QStringList server = qEnvironmentVariable("VISTREL_TEST_PSQL").split(QLatin1Char(':'));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // psql reads the password from PGPASSWORD rather than asking for it.
        environment.insert(QStringLiteral("PGPASSWORD"), server.mid(3).join(QLatin1Char(':')));
        run(QStringLiteral("PostgreSQL"), settings, rows, [&](const QString &statement) {
            return timeSqlClient(QStringLiteral("psql"),
                                 {"-h", server.value(0), "-p", server.value(1), "-U", server.value(2), "-d",
                                  settings.name(), "-q"},
                                 repeatedScript(QStringLiteral("\\timing on\n"), statement, repeats),
                                 QRegularExpression(QStringLiteral("Time: ([0-9.]+) ms")), 1.0, environment, 1);
        });
        // Dropped through the maintenance connection; "with (force)" ends any sessions still
        // attached so the drop is not blocked.
        execOn(master, QStringLiteral("drop database if exists %1 with (force)").arg(settings.name()));
    }
    return 0;
}
