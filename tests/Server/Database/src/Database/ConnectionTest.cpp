/*
 * Tests, once per dialect, how DatabaseConnection handles share the connections of the installed
 * DatabaseConnectionPool: reuse by handles taken one after another, a second connection for
 * handles held at once, waiting and failing on a full pool, and handing connections of ended or
 * idle threads to the calling thread. It also covers transaction begin, commit and discard,
 * SqlQuery chains after a failure, LIKE escaping, UTF-8 and UTC round trips, and how Errors maps
 * driver codes. SetUp creates table T and installs the pool from plain settings. Tests that need a
 * bound call installWithLimit before they take any handle.
 */
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseErrors.h"
#include "Database/DatabaseOpen.h"
#include "Database/SqlQuery.h"
#include "Database/SqlText.h"

#include "DialectFixture.h"
#include "RecordingLog.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace Nimbra;

namespace {

class Connections : public DialectTest
{
protected:
    // Returns early when the dialect is skipped or the base setup failed, so no table or pool is
    // made for a test that will not run. T is created before the pool is installed.
    void SetUp() override
    {
        DialectTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The utf8mb4 charset on MySQL is what lets FourByteCharactersRoundTrip store its text;
        // other dialects get no suffix.
        ASSERT_TRUE(exec(QStringLiteral("create table T (ID int not null, NAME varchar(64))%1")
                             .arg(isMySql() ? " default charset=utf8mb4" : "")));
        DatabaseConnectionPool::install(settings());
    }

    // Installs again from a copy of the fixture settings with only the connection bound changed,
    // so a test can force waits and handovers with one or two connections.
    void installWithLimit(int maxConnections)
    {
        DatabaseSettings limited = settings();
        limited.setMaxConnections(maxConnections);
        DatabaseConnectionPool::install(limited);
    }

    // Prepares, binds and executes through the SqlQuery chain and returns whether execution
    // succeeded; NAME gets whatever QString is passed, a null one by default.
    static bool insert(QSqlDatabase db, int id, const QString &name = QString())
    {
        QSqlQuery query(db);
        return SqlQuery::prepare(query, "insert into T (ID, NAME) values (:ID, :NAME)")
            .bindValue(":ID", id)
            .bindValue(":NAME", name)
            .exec();
    }

    int rowCount() { return scalar("select count(*) from T").toInt(); }

    // Qt allows a connection to be used only from the thread that created it, so a connection is
    // counted as usable here only when it has a driver and that driver object lives in the calling
    // thread.
    static bool ownedByThisThread(const QSqlDatabase &db)
    {
        return db.driver() && db.driver()->thread() == QThread::currentThread();
    }
};

// The first handle ends with its scope before the second is taken, so the pool must give back the
// same named connection, and exactly one "establishing" message shows that no second one was
// opened.
TEST_P(Connections, HandlesOneAfterAnotherReuseOneConnection)
{
    QString first;
    {
        DatabaseConnection connection;
        first = connection.database(true).connectionName();
    }
    DatabaseConnection connection;
    EXPECT_EQ(connection.database(true).connectionName(), first);
    EXPECT_EQ(log.messages(Tessal::Log::Info).filter("establishing database connection #").size(), 1);
}

// The first connection stays held while the thread takes its own, so the pool has to open number
// 2; the count is still 2 after the thread ends.
TEST_P(Connections, HandlesHeldAtOnceOpenASecondConnection)
{
    DatabaseConnection mine;
    ASSERT_TRUE(mine.database(true).isValid());
    std::thread([] {
        DatabaseConnection other;
        EXPECT_TRUE(other.database(true).isValid());
    }).join();
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "establishing database connection #2..."));
    EXPECT_EQ(DatabaseConnectionPool::instance()->openConnectionCount(), 2);
}

// The write runs while the read-only transaction is still open on the row it read; on server
// dialects it must succeed.
TEST_P(Connections, AReadOnlyTransactionDoesNotHoldBackWriters)
{
    if (isSqlite())
        GTEST_SKIP_("SQLite writers wait for readers by design");
    {
        DatabaseConnection setup;
        // beginTransaction(false) opens a transaction that may write, as opposed to the read-only
        // one opened with true below.
        ASSERT_TRUE(insert(setup.beginTransaction(false), 1));
        ASSERT_TRUE(setup.commit());
    }
    DatabaseConnection reader;
    QSqlQuery read(reader.beginTransaction(true));
    ASSERT_TRUE(read.exec("select count(*) from T") && read.next());
    EXPECT_EQ(read.value(0).toInt(), 1);

    DatabaseConnection writer;
    QSqlDatabase db = writer.beginTransaction(false);
    QSqlQuery write(db);
    if (isMySql()) {
        // On MySQL a blocked update gives up after two seconds instead of hanging the test, so a
        // wrongly held lock shows up as a failed exec.
        ASSERT_TRUE(write.exec("set innodb_lock_wait_timeout = 2"));
    }
    EXPECT_TRUE(write.exec("update T set NAME = 'written' where ID = 1")) << qPrintable(write.lastError().text());
    EXPECT_TRUE(writer.commit());
}

TEST_P(Connections, UncommittedTransactionLeavesNoTrace)
{
    {
        // The handle ends without commit, so both inserted rows must be discarded, and no error
        // may be logged for that.
        DatabaseConnection connection;
        const QSqlDatabase db = connection.beginTransaction(false);
        ASSERT_TRUE(db.isValid());
        ASSERT_TRUE(insert(db, 1));
        ASSERT_TRUE(insert(db, 2));
    }
    EXPECT_EQ(rowCount(), 0);
    {
        DatabaseConnection connection;
        ASSERT_TRUE(insert(connection.beginTransaction(false), 3));
        EXPECT_TRUE(connection.commit());
        // The first commit closes the transaction, so a second commit on the same handle has
        // nothing to commit and returns false.
        EXPECT_FALSE(connection.commit()) << "no transaction is open any more";
    }
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join('\n').toStdString();
}

TEST_P(Connections, BatchInsertsOneRowPerListEntry)
{
    {
        DatabaseConnection connection;
        QSqlQuery query(connection.beginTransaction(false));
        // bindValues pairs list entries by position, so three entries give three rows and ID 2
        // gets "b".
        ASSERT_TRUE(SqlQuery::prepare(query, "insert into T (ID, NAME) values (:ID, :NAME)")
                        .bindValues(":ID", {1, 2, 3})
                        .bindValues(":NAME", {"a", "b", "c"})
                        .execBatch())
            << query.lastError().text().toStdString();
        ASSERT_TRUE(connection.commit());
    }
    EXPECT_EQ(rowCount(), 3);
    EXPECT_EQ(scalar("select NAME from T where ID = 2").toString(), "b");
}

TEST_P(Connections, CommitWithoutTransactionFails)
{
    DatabaseConnection connection;
    // database(false) opens no transaction, so commit has nothing to end and fails.
    ASSERT_TRUE(connection.database(false).isValid());
    EXPECT_FALSE(connection.commit());
}

// A transaction the driver did not see begin makes the isolation statement
// fail; the failure is logged and does not fail the transaction.
TEST_P(Connections, FailedSerializableModeIsLoggedWithItsOwnText)
{
    if (isSqlite())
        GTEST_SKIP_("SQLite sets no isolation level");
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    QSqlQuery query(db);
    // The transaction is begun by a raw statement, so the driver does not know it is open.
    ASSERT_TRUE(query.exec(isMySql() ? "start transaction" : "begin"));
    ASSERT_TRUE(query.exec("select count(*) from T"));
    // This recorder shadows the fixture's log and is created only after the raw statements, so the
    // check below sees what transaction() logs.
    TestSupport::LogRecorder log;
    // transaction() still returns true; the only trace of the rejected isolation statement must be
    // one error with its own prefix.
    ASSERT_TRUE(connection.transaction(false));
    const QStringList errors = log.messages(Tessal::Log::Error);
    ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    EXPECT_TRUE(errors.first().startsWith("failed to enable serializable transaction mode, error: "))
        << errors.first().toStdString();
}

TEST_P(Connections, WithoutPoolEveryStatementFailsWithDatabaseError)
{
    // With no pool, database() returns an invalid QSqlDatabase; the chain's exec fails on it, and
    // Errors::fromQuery reports the generic databaseError.
    DatabaseConnectionPool::uninstall();
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    EXPECT_FALSE(db.isValid());
    QSqlQuery query(db);
    EXPECT_FALSE(SqlQuery::prepare(query, "select 1").exec());
    EXPECT_EQ(Errors::fromQuery(query), Errors::databaseError());
}

TEST_P(Connections, RefusedPrepareTurnsBindsAndExecIntoNoOps)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    // Drivers that reject the statement at prepare mark the chain failed; later bindValue and exec
    // calls then do nothing, exec returns false and the query keeps the prepare error.
    SqlQuery chain = SqlQuery::prepare(query, "select NO_SUCH_COLUMN from T where ID = :ID");
    if (!chain.failed()) // Some drivers only find out on execution.
        GTEST_SKIP_("the driver prepares on the server only when executing");
    EXPECT_FALSE(chain.bindValue(":ID", 1).exec());
    EXPECT_TRUE(query.lastError().isValid());
    EXPECT_EQ(Errors::fromQuery(query), Errors::databaseError());
}

TEST_P(Connections, FullPoolWaitsForAConnectionThenFailsWithDatabaseError)
{
    // With one connection and a 200 ms acquire timeout, a second taker can only wait and then give
    // up.
    installWithLimit(1);
    DatabaseConnectionPool::setAcquireTimeout(std::chrono::milliseconds(200));
    auto holder = std::make_unique<DatabaseConnection>();
    ASSERT_TRUE(holder->database(true).isValid());

    // While the only connection is held, a taker gives up after the wait.
    std::async(std::launch::async, [] {
        DatabaseConnection starved;
        QSqlDatabase db = starved.database(true);
        EXPECT_FALSE(db.isValid());
        QSqlQuery query(db);
        EXPECT_FALSE(SqlQuery::prepare(query, "select count(*) from T").exec());
        EXPECT_EQ(Errors::fromQuery(query).toJson(), Errors::databaseError().toJson());
    }).get();
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "all 1 database connections are in use"));

    // A taker that is waiting gets the connection once it comes back.
    DatabaseConnectionPool::setAcquireTimeout(std::chrono::seconds(30));
    std::atomic<bool> waiting{false};
    // The flag is set before the handle is made; the main thread waits for it and then sleeps 50
    // ms so the waiter is most likely already blocked in the pool when the holder releases its
    // connection.
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        DatabaseConnection patient;
        return insert(patient.database(false), 7);
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.reset();
    EXPECT_TRUE(waiter.get());
    // The waiter got the released connection instead of a new one, so still only one is open.
    EXPECT_EQ(DatabaseConnectionPool::instance()->openConnectionCount(), 1);
    EXPECT_EQ(rowCount(), 1);
}

TEST_P(Connections, LikeConditionEscapesWildcardsOnEveryDialect)
{
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.beginTransaction(false);
        int id = 0;
        // Each stored name holds a LIKE wildcard, the backslash escape character, or a lookalike
        // that a loose match would also find.
        for (const char *name : {"50%", "500", "AB_12", "ABx12", "AB\\12", "a*b"})
            ASSERT_TRUE(insert(db, ++id, QLatin1String(name)));
        ASSERT_TRUE(connection.commit());
    }
    // With wildcards off the search must match only its literal text; with it on, "?" stands for
    // one character and "*" for any run, so "AB?12" finds three names and "5*" finds both names
    // starting with 5.
    const struct
    {
        const char *search;
        bool wildcards;
        QStringList found;
    } cases[] = {
        {"50%", false, {"50%"}},
        {"AB_12", false, {"AB_12"}},
        {"AB\\12", false, {"AB\\12"}},
        {"AB?12", true, {"AB\\12", "AB_12", "ABx12"}},
        {"a*b", false, {"a*b"}},
        {"5*", true, {"50%", "500"}},
    };
    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    for (const auto &c : cases) {
        QSqlQuery query(db);
        // The condition from sqlLikeCondition is bound here through the :NAME placeholder, and
        // sqlLikeEscape turns the search text into the pattern it expects.
        ASSERT_TRUE(SqlQuery::prepare(query, "select NAME from T where " + sqlLikeCondition("NAME") + " order by NAME")
                        .bindValue(":NAME", sqlLikeEscape(QLatin1String(c.search), c.wildcards))
                        .exec())
            << query.lastError().text().toStdString();
        QStringList found;
        while (query.next())
            found << query.value(0).toString();
        // Results are sorted in the program, because order by follows each dialect's collation.
        // The expected lists are in QString order, where backslash sorts before "_", which sorts
        // before "x".
        found.sort();
        EXPECT_EQ(found, c.found) << c.search;
    }
}

TEST_P(Connections, FourByteCharactersRoundTrip)
{
    // Holds characters of two and four UTF-8 bytes; written through one handle and read through a
    // fresh one, it must come back unchanged.
    const QString name = QString::fromUtf8("M\xC3\xBCller^\xF0\x9F\x98\x80\xF0\x9D\x84\x9E");
    {
        DatabaseConnection connection;
        ASSERT_TRUE(insert(connection.database(false), 1, name));
    }
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    ASSERT_TRUE(query.exec("select NAME from T") && query.next()) << query.lastError().text().toStdString();
    EXPECT_EQ(query.value(0).toString(), name);
}

TEST_P(Connections, TimesAreStoredAndReadAsUtc)
{
    // On PostgreSQL A is a zoned timestamp and B an unzoned one; other dialects use datetime for
    // both.
    const QString withZone = isPostgreSql() ? "timestamp with time zone" : "datetime";
    const QString withoutZone = isPostgreSql() ? "timestamp" : "datetime";
    ASSERT_TRUE(exec(QStringLiteral("create table TIMES (A %1, B %2)").arg(withZone, withoutZone)));
    // The same instant, once in UTC and once in local time.
    const QDateTime utc(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    {
        DatabaseConnection connection;
        QSqlQuery query(connection.database(false));
        ASSERT_TRUE(SqlQuery::prepare(query, "insert into TIMES (A, B) values (:A, :B)")
                        .bindValue(":A", utc)
                        .bindValue(":B", utc.toLocalTime())
                        .exec())
            << query.lastError().text().toStdString();
    }
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    ASSERT_TRUE(query.exec("select A, B from TIMES") && query.next());
    for (int column : {0, 1}) {
        // sqlUtcDateTime must give the original instant with a UTC time spec for both columns, and
        // an invalid QDateTime for a null QVariant.
        const QDateTime read = sqlUtcDateTime(query.value(column));
        EXPECT_EQ(read, utc) << column << ": " << read.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(read.timeSpec(), Qt::UTC);
    }
    EXPECT_FALSE(sqlUtcDateTime(QVariant()).isValid());
}

TEST_P(Connections, SqliteWriterWaitsUntilTheOtherWriterEnds)
{
    if (!isSqlite())
        GTEST_SKIP_("the write lock serialises SQLite writers only");
    // The first handle commits but stays alive. The second writer must stay blocked for the 100 ms
    // sleep and may proceed only after the first handle is destroyed, so the write lock lasts as
    // long as the handle, not the transaction.
    auto first = std::make_unique<DatabaseConnection>();
    ASSERT_TRUE(insert(first->beginTransaction(false), 1));
    ASSERT_TRUE(first->commit());

    std::atomic<bool> written{false};
    std::thread second([&] {
        DatabaseConnection connection;
        written = insert(connection.database(false), 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written) << "a commit alone must not let the second writer in";
    first.reset();
    second.join();
    EXPECT_TRUE(written);
}

TEST_P(Connections, SerializationFailureIsReportedAsSuch)
{
    if (!isPostgreSql())
        GTEST_SKIP_("only PostgreSQL reports serialization failures (40001)");
    // Two handles held at once get two connections. Both read T in write transactions before A
    // inserts and commits, so B's insert conflicts with what it already read.
    DatabaseConnection a;
    DatabaseConnection b;
    QSqlDatabase dbA = a.beginTransaction(false);
    QSqlDatabase dbB = b.beginTransaction(false);
    ASSERT_TRUE(dbA.isValid() && dbB.isValid());
    ASSERT_NE(dbA.connectionName(), dbB.connectionName());
    QSqlQuery readA(dbA), readB(dbB);
    ASSERT_TRUE(readA.exec("select count(*) from T"));
    ASSERT_TRUE(readB.exec("select count(*) from T"));
    ASSERT_TRUE(insert(dbA, 1));
    ASSERT_TRUE(a.commit());
    // The conflict shows at B's write or at its commit.
    QSqlQuery write(dbB);
    bool done = SqlQuery::prepare(write, "insert into T (ID) values (2)").exec();
    // Depending on the server, the conflict shows at B's insert or at its commit; whichever fails
    // leaves SQLSTATE 40001 on the query, and Errors::fromQuery maps it to
    // transactionSerializationError.
    if (done)
        done = write.exec("commit");
    EXPECT_FALSE(done);
    EXPECT_EQ(write.lastError().nativeErrorCode(), "40001");
    EXPECT_EQ(Errors::fromQuery(write), Errors::transactionSerializationError());
}

// Codes that say the transaction may succeed when run again, each only in
// its own dialect.
TEST_P(Connections, SerializationFailuresAreKnownByTheirDialectsCodes)
{
    struct Case
    {
        const char *code;
        bool postgreSql;
        bool mySql;
    };
    const Case cases[] = {
        {"40001", true, false}, // serialization failure
        {"1213", false, true},  // deadlock
        {"1205", false, true},  // lock wait timeout
        {"23505", false, false},
        {"1062", false, false},
    };
    for (const Case &c : cases) {
        // Only the native code is filled in, so isSerializationFailure can decide by the code
        // alone.
        const QSqlError error(QString(), QString(), QSqlError::StatementError, QString::fromLatin1(c.code));
        // On PostgreSQL only the postgreSql column counts; on MySQL only the mySql column; on
        // SQLite every case is false. For example, "1213" expects true on MySQL, and "40001"
        // expects false there.
        const bool expected = isPostgreSql() ? c.postgreSql : isMySql() && c.mySql;
        EXPECT_EQ(Errors::isSerializationFailure(error), expected) << c.code;
    }
}

TEST_P(Connections, ThreadThatEndsGivesItsKeptConnectionBack)
{
    // With a bound of one, the thread's connection has to come back after the thread ends, or the
    // main thread would get none.
    installWithLimit(1);
    QString used;
    std::thread([&] {
        DatabaseConnection connection;
        used = connection.database(true).connectionName();
    }).join();
    ASSERT_FALSE(used.isEmpty());

    DatabaseConnection connection;
    const QSqlDatabase db = connection.database(false);
    ASSERT_TRUE(db.isValid()) << "the ended thread must not keep the only connection";
    // It is the same named connection, with its driver now in the main thread, and no second
    // "establishing" message is logged.
    EXPECT_EQ(db.connectionName(), used);
    EXPECT_TRUE(ownedByThisThread(db));
    EXPECT_TRUE(insert(db, 1));
    EXPECT_EQ(DatabaseConnectionPool::instance()->openConnectionCount(), 1);
    EXPECT_EQ(log.messages(Tessal::Log::Info).filter("establishing database connection #").size(), 1);
}

// The idle thread releases its handle but stays alive, blocked on finish, while the main thread
// with a bound of one must still get and own the connection. The idle thread then takes it back
// and inserts row 2.
TEST_P(Connections, ConnectionKeptByAnIdleThreadServesAnotherThread)
{
    installWithLimit(1);
    std::promise<void> taken;
    std::promise<void> finish;
    std::thread idle([&] {
        {
            DatabaseConnection connection;
            connection.database(true);
        }
        taken.set_value();
        finish.get_future().wait();
        // The thread may use the pool again once the other one is done.
        DatabaseConnection connection;
        EXPECT_TRUE(insert(connection.database(false), 2));
    });
    taken.get_future().wait();
    {
        DatabaseConnection connection;
        const QSqlDatabase db = connection.database(false);
        ASSERT_TRUE(db.isValid()) << "an idle thread's connection must not starve another thread";
        EXPECT_TRUE(ownedByThisThread(db));
        EXPECT_TRUE(insert(db, 1));
        EXPECT_EQ(DatabaseConnectionPool::instance()->openConnectionCount(), 1);
    }
    finish.set_value();
    idle.join();
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(DatabaseConnectionPool::instance()->openConnectionCount(), 1);
}

// Four threads share two connections for 25 rounds each. Every round with i divisible by 5 (0, 5,
// 10, 15, 20) writes ID t*100+i, so each thread adds five rows and the total is 20. The other
// rounds read in read-only mode, and rounds divisible by 7 yield to mix the order.
TEST_P(Connections, ThreadsUseOnlyConnectionsTheirThreadOwnsWithinTheBound)
{
    const int limit = 2;
    installWithLimit(limit);
    std::atomic<int> missing{0};
    std::atomic<int> foreign{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                DatabaseConnection connection;
                // Every fifth round asks for a non-read-only connection, so it can insert; the
                // others ask for a read-only one and only select.
                const QSqlDatabase db = connection.database(i % 5 != 0);
                if (!db.isValid()) {
                    ++missing;
                    continue;
                }
                if (!ownedByThisThread(db))
                    ++foreign;
                QSqlQuery query(db);
                if (i % 5 == 0 ? !insert(db, t * 100 + i) : !query.exec("select count(*) from T"))
                    ++failed;
                if (i % 7 == 0)
                    std::this_thread::yield();
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(rowCount(), 4 * 5);
    EXPECT_LE(DatabaseConnectionPool::instance()->openConnectionCount(), limit);

    // Every thread has ended, so every connection is idle again.
    std::vector<std::unique_ptr<DatabaseConnection>> held;
    for (int i = 0; i < limit; ++i) {
        held.push_back(std::make_unique<DatabaseConnection>());
        EXPECT_TRUE(ownedByThisThread(held.back()->database(true)));
    }
}

TEST_P(Connections, HandleEndedOnAnotherThreadLeavesNoForeignConnectionBehind)
{
    installWithLimit(1);
    std::unique_ptr<DatabaseConnection> handle;
    QString used;
    std::thread([&] {
        // The handle is made in a thread that ends before the handle is destroyed on the main
        // thread.
        handle = std::make_unique<DatabaseConnection>();
        used = handle->database(true).connectionName();
    }).join();
    ASSERT_FALSE(used.isEmpty());
    handle.reset();

    // The handle's connection belonged to a thread that no longer exists; the main thread must
    // still get the only connection and own it.
    DatabaseConnection connection;
    const QSqlDatabase db = connection.database(false);
    ASSERT_TRUE(db.isValid());
    EXPECT_TRUE(ownedByThisThread(db));
    EXPECT_TRUE(insert(db, 1));
    EXPECT_EQ(DatabaseConnectionPool::instance()->openConnectionCount(), 1);
}

INSTANTIATE_FOR_EVERY_DIALECT(Connections);

} // namespace
