/*
 * Checks on every SQL dialect the constraints that the created schema enforces: unique keys,
 * cascading deletes and updates, set-null on delete, and the field-length check. The Schema
 * fixture runs DialectTest's SetUp and then requires openAndCheck on both control and storage
 * parts to return status 0 before any test body runs. Tests add rows through exec, send statements
 * that must fail through refused on a separate connection, and read results through count.
 * INSTANTIATE_FOR_EVERY_DIALECT runs each test once per dialect.
 */
#include "Database/DatabaseConnectionPool.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"

#include "DialectFixture.h"

#include <QSqlError>
#include <QSqlQuery>

using namespace Nimbra;

namespace {

const QVector<DatabaseKind> bothParts = {DatabaseKind::Control, DatabaseKind::Storage};

// The keys and cascades of the created tables, on every dialect.
class Schema : public DialectTest
{
protected:
    void SetUp() override
    {
        DialectTest::SetUp();
        // If the base SetUp skipped or failed fatally, there is no usable database to check.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(check(), 0);
    }

    int check()
    {
        // openAndCheck is called with its third argument true. Its status is turned into an int so
        // tests can compare codes; 0 means success, and 4 is returned for a too-short field, as
        // shown further down.
        const int status = int(Database::openAndCheck(settings(), bothParts, true));
        // Uninstalled after every check so that the next check, or the next test, starts without a
        // pool.
        DatabaseConnectionPool::uninstall();
        return status;
    }

    // A statement the schema must refuse; true when it was refused.
    bool refused(const QString &statement)
    {
        // Cleared so that only errors from this probe remain in the log.
        log.clear();
        bool failed = false;
        const QString name = QStringLiteral("refusal-probe");
        {
            QSqlDatabase db = settings().addDatabase(name);
            // The probe connection goes through setupDatabaseConnection, so per-driver session
            // settings such as SQLite's foreign-key enforcement apply. If opening or setup fails,
            // failed stays false and the statement counts as accepted.
            if (db.open() && setupDatabaseConnection(settings().driver(), db)) {
                QSqlQuery query(db);
                failed = !query.exec(statement);
            }
            // The inner scope closes and drops the handle before removeDatabase removes the named
            // connection.
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return failed;
    }

    // Reads the first value of a single-row query as an int, for example a count or an ID.
    int count(const QString &statement) { return scalar(statement).toInt(); }
};

TEST_P(Schema, KeysRefuseDuplicates)
{
    // Refused because the created schema already holds an admin row with IS_ADMIN true.
    EXPECT_TRUE(refused("insert into USERS (LOGIN, PASSWORD_HASH, PASSWORD_SALT, STATUS, IS_ADMIN) "
                        "values ('second-admin', 'h', 's', 1, true)"));
    EXPECT_FALSE(refused("insert into USERS (LOGIN, PASSWORD_HASH, PASSWORD_SALT, STATUS) values ('u2', 'h', 's', 1)"));
    EXPECT_FALSE(refused("insert into USERS (LOGIN, PASSWORD_HASH, PASSWORD_SALT, STATUS) values ('u3', 'h', 's', 1)"));
    // Logins compare exactly, also on MySQL.
    EXPECT_FALSE(refused("insert into USERS (LOGIN, PASSWORD_HASH, PASSWORD_SALT, STATUS) values ('U2', 'h', 's', 1)"));
    EXPECT_EQ(count("select count(*) from USERS where LOGIN = 'u2'"), 1);

    // One default title per user; a title belongs to one user only.
    EXPECT_TRUE(refused("insert into SCU (USER_ID, AE_TITLE, IS_DEFAULT) values (1, 'OTHER-AE', true)"));
    // Adds storage user 2 so that its SCU rows satisfy the foreign key.
    ASSERT_TRUE(exec("insert into STORAGE_USER (ID) values (2)"));
    // 'USER-AE' already belongs to user 1, so user 2 cannot take it.
    EXPECT_TRUE(refused("insert into SCU (USER_ID, AE_TITLE, IS_DEFAULT) values (2, 'USER-AE', null)"));
    EXPECT_FALSE(refused("insert into SCU (USER_ID, AE_TITLE, IS_DEFAULT) values (2, 'USER2-AE', true)"));
}

TEST_P(Schema, DeletingAUserTakesItsRowsAlong)
{
    ASSERT_TRUE(exec("insert into USER_SESSION (USER_ID, SESSION_ID) values (1, 77)"));
    ASSERT_TRUE(exec("insert into REPORT_TEMPLATE (USER_ID, NAME) values (1, 'r')"));
    ASSERT_TRUE(exec("insert into USER_SETTINGS (USER_ID, NAME) values (1, 's')"));
    ASSERT_TRUE(exec("insert into API_KEY (KEY_VALUE, USER_ID) values ('k', 1)"));
    ASSERT_TRUE(exec("insert into STUDY_VIEW_LINK (USER_ID, GENERATION_DATETIME, LINK_UUID) "
                     "values (1, '2026-01-02 03:04:05', 'AAAAAAAAAAAAAAAAAAAAAA')"));
    ASSERT_TRUE(exec("delete from USERS where ID = 1"));
    // USER_EDUCATION_SETTINGS gets no row in this test; it is still checked to be empty after the
    // delete.
    for (const char *table : {"USER_SESSION", "REPORT_TEMPLATE", "USER_SETTINGS", "API_KEY", "USER_EDUCATION_SETTINGS"})
        EXPECT_EQ(count(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))), 0) << table;
    // The link survives the delete, with USER_ID set to null instead of the row being removed.
    EXPECT_EQ(count("select count(*) from STUDY_VIEW_LINK where USER_ID is null"), 1);
}

TEST_P(Schema, StorageRowsCascade)
{
    ASSERT_TRUE(exec("insert into USER_PACS_SERVER (USER_ID, NAME, RETRIEVE_MODE, SCU_AE_TITLE, SCP_AE_TITLE, "
                     "SCP_ADDRESS, SCP_PORT, CHARACTER_SET) values (1, 'pacs', 'C-GET', 'USER-AE', 'PACS', 'h', 104, 'x')"));
    // Renaming the title must carry through to the PACS server row that refers to it.
    ASSERT_TRUE(exec("update SCU set AE_TITLE = 'RENAMED-AE' where USER_ID = 1"));
    EXPECT_EQ(count("select count(*) from USER_PACS_SERVER where SCU_AE_TITLE = 'RENAMED-AE'"), 1);

    ASSERT_TRUE(exec("insert into DICOM_STUDY (STUDY_UID, USER_ID) values ('1.2', 1)"));
    // count doubles as a reader of the new row's ID, which later inserts use as a foreign key.
    const int study = count("select ID from DICOM_STUDY where STUDY_UID = '1.2'");
    ASSERT_TRUE(exec(QStringLiteral("insert into DICOM_SERIES (STUDY_ID, SERIES_UID, USER_ID) values (%1, '1.2.1', 1)").arg(study)));
    const int series = count("select ID from DICOM_SERIES where SERIES_UID = '1.2.1'");
    ASSERT_TRUE(exec(QStringLiteral("insert into DICOM_OBJECT (SERIES_ID, INSTANCE_UID, SOP_CLASS_UID, USER_ID) "
                                    "values (%1, '1.2.1.1', '1.2.840', 1)")
                         .arg(series)));
    const int object = count("select ID from DICOM_OBJECT where INSTANCE_UID = '1.2.1.1'");
    ASSERT_TRUE(exec(QStringLiteral("insert into DICOM_IMAGE (OBJECT_ID, FRAME_NUMBER, DATA) values (%1, 0, '{}')").arg(object)));
    ASSERT_TRUE(exec(QStringLiteral("insert into DICOM_SERIES_SOP_CLASS (SERIES_ID, SOP_CLASS_UID, OBJECT_COUNT) "
                                    "values (%1, '1.2.840', 1)")
                         .arg(series)));
    // Deleting the study must remove, through the cascade chain, the series, its object, the image
    // and the SOP-class row.
    ASSERT_TRUE(exec("delete from DICOM_STUDY where STUDY_UID = '1.2'"));
    for (const char *table : {"DICOM_SERIES", "DICOM_OBJECT", "DICOM_IMAGE", "DICOM_SERIES_SOP_CLASS"})
        EXPECT_EQ(count(QStringLiteral("select count(*) from %1").arg(QLatin1String(table))), 0) << table;

    ASSERT_TRUE(exec("delete from STORAGE_USER where ID = 1"));
    EXPECT_EQ(count("select count(*) from SCU"), 1) << "only the node's own title stays";
    EXPECT_EQ(count("select count(*) from USER_PACS_SERVER"), 0);
}

TEST_P(Schema, TextLengthsAreCheckedAgainstTheScripts)
{
    if (isSqlite())
        GTEST_SKIP_("SQLite keeps no lengths");
    // Narrows the column to 8 characters while the script declares 16, using each dialect's own
    // alter syntax.
    const QString shorter = isPostgreSql() ? "alter table PACS_SERVER alter column SCP_AE_TITLE type varchar(8)"
                                           : "alter table PACS_SERVER modify SCP_AE_TITLE varchar(8) not null";
    ASSERT_TRUE(exec(shorter));
    log.clear();
    EXPECT_EQ(check(), 4);
    // MySQL reports lengths four times the declared character count, so 8 and 16 are logged as 32
    // and 64.
    const int factor = isMySql() ? 4 : 1;
    EXPECT_TRUE(log.contains(Tessal::Log::Error, QStringLiteral("insufficient database table %1 field %2 length: %3, required: %4")
                                                     .arg(tableName("PACS_SERVER"), isPostgreSql() ? "scp_ae_title" : "SCP_AE_TITLE")
                                                     .arg(8 * factor)
                                                     .arg(16 * factor)))
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "1 tables with insufficient field(s) length"));

    // A column longer than the script declares passes the check, but produces a warning.
    const QString longer = isPostgreSql() ? "alter table PACS_SERVER alter column SCP_AE_TITLE type varchar(32)"
                                          : "alter table PACS_SERVER modify SCP_AE_TITLE varchar(32) not null";
    ASSERT_TRUE(exec(longer));
    log.clear();
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(log.contains(Tessal::Log::Warning, "1 tables with different field(s) length"));
}

INSTANTIATE_FOR_EVERY_DIALECT(Schema);

} // namespace
