/*
 * Stores each user's own PACS servers in USER_PACS_SERVER, keyed by user id and server name: the
 * common server columns are read and bound by the control layer, and this table adds the calling
 * title in SCU_AE_TITLE. Adding and updating run in one transaction. The name is checked against
 * the user's rows and the calling title against the user's rows in SCU, and only then is the row
 * written and committed. Removal is a single delete whose affected row count decides not-found.
 * The three reads share one select helper that builds the statement from a condition and named
 * binds and turns each row into a server.
 */
#include "StorageDatabase/UserPacsServerTable.h"

#include "Control/PacsServerTable.h"
#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Errors/StorageErrors.h"

#include <QSqlQuery>
#include <QVariant>

namespace Nimbra::Storage::Database {

namespace {

// Shared by the select and the insert; the insert's placeholders follow this order after :USER_ID,
// so the list and those placeholders must change together.
const QString serverColumns = QStringLiteral(
    "NAME, RETRIEVE_MODE, SCU_AE_TITLE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, CHARACTER_SET, TRACE_REQUESTS");

// An error result when the check failed or the user already has the name.
Result checkNameFree(QSqlDatabase &db, int userId, const QString &name, bool *exists)
{
    // Sets *exists to whether any row has this user and name; update also uses it to test that the
    // old name is present. When the statement fails, *exists is left as the caller set it.
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from USER_PACS_SERVER where USER_ID=:USER_ID and NAME=:NAME"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":NAME"), name)
             .exec())
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check user #%1 pacs server %2: %3")
                                             .arg(QString::number(userId), name, Control::lastErrorText(query)));
    *exists = query.next();
    return Result();
}

// The calling title must be one of the user's own.
Result checkUserScu(QSqlDatabase &db, int userId, const QString &aeTitle)
{
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select USER_ID from SCU where USER_ID=:USER_ID and AE_TITLE=:SCU"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":SCU"), aeTitle)
             .exec())
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to check user #%1 SCU AE Title: %2")
                                             .arg(QString::number(userId), Control::lastErrorText(query)));
    // One SCU row for the user with this title is enough; none gives a bad request rather than a
    // statement failure.
    return query.next() ? Result() : Result::badRequest(userScuNotFoundError());
}

// failure is the log message up to the driver's error text.
Result selectServers(QSqlQuery &query, const QString &condition, const QString &failure, QVector<PacsServer> *servers,
                     int *userId, std::initializer_list<std::pair<const char *, QVariant>> binds)
{
    // condition is pasted as text after where, so values in it must arrive through binds, and each
    // bind name must match a placeholder in condition.
    SqlQuery select = SqlQuery::prepare(
        query, QStringLiteral("select ID, USER_ID, %1 from USER_PACS_SERVER where %2").arg(serverColumns, condition));
    for (const auto &bind : binds)
        select.bindValue(QLatin1String(bind.first), bind.second);
    if (!select.exec())
        return Control::statementFailure(failure + Control::lastErrorText(query));
    while (query.next()) {
        // Only findPacsServers passes a pointer here; the other readers pass nullptr and never
        // read the column.
        if (userId)
            *userId = query.value(QStringLiteral("USER_ID")).toInt();
        // Rows are appended, so anything already in servers stays in front of them.
        servers->append(readPacsServer(query));
    }
    return Result();
}

} // namespace

PacsServer readPacsServer(const QSqlQuery &query)
{
    // The control layer reads the shared columns. Its calling title is then replaced by this
    // table's SCU_AE_TITLE, and the server is rebuilt from the name and the adjusted parameters.
    const PacsServer common = Control::Database::readPacsServer(query);
    Tessal::Dicom::ConnectionParameters connection = common.connectionParameters();
    connection.callingAeTitle = query.value(QStringLiteral("SCU_AE_TITLE")).toString();
    return PacsServer::fromConnectionParameters(true, common.name(), connection);
}

void bindPacsServer(QSqlQuery &query, const PacsServer &server)
{
    Control::Database::bindPacsServer(query, server);
    // Bound after the common values; both the insert and the update name :SCU_AE_TITLE.
    query.bindValue(QStringLiteral(":SCU_AE_TITLE"), server.connectionParameters().callingAeTitle);
}

Result addUserPacsServer(int userId, const PacsServer &server)
{
    DatabaseConnection connection;
    // Both checks and the insert run on this transaction's database; every early return leaves
    // without calling commit.
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Control::databaseFailure();
    bool exists = false;
    Result check = checkNameFree(db, userId, server.name(), &exists);
    if (check.isError())
        return check;
    if (exists)
        return Result::badRequest(Errors::pacsServerAlreadyExists());
    check = checkUserScu(db, userId, server.connectionParameters().callingAeTitle);
    if (check.isError())
        return check;

    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("insert into USER_PACS_SERVER(USER_ID, %1 ) values (:USER_ID, :NAME, "
                                      ":RETRIEVE_MODE, :SCU_AE_TITLE, :SCP_AE_TITLE, :SCP_ADDRESS, :SCP_PORT, "
                                      ":CHARACTER_SET, :TRACE_REQUESTS )")
                           .arg(serverColumns)))
        return Control::statementFailure(QStringLiteral("failed to prepare sql statement to add user %1 pacs server %2: %3")
                                             .arg(QString::number(userId), server.name(), Control::lastErrorText(query)));
    // :USER_ID is not among serverColumns, so it is bound here, apart from what bindPacsServer
    // sets.
    query.bindValue(QStringLiteral(":USER_ID"), userId);
    bindPacsServer(query, server);
    if (!query.exec())
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to add user %1 pacs server %2: %3")
                                             .arg(QString::number(userId), server.name(), Control::lastErrorText(query)));
    // A failed commit is reported as a database failure even though the insert itself succeeded.
    return connection.commit() ? Result() : Control::databaseFailure();
}

Result updateUserPacsServer(int userId, const QString &previousName, const PacsServer &server)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    if (!db.isValid())
        return Control::databaseFailure();
    bool exists = false;
    // Here exists means the server to change is present: a missing previous name is not-found, not
    // a free name.
    Result check = checkNameFree(db, userId, previousName, &exists);
    if (check.isError())
        return check;
    if (!exists)
        return Result::notFound(Errors::pacsServerNotFound());
    check = checkUserScu(db, userId, server.connectionParameters().callingAeTitle);
    if (check.isError())
        return check;
    // Only a rename is checked against the user's names; with the name unchanged, the check would
    // find the row being updated.
    if (server.name() != previousName) {
        check = checkNameFree(db, userId, server.name(), &exists);
        if (check.isError())
            return check;
        if (exists)
            return Result::badRequest(Errors::pacsServerAlreadyExists());
    }

    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("update USER_PACS_SERVER set NAME = :NAME, RETRIEVE_MODE = :RETRIEVE_MODE, "
                                      "SCU_AE_TITLE = :SCU_AE_TITLE, SCP_AE_TITLE = :SCP_AE_TITLE, SCP_ADDRESS = "
                                      ":SCP_ADDRESS, SCP_PORT = :SCP_PORT, CHARACTER_SET = :CHARACTER_SET, "
                                      "TRACE_REQUESTS = :TRACE_REQUESTS where USER_ID=:USER_ID and NAME=:PREV_NAME")))
        return Control::statementFailure(QStringLiteral("failed to prepare sql statement to update user %1 pacs server %2: %3")
                                             .arg(QString::number(userId), previousName, Control::lastErrorText(query)));
    bindPacsServer(query, server);
    query.bindValue(QStringLiteral(":USER_ID"), userId);
    // :PREV_NAME selects the row while :NAME sets the new name, so a rename is a single statement.
    query.bindValue(QStringLiteral(":PREV_NAME"), previousName);
    if (!query.exec())
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to update user %1 pacs server %2: %3")
                                             .arg(QString::number(userId), previousName, Control::lastErrorText(query)));
    return connection.commit() ? Result() : Control::databaseFailure();
}

Result removeUserPacsServer(int userId, const QString &name)
{
    DatabaseConnection connection;
    // A single delete outside a transaction; its affected row count tells whether the server
    // existed.
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("delete from USER_PACS_SERVER where USER_ID=:USER_ID and NAME=:NAME"))
             .bindValue(QStringLiteral(":USER_ID"), userId)
             .bindValue(QStringLiteral(":NAME"), name)
             .exec())
        return Control::statementFailure(QStringLiteral("failed to execute sql statement to remove user %1 pacs server %2: %3")
                                             .arg(QString::number(userId), name, Control::lastErrorText(query)));
    // Zero rows means the user has no such name; -1, which QSqlQuery gives when the driver cannot
    // tell, is also reported as not found.
    if (query.numRowsAffected() <= 0)
        return Result::notFound(Errors::pacsServerNotFound());
    return Result();
}

Result findUserPacsServer(int userId, const QString &name, PacsServer *server)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    QVector<PacsServer> servers;
    const Result result = selectServers(
        query, QStringLiteral("USER_ID=:USER_ID and NAME=:NAME"),
        QStringLiteral("failed to execute sql statement to find user %1 pacs server %2: ").arg(QString::number(userId), name),
        &servers, nullptr, {{":USER_ID", userId}, {":NAME", name}});
    if (result.isError())
        return result;
    // An empty result is not-found; otherwise the first row read is returned.
    if (servers.isEmpty())
        return Result::notFound(Errors::pacsServerNotFound());
    *server = servers.first();
    return Result();
}

Result userPacsServers(int userId, QVector<PacsServer> *servers)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    // Ordered by name in SQL and appended after whatever servers already holds.
    return selectServers(query, QStringLiteral("USER_ID=:USER_ID order by NAME"),
                         QStringLiteral("failed to execute sql statement to select user %1 pacs servers: ").arg(QString::number(userId)),
                         servers, nullptr, {{":USER_ID", userId}});
}

Result findPacsServers(const QString &scuAeTitle, const QString &scpAeTitle, QVector<PacsServer> *servers, int *userId)
{
    *userId = -1;
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    return selectServers(query, QStringLiteral("SCU_AE_TITLE=:SCU and SCP_AE_TITLE=:SCP"),
                         QStringLiteral("failed to execute sql statement to find pacs server by scu=%1 scp=%2: ")
                             .arg(scuAeTitle, scpAeTitle),
                         servers, userId, {{":SCU", scuAeTitle}, {":SCP", scpAeTitle}});
}

} // namespace Nimbra::Storage::Database
