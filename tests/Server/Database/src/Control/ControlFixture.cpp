/*
 * Gives each control-table test a database that was opened and checked for the control kind. It
 * also offers helpers that read a statement's first column, count rows and search the captured
 * log. SetUp must succeed before the helpers are used. column opens its own named connection for
 * each call and drops it again afterwards.
 */
#include "ControlFixture.h"

#include "Control/ToolsComponent.h"
#include "Database/DatabaseOpen.h"
#include "Database/DatabaseRegistry.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace Nimbra;

void ControlTableTest::SetUp()
{
    // The dialect's own setup runs first; if it skipped the test or failed fatally, nothing else
    // is prepared.
    DialectTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    if (withTools)
        Control::registerToolsComponent(Control::builtInToolsFilePath());
    // A nonzero result fails the test and puts every log line into the failure message.
    ASSERT_EQ(Database::openAndCheck(settings(), {controlKind}, true), 0) << log.messages().join('\n').toStdString();
    // Clearing here leaves only messages from the test's own steps for logged to find.
    log.clear();
}

QStringList ControlTableTest::column(const QString &statement)
{
    QStringList values;
    const QString name = QStringLiteral("control-fixture");
    {
        // The inner scope ends the QSqlDatabase handle before removeDatabase, which Qt needs in
        // order to drop the connection while nothing still uses it.
        QSqlDatabase db = settings().addDatabase(name);
        if (db.open()) {
            setupDatabaseConnection(settings().driver(), db);
            QSqlQuery query(db);
            // A failed statement is recorded, yet the helper still returns what it read, which is
            // an empty list.
            if (!query.exec(statement))
                ADD_FAILURE() << statement.toStdString();
            while (query.next())
                values.append(query.value(0).toString());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

int ControlTableTest::count(const QString &table)
{
    // The argument is pasted into the statement as it stands, so a caller may append a where
    // clause after the table name.
    return scalar(QStringLiteral("select count(*) from %1").arg(table)).toInt();
}

bool ControlTableTest::logged(const QString &part) const
{
    for (const QString &message : log.messages()) {
        if (message.contains(part))
            return true;
    }
    return false;
}
