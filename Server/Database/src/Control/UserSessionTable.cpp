/*
 * Inserts, deletes and empties USER_SESSION rows. Each call takes a pooled connection in write
 * mode. Any statement failure is logged with the driver's error text and reported as false.
 */
#include "Control/UserSessionTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Log/Log.h"

#include <QSqlQuery>

namespace Nimbra {

namespace Control {

namespace Database {

bool addUserSession(int userId, qint64 sessionId)
{
    DatabaseConnection connection;
    // Write mode: on SQLite this holds the process-wide write mutex until the connection handle is
    // released when the function returns.
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("insert into USER_SESSION(USER_ID, SESSION_ID) values (:USER_ID, "
                                                 ":SESSION_ID)"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":SESSION_ID"), sessionId)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql query to add user #%1 session #%2: %3")
                               .arg(QString::number(userId), QString::number(sessionId), lastErrorText(query)));
        return false;
    }
    return true;
}

bool removeUserSessions(int userId)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("delete from USER_SESSION where USER_ID=:USER_ID"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .exec()) {
        Tessal::Log::error(QStringLiteral("failed to execute sql query to remove user #%1: %2")
                               .arg(QString::number(userId), lastErrorText(query)));
        return false;
    }
    // A user without a session row also gives false, just as a failed statement does; only the
    // failure is logged.
    return query.numRowsAffected() > 0;
}

bool clearUserSessions()
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    // SQLite has no TRUNCATE; its failure is expected and not worth a line.
    if (query.exec(QStringLiteral("truncate table USER_SESSION")))
        return true;
    // This is the fallback where TRUNCATE is refused. The error logged below comes from this
    // delete, since the same query object ran it last.
    if (query.exec(QStringLiteral("delete from USER_SESSION")))
        return true;
    Tessal::Log::error(
        QStringLiteral("failed to execute sql query to clear user sessions: %1").arg(lastErrorText(query)));
    return false;
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
