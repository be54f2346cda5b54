#include "Control/PacsServerTable.h"
#include "Control/StatementFailure.h"
#include "Control/UserSessionTable.h"
#include "Control/UserTable.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"

#include "ControlFixture.h"

#include <QSqlQuery>

#include <functional>

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

// The database ends the pool's connections while they wait in it, as a
// restart, an administrator or an idle cut does.
class LostConnections : public ControlTableTest
{
protected:
    // Leaves the pool with two connections that answered and then were
    // ended by the database: one kept by this thread, one idle.
    void loseThePoolsConnections()
    {
        {
            DatabaseConnection kept;
            DatabaseConnection idle;
            for (DatabaseConnection *connection : {&kept, &idle}) {
                QSqlQuery query(connection->database(true));
                ASSERT_TRUE(SqlQuery::prepare(query, QStringLiteral("select 1")).exec());
            }
        }
        ASSERT_EQ(endOtherConnections(), 2);
    }
};

TEST_P(LostConnections, StatementsOutsideATransactionRunAtOnceOnTheReopenedConnection)
{
    struct Case
    {
        const char *name;
        std::function<bool()> run;
    };
    const Case cases[] = {
        {"user by login",
         [] {
             UserInfo user;
             return !Database::findUserByLogin(QStringLiteral("user"), user).isError() && user.id == 1;
         }},
        {"user by id",
         [] {
             UserInfo user;
             return !Database::findUserById(1, user).isError() && user.login == QLatin1String("user");
         }},
        {"common servers by title",
         [] {
             QList<PacsServer> servers;
             return !Database::findPacsServerByAeTitle(QStringLiteral("PEER"), servers).isError()
                 && servers.isEmpty();
         }},
        {"session written", [] { return Database::addUserSession(1, 4242); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(loseThePoolsConnections());
        EXPECT_TRUE(c.run());
    }
    EXPECT_EQ(column(QStringLiteral("select SESSION_ID from USER_SESSION")), QStringList{"4242"});
    EXPECT_TRUE(logged(QStringLiteral("database connection lost, opening it anew")));
}

// What the connection carries beyond a statement (a transaction's snapshot
// and writes, session locks) is not there on a reopened one: the statement
// fails instead of running there.
TEST_P(LostConnections, StatementsThatNeedTheLostSessionFail)
{
    struct Case
    {
        const char *name;
        std::function<bool(DatabaseConnection &)> begin;
    };
    const Case cases[] = {
        {"read-only transaction", [](DatabaseConnection &c) { return c.beginTransaction(true).isValid(); }},
        {"write transaction", [](DatabaseConnection &c) { return c.beginTransaction(false).isValid(); }},
        {"named locks", [](DatabaseConnection &c) { return c.lockNames({QStringLiteral("study")}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        {
            DatabaseConnection connection;
            ASSERT_TRUE(c.begin(connection));
            QSqlQuery query(connection.database(true));
            ASSERT_TRUE(SqlQuery::prepare(query, QStringLiteral("select count(*) from USERS")).exec());
            ASSERT_GE(endOtherConnections(), 1);

            EXPECT_FALSE(SqlQuery::prepare(query, QStringLiteral("select count(*) from USERS")).exec());
            EXPECT_FALSE(connection.isAlive());
            EXPECT_FALSE(logged(QStringLiteral("opening it anew")));
        }
        // The next handle finds the connection closed or dead and reopens it.
        UserInfo user;
        EXPECT_FALSE(Database::findUserByLogin(QStringLiteral("user"), user).isError());
    }
}

// A bounded write transaction whose connection is lost midway kept nothing:
// it runs once more on the connection opened anew instead of failing.
TEST_P(LostConnections, BoundedWriteLosingItsConnectionMidwayRunsOnceMore)
{
    int attempts = 0;
    DatabaseConnection connection;
    const Result result = WriteTransaction::run(connection, [&](QSqlDatabase &db) {
        ++attempts;
        QSqlQuery query(db);
        if (!SqlQuery::prepare(query, QStringLiteral("insert into USER_SESSION(USER_ID, SESSION_ID) values (1, 77)"))
                 .exec())
            return statementFailure(QStringLiteral("session not written: ") + lastErrorText(query));
        if (attempts == 1) {
            EXPECT_GE(endOtherConnections(), 1);
        }
        if (!SqlQuery::prepare(query, QStringLiteral("select count(*) from USER_SESSION")).exec())
            return statementFailure(QStringLiteral("sessions not counted: ") + lastErrorText(query));
        return Result();
    });
    EXPECT_FALSE(result.isError()) << result.body.toStdString();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(column(QStringLiteral("select SESSION_ID from USER_SESSION")), QStringList{"77"});
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Dialects, LostConnections,
                         ::testing::Values(Dialect{"PostgreSQL", DatabaseType::PostgreSql},
                                           Dialect{"MariaDB", DatabaseType::MySql}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });
