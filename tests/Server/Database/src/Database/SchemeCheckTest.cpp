/*
 * Tests parseCreateTable, which reads a create table statement into a table name and a QSqlRecord
 * holding the columns as the given driver type would report them. Constraint lines and column
 * clauses are skipped, and names are folded per dialect. Statements that are not a complete table
 * declaration of known column types return false.
 */
#include "Database/SchemeCheck.h"

#include <gtest/gtest.h>

using namespace Nimbra;
using Database::parseCreateTable;

namespace {

// Dialect codes passed as the type argument: 1 for PostgreSQL, 2 for MySQL, 3 for SQLite.
constexpr int psql = 1;
constexpr int mysql = 2;
constexpr int sqlite = 3;

TEST(SchemeParser, ReadsColumnsAndSkipsConstraintsAndClauses)
{
    // The comma inside the quoted default, the trailing comment, the spaced length, and the unique
    // and foreign key lines must not produce extra columns, so only five fields result.
    const QString statement = "create table USER_PACS_SERVER (\r\n"
                              "    ID integer primary key autoincrement, -- the key\r\n"
                              "    USER_ID int not null,\r\n"
                              "    NAME varchar( 64 ) not null default 'x,y',\r\n"
                              "    TRACE_REQUESTS bool default false,\r\n"
                              "    CREATED timestamp with time zone,\r\n"
                              "    unique (USER_ID, NAME),\r\n"
                              "    foreign key (USER_ID) references STORAGE_USER (ID) on delete cascade on update cascade\r\n"
                              ")";
    QString table;
    QSqlRecord fields;
    ASSERT_TRUE(parseCreateTable(statement, psql, table, fields));
    // Under the PostgreSQL code, unquoted names fold to lower case.
    EXPECT_EQ(table, "user_pacs_server");
    ASSERT_EQ(fields.count(), 5);
    EXPECT_EQ(fields.field(0).name(), "id");
    EXPECT_EQ(fields.field(0).type(), QVariant::Int);
    EXPECT_EQ(fields.field(2).name(), "name");
    EXPECT_EQ(fields.field(2).type(), QVariant::String);
    EXPECT_EQ(fields.field(2).length(), 64);
    EXPECT_EQ(fields.field(3).type(), QVariant::Bool);
    EXPECT_EQ(fields.field(4).type(), QVariant::DateTime);
}

TEST(SchemeParser, ExpectsWhatEachDriverReports)
{
    const struct
    {
        int type;
        const char *column;
        QVariant::Type expected;
        int length;
    } cases[] = {
        {psql, "C bigint", QVariant::LongLong, -1},
        {sqlite, "C bigint", QVariant::String, -1},
        {mysql, "C boolean", QVariant::Type(QMetaType::Char), -1},
        {sqlite, "C boolean", QVariant::Bool, -1},
        {mysql, "C varchar(16)", QVariant::String, 64},
        {psql, "C char(22)", QVariant::String, 22},
        {mysql, "C text", QVariant::String, 262140},
        {psql, "C text", QVariant::String, -1},
        {psql, "C bytea", QVariant::ByteArray, -1},
        {sqlite, "C date", QVariant::String, -1},
        {mysql, "C date", QVariant::Date, -1},
        {sqlite, "C datetime", QVariant::String, -1},
        {mysql, "C datetime", QVariant::DateTime, -1},
    };
    for (const auto &c : cases) {
        QString table;
        QSqlRecord fields;
        ASSERT_TRUE(parseCreateTable(QStringLiteral("create table T (%1)").arg(c.column), c.type, table, fields))
            << c.column;
        ASSERT_EQ(fields.count(), 1);
        EXPECT_EQ(fields.field(0).type(), c.expected) << c.type << " " << c.column;
        EXPECT_EQ(fields.field(0).length(), c.length) << c.type << " " << c.column;
    }
}

TEST(SchemeParser, FoldsNamesPerDialectAndKeepsQuotedNames)
{
    const struct
    {
        int type;
        const char *table;
        const char *column;
    } cases[] = {{psql, "users", "login"}, {mysql, "USERS", "LOGIN"}, {sqlite, "USERS", "LOGIN"}, {0, "Users", "Login"}};
    for (const auto &c : cases) {
        QString table;
        QSqlRecord fields;
        ASSERT_TRUE(parseCreateTable("CREATE TABLE Users (Login varchar(32), \"MiXed\" int)", c.type, table, fields));
        EXPECT_EQ(table, QLatin1String(c.table));
        EXPECT_EQ(fields.field(0).name(), QLatin1String(c.column));
        EXPECT_EQ(fields.field(1).name(), "MiXed");
    }
}

TEST(SchemeParser, OtherStatementsAreNoTableDeclarations)
{
    // An index, DML, an unsupported float column, a varchar without a length, a column list
    // without parentheses and an unclosed list are all rejected.
    for (const char *statement : {"create index I on T (A)", "insert into T values (1)", "update T set A = 1",
                                  "create table T (A float)", "create table T (A varchar)", "create table T A int",
                                  "create table T (A int"}) {
        QString table;
        QSqlRecord fields;
        EXPECT_FALSE(parseCreateTable(QLatin1String(statement), sqlite, table, fields)) << statement;
    }
}

} // namespace
