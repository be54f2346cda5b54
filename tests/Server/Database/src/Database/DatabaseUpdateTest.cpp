/*
 * Tests the scheme update of the control and storage databases through Database::openAndCheck,
 * updateDatabase and updateSchemes. Each test starts from a database that openAndCheck reports Ok.
 * It then breaks the database by dropping tables, columns or version rows and checks the status
 * codes and the version rows written afterwards. Every openAndCheck call is followed by
 * DatabaseConnectionPool::uninstall, so fixture statements and later checks run with no pool left
 * from earlier. Versions are compared as single numbers built by the version helper.
 */
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"
#include "Database/DatabaseUpdate.h"
#include "Database/DatabaseVersions.h"

#include "DialectFixture.h"

#include <QSqlQuery>
#include <QSqlRecord>

using namespace Nimbra;

namespace {

const QVector<DatabaseKind> bothParts = {DatabaseKind::Control, DatabaseKind::Storage};

class DatabaseUpdate : public DialectTest
{
protected:
    void SetUp() override
    {
        DialectTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(Database::openAndCheck(settings(), bothParts, true), DatabaseStatus::Ok);
        DatabaseConnectionPool::uninstall();
    }

    int check()
    {
        // Opens with the false flag, as opposed to the true used in SetUp, and returns the status
        // as a plain int, so tests can compare with the codes 0, 6 and 7.
        const int status = int(Database::openAndCheck(settings(), bothParts, false));
        DatabaseConnectionPool::uninstall();
        return status;
    }

    // 2110000664 for 2.11.0.664.
    qint64 version(const char *table, const char *component)
    {
        return scalar(QStringLiteral("select MAJOR * 1000000000 + MINOR * 10000000 + PATCH * 100000 + REVISION "
                                     "from %1 where COMPONENT = '%2'")
                          .arg(QLatin1String(table), QLatin1String(component)))
            .toLongLong();
    }

    // Uses its own named connection from the settings, looks the table up under tableName's
    // dialect form, and lowercases the column on PostgreSQL, where unquoted names are stored in
    // lower case.
    bool hasColumn(const QString &table, const QString &column)
    {
        bool found = false;
        const QString name = QStringLiteral("column-probe");
        {
            QSqlDatabase db = settings().addDatabase(name);
            if (db.open())
                found = db.record(tableName(table)).indexOf(isPostgreSql() ? column.toLower() : column) >= 0;
            db.close();
        }
        // The db object goes out of scope in the block above first, because Qt expects no
        // QSqlDatabase for a name to exist when that name is removed.
        QSqlDatabase::removeDatabase(name);
        return found;
    }

    // What a release of scheme 0 created: no version tables, no user
    // settings and links without their study.
    void makeSchemeZero()
    {
        ASSERT_TRUE(exec("drop table CONTROL_DATABASE_VERSION"));
        ASSERT_TRUE(exec("drop table STORAGE_DATABASE_VERSION"));
        ASSERT_TRUE(exec("drop table USER_SETTINGS"));
        ASSERT_TRUE(exec("alter table STUDY_VIEW_LINK drop column STUDY_UID"));
    }
};

TEST_P(DatabaseUpdate, OldDatabaseIsUpgradedByTheChain)
{
    makeSchemeZero();
    EXPECT_EQ(check(), 6) << "without the version tables nothing is known";

    // The suggested version is reset after the update so later tests do not inherit it.
    Database::setSuggestedVersion(Version(2, 10, 0, 192));
    log.clear();
    ASSERT_TRUE(Database::updateDatabase(settings(), bothParts, false)) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "updating database..."));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "done"));
    Database::setSuggestedVersion(Version());

    EXPECT_EQ(version("CONTROL_DATABASE_VERSION", "SCHEME"), 2110000664LL);
    EXPECT_EQ(version("CONTROL_DATABASE_VERSION", "MIN_APPLICATION_VERSION"), 2110000586LL);
    EXPECT_EQ(version("STORAGE_DATABASE_VERSION", "SCHEME"), 2100100219LL);
    EXPECT_EQ(version("STORAGE_DATABASE_VERSION", "MIN_APPLICATION_VERSION"), 2100000192LL);
    EXPECT_TRUE(hasColumn("STUDY_VIEW_LINK", "STUDY_UID"));
    EXPECT_EQ(check(), 0) << log.messages().join('\n').toStdString();
}

TEST_P(DatabaseUpdate, OnlyTheMissingStepsRun)
{
    ASSERT_TRUE(exec("drop table USER_SETTINGS"));
    ASSERT_TRUE(exec("alter table STUDY_VIEW_LINK drop column STUDY_UID"));
    ASSERT_TRUE(exec("update CONTROL_DATABASE_VERSION set MINOR = 10, PATCH = 1, REVISION = 219 where COMPONENT = 'SCHEME'"));
    EXPECT_EQ(check(), 7);
    ASSERT_TRUE(Database::updateDatabase(settings(), bothParts, false)) << log.messages().join('\n').toStdString();
    EXPECT_EQ(version("CONTROL_DATABASE_VERSION", "SCHEME"), 2110000664LL);
    EXPECT_EQ(check(), 0);
}

TEST_P(DatabaseUpdate, UpToDateDatabaseNeedsForceToBeRewritten)
{
    EXPECT_FALSE(Database::updateDatabase(settings(), bothParts, false));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "no database update required"));

    // A version row that went missing is written again, so the next start works.
    ASSERT_TRUE(exec("delete from STORAGE_DATABASE_VERSION where COMPONENT = 'MIN_APPLICATION_VERSION'"));
    int ran = 0;
    // The updater always succeeds and counts its calls in ran.
    Database::registerComponentUpdater(DatabaseKind::Control, DatabaseComponent::Tools, [&](QSqlDatabase &) { return ++ran > 0; });
    log.clear();
    EXPECT_FALSE(Database::updateDatabase(settings(), bothParts, true)) << "an unreadable row is no reason to update";
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "unable to update database"));

    ASSERT_TRUE(exec("insert into STORAGE_DATABASE_VERSION (COMPONENT, MAJOR, MINOR, PATCH, REVISION) "
                     "values ('MIN_APPLICATION_VERSION', 2, 10, 0, 192)"));
    ASSERT_TRUE(exec("delete from CONTROL_DATABASE_VERSION where COMPONENT = 'TOOLS'"));
    Database::registerComponent(DatabaseKind::Control, DatabaseComponent::Tools, Version(2, 11, 0, 255), {});
    EXPECT_EQ(check(), 7);
    EXPECT_TRUE(Database::updateDatabase(settings(), bothParts, false)) << log.messages().join('\n').toStdString();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(version("CONTROL_DATABASE_VERSION", "TOOLS"), 2110000255LL);
    EXPECT_EQ(check(), 0);

    EXPECT_TRUE(Database::updateDatabase(settings(), bothParts, true)) << "force runs the updaters again";
    EXPECT_EQ(ran, 2);
}

TEST_P(DatabaseUpdate, FailingStepLeavesBothPartsAsTheyWere)
{
    // update_database_1-2 adds STUDY_UID, then fails on the existing USER_SETTINGS.
    ASSERT_TRUE(exec("alter table STUDY_VIEW_LINK drop column STUDY_UID"));
    ASSERT_TRUE(exec("update CONTROL_DATABASE_VERSION set MINOR = 10, PATCH = 1, REVISION = 219 where COMPONENT = 'SCHEME'"));
    ASSERT_TRUE(exec("update STORAGE_DATABASE_VERSION set MINOR = 9 where COMPONENT = 'MIN_APPLICATION_VERSION'"));
    EXPECT_FALSE(Database::updateDatabase(settings(), bothParts, false));
    EXPECT_EQ(version("CONTROL_DATABASE_VERSION", "SCHEME"), 2100100219LL);
    EXPECT_EQ(version("STORAGE_DATABASE_VERSION", "MIN_APPLICATION_VERSION"), 2090000192LL);
    if (!isMySql()) { // MySQL commits DDL at once.
        EXPECT_FALSE(hasColumn("STUDY_VIEW_LINK", "STUDY_UID"));
    }
}

TEST_P(DatabaseUpdate, UnknownSchemeVersionCannotBeUpgraded)
{
    makeSchemeZero();
    EXPECT_FALSE(Database::updateDatabase(settings(), bothParts, true));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "unable to update database"));

    // With a version no script starts from.
    DatabaseConnectionPool::uninstall();
    // The pool from the failed update is uninstalled, and the plan is run on a maintenance
    // connection that bypasses the version tables.
    QSqlDatabase db = Database::openMaintenanceConnection(settings(), "plan");
    ASSERT_TRUE(db.isValid());
    const Database::UpgradePlan plan = {{DatabaseKind::Control, Version(), Version(2, 11, 0, 664)}};
    EXPECT_FALSE(Database::updateSchemes(db, int(type()), plan));
    db.close();
    // The handle is cleared before removeDatabase, for the same Qt rule as in hasColumn.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("plan");
    EXPECT_TRUE(log.contains(Tessal::Log::Error,
                             "dont't know how to update control database scheme from version 0.0.0.0 to 2.11.0.664"));
}

INSTANTIATE_FOR_EVERY_DIALECT(DatabaseUpdate);

} // namespace
