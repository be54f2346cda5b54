// A page of 50 from a large control table through the table functions, beside
// the same page read with LIMIT/OFFSET on a plain Qt connection: links
// (findStudyViewLinks) and journal events (queryEvents) at offsets 0, 50 000
// and 99 950 of 100 000 rows, per dialect: SQLite always, PostgreSQL and
// MariaDB when VISTREL_TEST_PSQL / VISTREL_TEST_MYSQL
// ("host:port:user:password") name a server.
//
// Usage: control-tables-bench [rows]   (default 100000)

#include "BenchDatabase.h"
#include "Control/StudyViewLinkTable.h"
#include "Control/UserEventJournal.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseSettings.h"
#include "Database/SchemaScript.h"
#include "Database/SqlText.h"
#include "Database/Version.h"
#include "Dicom/Model/TagQuery.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace Nimbra;

namespace {

using Clock = std::chrono::steady_clock;
// Fifty rows per page; main keeps rows at 100 or more, so the last offset, rows - pageSize, is
// never negative and still leaves a full page.
constexpr int pageSize = 50;
// Each measurement runs five times and keeps the fastest; the ids kept are those of the last run.
constexpr int repeats = 5;

// Rows written in batches inside one transaction per table.
bool fill(int rows)
{
    // The links and the events share this one transaction, since insertBenchLinks writes through
    // the same db handle.
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!insertBenchLinks(db, rows))
        return false;
    // Event i is stamped base + i seconds, like link i, for user 1, with a single event type
    // throughout.
    const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    QVariantList users, times, types;
    for (int i = 0; i < rows; ++i) {
        users.append(1);
        times.append(base.addSecs(i));
        types.append(QStringLiteral("user_session_opened"));
    }
    QSqlQuery events(db);
    events.prepare(QStringLiteral("insert into USER_EVENT_JOURNAL (USER_ID, TIME_CREATE, EVENT_TYPE) values (?, ?, ?)"));
    events.addBindValue(users);
    events.addBindValue(times);
    events.addBindValue(types);
    // execBatch binds the three lists column-wise: one row per index, rows rows in all.
    if (!events.execBatch()) {
        std::fprintf(stderr, "events: %s\n", qPrintable(events.lastError().text()));
        return false;
    }
    return connection.commit();
}

// Best of a few runs, in milliseconds.
double best(const std::function<QList<qint64>()> &work, QList<qint64> &ids)
{
    // Starting at 1e300 lets the first run always set the minimum.
    double fastest = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const Clock::time_point start = Clock::now();
        ids = work();
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return fastest;
}

QList<qint64> rawPage(const QString &statement)
{
    // Only column 0, the ID, is collected. A failed exec is printed and yields an empty list,
    // which report then marks ROWS DIFFER because the size is not pageSize.
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    // Forward-only, because the rows are read once in order.
    query.setForwardOnly(true);
    QList<qint64> ids;
    if (!query.exec(statement))
        std::fprintf(stderr, "raw: %s\n", qPrintable(query.lastError().text()));
    while (query.next())
        ids.append(query.value(0).toLongLong());
    return ids;
}

void report(const QString &label, const char *what, int offset, double layer, double raw, bool same)
{
    // The ratio is layer over raw, so above 1 means the table functions were slower: 3.00 ms
    // against 2.00 ms prints 1.50.
    std::printf("%-10s %-12s offset %6d: tables %8.2f ms   plain Qt LIMIT/OFFSET %8.2f ms   ratio %.2f%s\n",
                qPrintable(label), what, offset, layer, raw, layer / raw, same ? "" : "   ROWS DIFFER");
}

void run(const QString &label, const DatabaseSettings &settings, int rows)
{
    // The registry is cleared and refilled before each dialect, so openAndCheck sees the same
    // registered versions on every server.
    registerBenchVersions();
    if (Database::openAndCheck(settings, {DatabaseKind::Control}, true) != DatabaseStatus::Ok) {
        std::printf("%-10s skipped: the control database could not be created\n", qPrintable(label));
        return;
    }
    if (!fill(rows))
        return;
    // The raw select fetches the same column set as the layer, so both sides carry similar rows,
    // though only the leading ID is compared.
    const QString linkColumns = QStringLiteral("svl.ID,svl.USER_ID,svl.GENERATION_DATETIME,svl.LINK_UUID,svl.PARAMS_JSON,")
                                + sqlPrefixedColumnList(QStringLiteral("svl"), Control::Database::studyColumnNames())
                                + QStringLiteral(",svl.LINK_COMMENT");
    // With 100 000 rows the offsets are 0, 50 000 and 99 950, and the last page ends at the final
    // row.
    for (const int offset : {0, rows / 2, rows - pageSize}) {
        QList<qint64> layerIds;
        QList<qint64> rawIds;
        const double layer = best(
            [&] {
                Control::StudyViewLinks links;
                Control::Database::findStudyViewLinks(1, Tessal::Dicom::TagQuery(), QTimeZone(), offset, pageSize, links);
                QList<qint64> ids;
                for (const Control::StudyViewLink &link : links)
                    ids.append(link.id);
                return ids;
            },
            layerIds);
        const double raw = best(
            [&] {
                // Link times are one second apart, so descending GENERATION_DATETIME has no ties
                // and each page is well defined.
                return rawPage(QStringLiteral("select %1 from STUDY_VIEW_LINK svl where USER_ID=1 order by "
                                              "GENERATION_DATETIME desc limit %2 offset %3")
                                   .arg(linkColumns)
                                   .arg(pageSize)
                                   .arg(offset));
            },
            rawIds);
        // The rows count as the same only when both id lists are equal and hold a full 50 rows.
        report(label, "links", offset, layer, raw, layerIds == rawIds && layerIds.size() == pageSize);

        // The journal pass reuses layerIds and rawIds and overwrites them through best before its
        // own comparison.
        const double journal = best(
            [&] {
                Control::JournalEventFilter filter;
                filter.offset = offset;
                filter.limit = pageSize;
                // Ids sorted descending, matching the raw ORDER BY uej.ID DESC.
                filter.sortField = Control::JournalEventFilter::SortById;
                filter.descending = true;
                QList<Control::JournalEvent> events;
                Control::UserEventJournal::queryEvents(filter, events);
                QList<qint64> ids;
                for (const Control::JournalEvent &event : events)
                    ids.append(event.id);
                return ids;
            },
            layerIds);
        const double rawJournal = best(
            [&] {
                // The LEFT OUTER JOIN keeps every event even when no USERS row matches USER_ID.
                return rawPage(QStringLiteral("SELECT uej.ID,uej.TIME_CREATE,uej.EVENT_TYPE,u.LOGIN FROM "
                                              "USER_EVENT_JOURNAL as uej LEFT OUTER JOIN USERS as u ON u.ID = "
                                              "uej.USER_ID ORDER BY uej.ID DESC LIMIT %1 OFFSET %2")
                                   .arg(pageSize)
                                   .arg(offset));
            },
            rawIds);
        report(label, "journal", offset, journal, rawJournal, layerIds == rawIds && layerIds.size() == pageSize);
    }
    Database::closeConnectionPool();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A non-numeric argument gives atoi 0, which is raised to 100.
    const int rows = argc > 1 ? std::max(pageSize * 2, atoi(argv[1])) : 100000;

    // The SQLite file lives in this temporary folder, which is removed when main returns.
    QTemporaryDir folder;
    run(QStringLiteral("SQLite"),
        DatabaseSettings::fromJson(QJsonObject{{"driver", "QSQLITE"}, {"name", "tables.sqlite"}}, QDir(folder.path())),
        rows);

    DatabaseSettings settings;
    DatabaseSettings master;
    // serverSettings overwrites settings and master, so the MariaDB block below can reuse both
    // variables.
    if (serverSettings("VISTREL_TEST_PSQL", QStringLiteral("PostgreSQL"), QStringLiteral("QPSQL"),
                       QStringLiteral("postgres"), QStringLiteral("vistrel_tables_bench"), settings, master)) {
        run(QStringLiteral("PostgreSQL"), settings, rows);
        // The database named prefix_pid is dropped once its run ends; with (force) lets PostgreSQL
        // drop it even while connections remain open.
        execOn(master, QStringLiteral("drop database if exists %1 with (force)").arg(settings.name()));
    }
    // MariaDB's maintenance settings carry an empty database name, so the create and drop
    // statements go to the server without choosing a database.
    if (serverSettings("VISTREL_TEST_MYSQL", QStringLiteral("MariaDB"), QStringLiteral("QMYSQL"), QString(),
                       QStringLiteral("vistrel_tables_bench"), settings, master)) {
        run(QStringLiteral("MariaDB"), settings, rows);
        execOn(master, QStringLiteral("drop database if exists %1").arg(settings.name()));
    }
    return 0;
}
