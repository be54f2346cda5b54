/*
 * Runs WriteTransaction against each SQL dialect that DialectTest provides, with real tables,
 * threads and killed connections. run repeats the work only on serialization conflicts, up to
 * maxAttempts. runUntilStored keeps repeating through conflicts, lost connections and refused
 * writes until a commit, a value refusal or its stop callback ends it. While writes are refused it
 * raises writesRefused, and writers that share a lock name are made to wait for each other. The
 * last test checks how Errors::writeFailure sorts each dialect's error codes into those outcomes.
 */
#include "Database/WriteTransaction.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"

#include "DialectFixture.h"

#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <future>
#include <thread>

using namespace Nimbra;

namespace {

class WriteTransactions : public DialectTest
{
protected:
    // The base setup may skip a dialect that is not configured, so nothing is created then. Tables
    // T and W are made for each test, and the pool is installed from the same settings so each
    // DatabaseConnection opens the fixture's database.
    void SetUp() override
    {
        DialectTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString options = isMySql() ? QStringLiteral(" default charset=utf8mb4") : QString();
        ASSERT_TRUE(exec(QStringLiteral("create table T (ID int not null)%1").arg(options)));
        ASSERT_TRUE(exec(QStringLiteral("create table W (ID int not null)%1").arg(options)));
        DatabaseConnectionPool::install(settings());
    }

    // Reports only whether the statement ran; each caller decides which Result that becomes.
    static bool insert(QSqlDatabase db, const QString &table, int id)
    {
        QSqlQuery query(db);
        return SqlQuery::prepare(query, QStringLiteral("insert into %1 (ID) values (:ID)").arg(table))
            .bindValue(":ID", id)
            .exec();
    }

    // One value inserted as a store inserts it: a failed statement is the
    // work's database error.
    static Result insertValue(QSqlDatabase db, const char *statement, const char *name, const QVariant &value)
    {
        // A failed exec becomes the generic database error. The failure class runUntilStored acts
        // on is therefore left to what it reads from the connection, not from this Result.
        QSqlQuery query(db);
        return SqlQuery::prepare(query, QLatin1String(statement)).bindValue(QLatin1String(name), value).exec()
            ? Result::created()
            : Result::internalError(Errors::databaseError());
    }

    // Counts through the fixture's own connection, outside any transaction, so it sees only
    // committed rows.
    int rows(const char *table) { return scalar(QStringLiteral("select count(*) from %1").arg(table)).toInt(); }
};

// Each attempt inserts a row and then returns the case's answer. Only Created commits, so every
// other answer and every retried attempt must leave T empty.
TEST_P(WriteTransactions, AttemptsFollowWhatTheWorkAnswers)
{
    struct Case
    {
        const char *name;
        Result answer;
        int attempts;
        int rows;
    };
    const Case cases[] = {
        {"success commits", Result::created(), 1, 1},
        {"plain error is not retried", Result::internalError(Errors::databaseError()), 1, 0},
        {"stop is not retried", Result::failure(), 1, 0},
        {"conflict every time gives up", Result::internalError(Errors::transactionSerializationError()),
         WriteTransaction::maxAttempts, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(exec("delete from T"));
        int attempts = 0;
        DatabaseConnection connection;
        // The work gets the transaction's database handle. attempts counts calls so the test can
        // tell whether run repeated the work.
        const Result result = WriteTransaction::run(connection, [&](QSqlDatabase &db) {
            ++attempts;
            EXPECT_TRUE(insert(db, "T", attempts));
            return c.answer;
        });
        EXPECT_EQ(result.kind, c.answer.kind);
        EXPECT_EQ(result.body, c.answer.body);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(rows("T"), c.rows) << "a failed attempt leaves nothing behind";
        // However run ends, the connection must no longer be inside a transaction, or the pool
        // would get back an open one.
        EXPECT_FALSE(connection.inTransaction());
    }
    // Only the last case reaches the give-up, so the whole loop produces exactly one error line,
    // which names maxAttempts.
    EXPECT_EQ(log.messages(Tessal::Log::Error),
              QStringList{QStringLiteral("transaction given up after %1 serialization failures")
                              .arg(WriteTransaction::maxAttempts)});
}

// Two real transactions read and write the same table; the database gives
// up the first (PostgreSQL's serialization failure, or InnoDB's deadlock
// victim, the one with less written), which runs again and commits.
TEST_P(WriteTransactions, ConflictingTransactionRunsAgainAndCommits)
{
    // SQLite writers take turns and never conflict, so there is nothing to test there.
    if (isSqlite())
        GTEST_SKIP_("SQLite writers take turns and never conflict");
    int attempts = 0;
    bool otherCommitted = false;
    std::promise<void> otherHasRead;
    std::promise<void> otherFinished;
    std::thread other;
    DatabaseConnection connection;
    // The first attempt starts a second, real transaction on another thread. That transaction
    // reads T after this one has read it and then writes to T, so one of the two must be given up.
    const Result result = WriteTransaction::run(connection, [&](QSqlDatabase &db) {
        ++attempts;
        QSqlQuery read(db);
        if (!read.exec("select count(*) from T"))
            return Result::internalError(Errors::fromQuery(read));
        if (attempts == 1) {
            // The other transaction first writes 50 rows to W so that it has more written than
            // this one. InnoDB then picks this one as its victim, as the note above the test says.
            other = std::thread([&] {
                DatabaseConnection second;
                QSqlDatabase otherDb = second.beginTransaction(false);
                for (int i = 0; i < 50; ++i)
                    insert(otherDb, "W", i);
                QSqlQuery otherRead(otherDb);
                otherRead.exec("select count(*) from T");
                // The other transaction's result set is released before it signals, so its read is
                // complete once this thread wakes.
                otherRead.finish();
                otherHasRead.set_value();
                otherCommitted = insert(otherDb, "T", 100) && second.commit();
                otherFinished.set_value();
            });
            // PostgreSQL lets the other commit first; InnoDB makes it wait
            // for this one's read lock.
            otherHasRead.get_future().wait();
            // The wait is bounded because on InnoDB the other commit cannot finish until this
            // transaction ends. Waiting without a limit would hang the test.
            otherFinished.get_future().wait_for(std::chrono::milliseconds(500));
        }
        // A plain error: the statement itself tells the transaction it met another.
        return insert(db, "T", attempts) ? Result::created() : Result::internalError(Errors::databaseError());
    });
    // The thread is joined only after run returns, since its commit may depend on this transaction
    // ending first.
    other.join();
    EXPECT_EQ(result.kind, Result::Created) << result.body.toStdString();
    // InnoDB may pick the same victim once more while the other is finishing.
    EXPECT_GE(attempts, 2);
    EXPECT_LT(attempts, WriteTransaction::maxAttempts);
    EXPECT_TRUE(otherCommitted);
    // Only the last attempt's row survives, next to the other's row 100. With two attempts, for
    // example, T holds IDs 2 and 100.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from T where ID in (%1, 100)").arg(attempts)).toInt(), 2);
    EXPECT_EQ(rows("T"), 2);
    // The retry is logged at Info level with its attempt number. A conflict that is later resolved
    // must never reach the Error log.
    EXPECT_TRUE(log.messages(Tessal::Log::Info).join('\n').contains(
        QStringLiteral("transaction met a concurrent one, attempt 2 of %1").arg(WriteTransaction::maxAttempts)));
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join('\n').toStdString();
}

// Writes that follow an acknowledgement: conflicts never give them up, a
// failure of the work's own ends them at once, and a stop ends the wait with
// nothing kept.
TEST_P(WriteTransactions, UntilStoredOutlastsConflictsAndEndsOnlyOnItsOwnFailureOrAStop)
{
    struct Case
    {
        const char *name;
        int conflicts;
        Result answer;
        bool stopAfterThreeAttempts;
        int attempts;
        Result::Kind kind;
        int rows;
    };
    const Case cases[] = {
        {"twenty conflicts, then it commits", 20, Result::created(), false, 21, Result::Created, 1},
        {"a plain error ends it at once", 0, Result::internalError(Errors::databaseError()), false, 1,
         Result::InternalError, 0},
        {"a stop ends the wait", 1000, Result::created(), true, 3, Result::Failure, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(exec("delete from T"));
        int attempts = 0;
        int conflictsLeft = c.conflicts;
        // The injected check answers true while conflictsLeft is still positive, decrementing it
        // each time, so the first 20 attempts count as conflicts. The 21st commits.
        WriteTransaction::setFailureInjection([&conflictsLeft] { return conflictsLeft-- > 0; });
        DatabaseConnection connection;
        const Result result = WriteTransaction::runUntilStored(
            connection,
            [&](QSqlDatabase &db) {
                ++attempts;
                EXPECT_TRUE(insert(db, "T", attempts));
                return c.answer;
            },
            [&] { return c.stopAfterThreeAttempts && attempts >= 3; });
        // Failure injection is shared state, so it is cleared after each case before the next case
        // or test runs.
        WriteTransaction::setFailureInjection({});
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(rows("T"), c.rows);
        if (c.rows == 1) {
            // Each row's ID is its attempt number, so a single row whose ID equals the attempt
            // count shows that every earlier attempt was rolled back.
            EXPECT_EQ(scalar("select ID from T").toInt(), c.attempts) << "only the last attempt's row stays";
        }
        EXPECT_FALSE(connection.inTransaction());
    }
    // Unlike run, runUntilStored logs no error for the conflicts it outlasts.
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join('\n').toStdString();
}

// A connection lost once is opened anew and the work stored. A statement
// that loses the connection the same way on every attempt, while the
// database takes each new connection, is refused for good at the third:
// PostgreSQL's backend ended each time, a value over MariaDB's packet limit.
TEST_P(WriteTransactions, UntilStoredTellsALostConnectionFromARefusal)
{
    if (isSqlite())
        GTEST_SKIP() << "SQLite has no connection to lose";
    const QString options = isMySql() ? QStringLiteral(" default charset=utf8mb4") : QString();
    // On MySQL the column is longtext, so a 17 MiB value fits the column and only the packet limit
    // refuses it.
    ASSERT_TRUE(exec(QStringLiteral("create table B (V %1)%2").arg(isMySql() ? "longtext" : "text", options)));
    struct Case
    {
        const char *name;
        int losses;
        int valueBytes;
        int attempts;
        Result::Kind kind;
        int rows;
    };
    // The second case depends on the dialect. PostgreSQL has its backend killed on every attempt,
    // while MySQL kills nothing and sends 17 << 20 bytes (17 MiB) of 'x'.
    const Case cases[] = {
        {"lost once, stored at the second attempt", 1, 1, 2, Result::Created, 1},
        isPostgreSql() ? Case{"ended every time", 1000, 1, 3, Result::InternalError, 0}
                       : Case{"over the packet limit", 0, 17 << 20, 3, Result::InternalError, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(exec("delete from B"));
        int attempts = 0;
        DatabaseConnection connection;
        const Result result = WriteTransaction::runUntilStored(
            connection,
            [&](QSqlDatabase &db) {
                // On the first losses attempts the work looks up its own server-side connection id
                // and ends it through the fixture's separate connection. The insert that follows
                // then fails as a lost connection.
                if (++attempts <= c.losses) {
                    QSqlQuery own(db);
                    EXPECT_TRUE(own.exec(isPostgreSql() ? "select pg_backend_pid()" : "select CONNECTION_ID()"));
                    EXPECT_TRUE(own.next());
                    const QString id = own.value(0).toString();
                    EXPECT_TRUE(exec(isPostgreSql() ? QStringLiteral("select pg_terminate_backend(%1)").arg(id)
                                                    : QStringLiteral("kill %1").arg(id)));
                }
                return insertValue(db, "insert into B (V) values (:V)", ":V", QString(c.valueBytes, QLatin1Char('x')));
            },
            [&] { return attempts >= 6; });
        EXPECT_EQ(result.kind, c.kind) << result.body.toStdString();
        EXPECT_EQ(attempts, c.attempts) << log.messages().join('\n').toStdString();
        EXPECT_EQ(scalar("select count(*) from B").toInt(), c.rows);
        // A refusal is logged as an error exactly once, and a recovered loss not at all.
        EXPECT_EQ(log.messages(Tessal::Log::Error).filter("refuses the transaction for good").size(),
                  c.kind == Result::Created ? 0 : 1);
        EXPECT_FALSE(connection.inTransaction());
        // Even after a refusal the connection handed back is one that answers, not the dead one.
        EXPECT_TRUE(connection.isAlive()) << "the pool gets back a connection that works";
    }
}

// A write the database cannot take now is waited for and stored once it can;
// one whose values it refuses ends at once. Each failure is the database's
// own answer to the statement: a read-only transaction, a full disk or a code
// no list knows (raised where the statement runs on MariaDB), a value longer
// than its column, a unique key already taken.
TEST_P(WriteTransactions, UntilStoredWaitsForWritesAndEndsOnARefusedValue)
{
    const QString options = isMySql() ? QStringLiteral(" default charset=utf8mb4") : QString();
    // varchar(8) with a unique key lets a nine-character value and the already stored 'taken' each
    // be refused for their values.
    ASSERT_TRUE(exec(QStringLiteral("create table N (NAME varchar(8) not null, unique (NAME))%1").arg(options)));
    ASSERT_TRUE(exec("insert into N (NAME) values ('taken')"));
    if (isMySql()) {
        // REFUSE raises an error carrying the given MySQL error number, so the driver reports that
        // number as the statement's code.
        ASSERT_TRUE(exec("create procedure REFUSE(code int) begin signal sqlstate 'HY000' set mysql_errno = code; end"));
    }
    struct Case
    {
        const char *name;
        // Run before the insert on the first two attempts.
        QString refusal;
        const char *value;
        Result::Kind kind;
        int attempts;
        const char *warning;
    };
    std::vector<Case> cases;
    if (isPostgreSql()) {
        cases = {
            {"read-only transaction", "set transaction read only", "a", Result::Created, 3, "[25006]"},
            {"disk full", "do $$ begin raise exception 'could not extend file' using errcode = 'disk_full'; end $$",
             "b", Result::Created, 3, "[53100]"},
            {"code no list knows", "do $$ begin raise exception 'strange' using errcode = 'P0001'; end $$", "c",
             Result::Created, 3, "code P0001, which no list knows"},
        };
    } else if (isMySql()) {
        cases = {
            {"read-only server", "call REFUSE(1290)", "a", Result::Created, 3, "[1290]"},
            {"disk full", "call REFUSE(1021)", "b", Result::Created, 3, "[1021]"},
            {"code no list knows", "call REFUSE(1644)", "c", Result::Created, 3, "code 1644, which no list knows"},
        };
    } else {
        // query_only makes SQLite refuse writes with code 8, which the classification table below
        // counts as refused writes.
        cases = {{"read-only connection", "pragma query_only = 1", "a", Result::Created, 3, "[8]"}};
    }
    cases.push_back({"unique key taken", QString(), "taken", Result::InternalError, 1, nullptr});
    // SQLite does not enforce a varchar length, so the too-long case runs only on the other
    // dialects.
    if (!isSqlite())
        cases.push_back({"value longer than its column", QString(), "123456789", Result::InternalError, 1, nullptr});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ASSERT_TRUE(exec("delete from N where NAME <> 'taken'"));
        int attempts = 0;
        bool refusedMeanwhile = false;
        DatabaseConnection connection;
        const Result result = WriteTransaction::runUntilStored(
            connection,
            [&](QSqlDatabase &db) {
                if (isSqlite()) {
                    QSqlQuery writable(db);
                    EXPECT_TRUE(writable.exec("pragma query_only = 0"));
                }
                // writesRefused is sampled at the start of each attempt. It can only be true from
                // the second attempt on, after the first attempt's refusal.
                refusedMeanwhile = refusedMeanwhile || WriteTransaction::writesRefused();
                // The refusal runs on the first two attempts only, so the third insert commits and
                // each refused-write case expects 3 attempts.
                if (++attempts <= 2 && !c.refusal.isEmpty()) {
                    // Not a prepared statement: PostgreSQL prepares none of these.
                    QSqlQuery refusal(db);
                    if (!refusal.exec(c.refusal)) {
                        // noteFailure hands the refusing statement's error to WriteTransaction so
                        // it can sort it. The plain Result alone carries no code.
                        WriteTransaction::noteFailure(refusal);
                        return Result::internalError(Errors::databaseError());
                    }
                }
                return insertValue(db, "insert into N (NAME) values (:NAME)", ":NAME", QString::fromLatin1(c.value));
            },
            [&] { return attempts >= 6; });
        EXPECT_EQ(result.kind, c.kind) << result.body.toStdString();
        EXPECT_EQ(attempts, c.attempts) << log.messages().join('\n').toStdString();
        // For 'taken' the row inserted before the loop keeps the count at 1 even though the store
        // failed.
        EXPECT_EQ(scalar(QStringLiteral("select count(*) from N where NAME = '%1'").arg(c.value)).toInt(),
                  c.kind == Result::Created || QLatin1String(c.value) == QLatin1String("taken") ? 1 : 0);
        EXPECT_EQ(refusedMeanwhile, c.warning != nullptr) << "new acknowledgements wait while writes are refused";
        // Once runUntilStored has returned, the refused state has to be lifted, whichever way it
        // ended.
        EXPECT_FALSE(WriteTransaction::writesRefused()) << "a commit or the store's end lets them in again";
        const QStringList warnings = log.messages(Tessal::Log::Warning);
        if (c.warning) {
            // Two attempts were refused but only one warning is expected, written on the first.
            ASSERT_EQ(warnings.size(), 1) << "one on the first attempt: " << warnings.join('\n').toStdString();
            EXPECT_TRUE(warnings.first().contains(QLatin1String(c.warning))) << warnings.first().toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        }
        EXPECT_FALSE(connection.inTransaction());
    }
}

// Writers that name the same lock take turns: the second begins only after
// the first committed, and so sees its row.
TEST_P(WriteTransactions, WritersOfOneNameTakeTurns)
{
    std::promise<void> firstHolds;
    std::promise<void> secondWaits;
    // The first writer takes lock "study:1:1.2.3" and signals from inside its work. It then waits
    // up to 500 ms for a signal that comes only after the second writer has finished, so that wait
    // times out and the first commits.
    std::thread first([&] {
        DatabaseConnection connection;
        const Result result = WriteTransaction::runUntilStored(
            connection,
            [&](QSqlDatabase &db) {
                firstHolds.set_value();
                secondWaits.get_future().wait_for(std::chrono::milliseconds(500));
                return insert(db, "T", 1) ? Result::created() : Result::internalError(Errors::databaseError());
            },
            [] { return false; }, {QStringLiteral("study:1:1.2.3")});
        EXPECT_EQ(result.kind, Result::Created);
    });
    firstHolds.get_future().wait();
    int seen = -1;
    DatabaseConnection connection;
    const Result result = WriteTransaction::runUntilStored(
        connection,
        [&](QSqlDatabase &db) {
            QSqlQuery query(db);
            if (!query.exec("select count(*) from T") || !query.next())
                return Result::internalError(Errors::fromQuery(query));
            seen = query.value(0).toInt();
            return insert(db, "T", 2) ? Result::created() : Result::internalError(Errors::databaseError());
        },
        [] { return false; }, {QStringLiteral("study:1:1.2.3"), QStringLiteral("study:1:1.2.4")});
    secondWaits.set_value();
    first.join();
    EXPECT_EQ(result.kind, Result::Created);
    // A count of 1 is only possible if the second writer began after the first writer's row was
    // committed.
    EXPECT_EQ(seen, 1) << "the second writer ran after the first had committed";
    EXPECT_EQ(rows("T"), 2);
}

// Each dialect's codes, as its driver reports them, sorted into what a write
// that follows an acknowledgement does with them.
TEST(WriteFailures, EachDialectsCodesAreSortedByWhatTheyMeanForAWrite)
{
    using Kind = Errors::WriteFailure;
    struct Case
    {
        DatabaseType type;
        const char *code;
        Kind kind;
    };
    // Each case pairs a driver-reported code with its expected class. An empty code means a lost
    // connection on PostgreSQL but Unknown on MySQL and SQLite.
    const Case cases[] = {
        // PostgreSQL's SQLSTATE.
        {DatabaseType::PostgreSql, "40001", Kind::Conflict},
        {DatabaseType::PostgreSql, "40P01", Kind::Conflict},
        {DatabaseType::PostgreSql, "", Kind::ConnectionLost},
        {DatabaseType::PostgreSql, "08006", Kind::ConnectionLost},
        {DatabaseType::PostgreSql, "57P01", Kind::ConnectionLost},
        {DatabaseType::PostgreSql, "25006", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "53100", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "53200", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "53300", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "53400", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "57014", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "55P03", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "58030", Kind::WritesRefused},
        {DatabaseType::PostgreSql, "22001", Kind::ValueRefused},
        {DatabaseType::PostgreSql, "22021", Kind::ValueRefused},
        {DatabaseType::PostgreSql, "23505", Kind::ValueRefused},
        {DatabaseType::PostgreSql, "23503", Kind::ValueRefused},
        {DatabaseType::PostgreSql, "42P01", Kind::Unknown},
        {DatabaseType::PostgreSql, "P0001", Kind::Unknown},
        // MySQL's error numbers.
        {DatabaseType::MySql, "1213", Kind::Conflict},
        {DatabaseType::MySql, "1205", Kind::Conflict},
        {DatabaseType::MySql, "2006", Kind::ConnectionLost},
        {DatabaseType::MySql, "2013", Kind::ConnectionLost},
        {DatabaseType::MySql, "1927", Kind::ConnectionLost},
        {DatabaseType::MySql, "1290", Kind::WritesRefused},
        {DatabaseType::MySql, "1836", Kind::WritesRefused},
        {DatabaseType::MySql, "1792", Kind::WritesRefused},
        {DatabaseType::MySql, "1021", Kind::WritesRefused},
        {DatabaseType::MySql, "1114", Kind::WritesRefused},
        {DatabaseType::MySql, "1041", Kind::WritesRefused},
        {DatabaseType::MySql, "1040", Kind::WritesRefused},
        {DatabaseType::MySql, "1203", Kind::WritesRefused},
        {DatabaseType::MySql, "1062", Kind::ValueRefused},
        {DatabaseType::MySql, "1153", Kind::ValueRefused},
        {DatabaseType::MySql, "1264", Kind::ValueRefused},
        {DatabaseType::MySql, "1366", Kind::ValueRefused},
        {DatabaseType::MySql, "1406", Kind::ValueRefused},
        {DatabaseType::MySql, "1452", Kind::ValueRefused},
        {DatabaseType::MySql, "1146", Kind::Unknown},
        {DatabaseType::MySql, "", Kind::Unknown},
        // SQLite's result codes, primary or extended.
        {DatabaseType::Sqlite, "5", Kind::WritesRefused},
        {DatabaseType::Sqlite, "6", Kind::WritesRefused},
        {DatabaseType::Sqlite, "8", Kind::WritesRefused},
        {DatabaseType::Sqlite, "10", Kind::WritesRefused},
        {DatabaseType::Sqlite, "13", Kind::WritesRefused},
        {DatabaseType::Sqlite, "14", Kind::WritesRefused},
        {DatabaseType::Sqlite, "19", Kind::ValueRefused},
        {DatabaseType::Sqlite, "2067", Kind::ValueRefused},
        {DatabaseType::Sqlite, "1", Kind::Unknown},
        {DatabaseType::Sqlite, "", Kind::Unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " of dialect " + std::to_string(int(c.type)));
        // The error is built by hand with the code as its native code, so only the code and the
        // dialect decide the class.
        const QSqlError error(QStringLiteral("driver text"), QStringLiteral("database text"), QSqlError::StatementError,
                              QLatin1String(c.code));
        EXPECT_EQ(Errors::writeFailure(c.type, error), c.kind);
    }
}

} // namespace

// Every TEST_P above runs once for each dialect the fixture knows.
INSTANTIATE_FOR_EVERY_DIALECT(WriteTransactions);
