/*
 * Stores the shared PACS server list in PACS_SERVER, converting between PacsServer objects and
 * rows. bindPacsServer and readPacsServer are the two conversion points. Every write binds the
 * column placeholders through the first, and every read turns rows into PacsServer objects through
 * the second, by way of selectServers. Adding and renaming check that the name is free inside a
 * WriteTransaction. Lookups by name, id or AE title share one select built from serverColumns.
 */
#include "Control/PacsServerTable.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"
#include "Dicom/Tags/Charset.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Nimbra {

namespace Control {

namespace Database {

namespace {

// One column list serves both insert and select, and the insert's value placeholders follow this
// order.
const QString serverColumns =
    QStringLiteral("NAME, RETRIEVE_MODE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, CHARACTER_SET, TRACE_REQUESTS");

// Accepts either spelling in any case. For example, "C-GET" lowers to "c-get" and gives 1, while
// "C-MOVE", an empty text or anything else gives 0.
int retrieveModeFromText(const QString &text)
{
    const QString lower = text.toLower();
    return lower == QLatin1String("cget") || lower == QLatin1String("c-get") ? 1 : 0;
}

Result notFound()
{
    return Result::notFound(Errors::pacsServerNotFound());
}

// Whether another row has the name; an error result when the check failed.
Result checkNameFree(QSqlDatabase &db, const QString &name)
{
    // Any row with the name counts, including the row being renamed, so updateCommonPacsServer
    // calls this only when the name changes.
    QSqlQuery query(db);
    if (!SqlQuery::prepare(query, QStringLiteral("select ID from PACS_SERVER where NAME=:NAME"))
             .bindValue(QStringLiteral(":NAME"), name)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql statement to check pacs server %1: %2")
                                    .arg(name, lastErrorText(query)));
    if (query.next())
        return Result::badRequest(Errors::pacsServerAlreadyExists());
    return Result();
}

Result selectServers(const QString &condition, const QString &bindName, const QVariant &value, const QString &failure,
                     QList<PacsServer> &servers)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(true));
    // The condition is spliced into the statement text. Each caller here passes a fixed clause and
    // binds its value separately.
    SqlQuery select = SqlQuery::prepare(query, QStringLiteral("select %1 from PACS_SERVER %2").arg(serverColumns, condition));
    // An empty bind name means the condition has no placeholder, as for the full list.
    if (!bindName.isEmpty())
        select.bindValue(bindName, value);
    if (!select.exec())
        return statementFailure(failure.arg(lastErrorText(query)));
    while (query.next())
        servers.append(readPacsServer(query));
    return Result();
}

Result selectOneServer(const QString &condition, const QString &bindName, const QVariant &value, const QString &failure,
                       PacsServer &server)
{
    QList<PacsServer> servers;
    const Result result = selectServers(condition, bindName, value, failure, servers);
    if (result.isError())
        return result;
    // With no row the result is not found. When several rows match, the first one is returned.
    if (servers.isEmpty())
        return notFound();
    server = servers.first();
    return result;
}

} // namespace

void bindPacsServer(QSqlQuery &query, const PacsServer &server)
{
    const Tessal::Dicom::ConnectionParameters connection = server.connectionParameters();
    // The statements have no :SCU_AE_TITLE; binding it would be refused by some drivers.
    query.bindValue(QStringLiteral(":NAME"), server.name());
    // Mode 1 is written as "C-GET" and every other mode as "C-MOVE", which retrieveModeFromText
    // reads back as 1 and 0.
    query.bindValue(QStringLiteral(":RETRIEVE_MODE"), connection.mode == 1 ? QStringLiteral("C-GET") : QStringLiteral("C-MOVE"));
    query.bindValue(QStringLiteral(":SCP_AE_TITLE"), connection.calledAeTitle);
    query.bindValue(QStringLiteral(":SCP_ADDRESS"), connection.host);
    query.bindValue(QStringLiteral(":SCP_PORT"), connection.port);
    // An unknown character set is stored as an empty text: the column takes no NULL.
    query.bindValue(QStringLiteral(":CHARACTER_SET"), QString(QLatin1String("")) + Tessal::Dicom::charsetName(connection.charset));
    query.bindValue(QStringLiteral(":TRACE_REQUESTS"), connection.trace);
}

PacsServer readPacsServer(const QSqlQuery &query)
{
    // Columns are read by name from the record, so the order of serverColumns does not matter
    // here.
    const QSqlRecord record = query.record();
    Tessal::Dicom::ConnectionParameters connection;
    connection.mode = retrieveModeFromText(record.value(QStringLiteral("RETRIEVE_MODE")).toString());
    connection.calledAeTitle = record.value(QStringLiteral("SCP_AE_TITLE")).toString();
    connection.host = record.value(QStringLiteral("SCP_ADDRESS")).toString();
    connection.port = record.value(QStringLiteral("SCP_PORT")).toInt();
    // The stored name is lower-cased before lookup, so the case it was stored in does not affect
    // the match.
    connection.charset = Tessal::Dicom::charsetFromName(record.value(QStringLiteral("CHARACTER_SET")).toString().toLower());
    connection.trace = record.value(QStringLiteral("TRACE_REQUESTS")).toBool();
    return PacsServer::fromConnectionParameters(false, record.value(QStringLiteral("NAME")).toString(), connection);
}

Result addCommonPacsServer(const PacsServer &server)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        // The name check runs in the same transaction as the insert, and a name already taken is a
        // bad request.
        const Result free = checkNameFree(db, server.name());
        if (free.isError())
            return free;
        QSqlQuery query(db);
        // The statement is prepared on the QSqlQuery directly, because bindPacsServer binds on
        // that object.
        if (!query.prepare(QStringLiteral("insert into PACS_SERVER(%1) values(:NAME, :RETRIEVE_MODE, :SCP_AE_TITLE, "
                                          ":SCP_ADDRESS, :SCP_PORT, :CHARACTER_SET, :TRACE_REQUESTS)")
                               .arg(serverColumns)))
            return statementFailure(QStringLiteral("failed to prepare sql statement to add pacs server %1: %2")
                                        .arg(server.name(), lastErrorText(query)));
        bindPacsServer(query, server);
        if (!query.exec())
            return statementFailure(QStringLiteral("failed to execute sql statement to add pacs server %1: %2")
                                        .arg(server.name(), lastErrorText(query)));
        return Result();
    });
}

Result updateCommonPacsServer(const QString &previousName, const PacsServer &server)
{
    DatabaseConnection connection;
    return WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        // The name check runs only on a rename, so saving a server under its own name does not
        // collide with its own row. For example, renaming "A" to "B" while "B" exists is refused,
        // but saving "A" as "A" skips the check.
        if (server.name() != previousName) {
            const Result free = checkNameFree(db, server.name());
            if (free.isError())
                return free;
        }
        // MySQL counts only changed rows, so the row is looked for first.
        {
            QSqlQuery check(db);
            if (!SqlQuery::prepare(check, QStringLiteral("select ID from PACS_SERVER where NAME=:NAME"))
                     .bindValue(QStringLiteral(":NAME"), previousName)
                     .exec())
                return statementFailure(QStringLiteral("failed to execute sql statement to check pacs server %1: %2")
                                            .arg(previousName, lastErrorText(check)));
            // A missing previous name is reported as not found before any update runs.
            if (!check.next())
                return notFound();
        }
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("update PACS_SERVER set NAME=:NAME, RETRIEVE_MODE=:RETRIEVE_MODE, "
                                          "SCP_AE_TITLE=:SCP_AE_TITLE, SCP_ADDRESS=:SCP_ADDRESS, SCP_PORT=:SCP_PORT, "
                                          "CHARACTER_SET=:CHARACTER_SET, TRACE_REQUESTS=:TRACE_REQUESTS where NAME=:OLD_NAME")))
            return statementFailure(QStringLiteral("failed to prepare sql statement to update pacs server %1: %2")
                                        .arg(previousName, lastErrorText(query)));
        bindPacsServer(query, server);
        // The row is matched by the previous name, bound after the new values.
        query.bindValue(QStringLiteral(":OLD_NAME"), previousName);
        if (!query.exec())
            return statementFailure(QStringLiteral("failed to execute sql statement to update pacs server %1: %2")
                                        .arg(previousName, lastErrorText(query)));
        return Result();
    });
}

Result removeCommonPacsServer(const QString &name)
{
    DatabaseConnection connection;
    QSqlQuery query(connection.database(false));
    if (!SqlQuery::prepare(query, QStringLiteral("delete from PACS_SERVER where NAME=:NAME"))
             .bindValue(QStringLiteral(":NAME"), name)
             .exec())
        return statementFailure(QStringLiteral("failed to execute sql statement to remove common pacs servers: %1")
                                    .arg(lastErrorText(query)));
    // If no row was deleted, there was no server with that name.
    if (query.numRowsAffected() < 1)
        return notFound();
    return Result();
}

Result findCommonPacsServers(QList<PacsServer> &servers)
{
    // Returns the full list sorted by name, with no placeholder to bind.
    return selectServers(QStringLiteral("order by NAME"), QString(), QVariant(),
                         QStringLiteral("failed to execute sql statement to select common pacs servers: %1"), servers);
}

Result findPacsServerByName(const QString &name, PacsServer &server)
{
    return selectOneServer(QStringLiteral("where NAME=:NAME"), QStringLiteral(":NAME"), name,
                           QStringLiteral("failed to execute sql statement to select common pacs server: %1"), server);
}

Result findPacsServerById(int id, PacsServer &server)
{
    return selectOneServer(QStringLiteral("where ID=:ID"), QStringLiteral(":ID"), id,
                           QStringLiteral("failed to execute sql execute to select common pacs server: %1"), server);
}

Result findPacsServerByAeTitle(const QString &aeTitle, QList<PacsServer> &servers)
{
    // Several servers can share an AE title, so every match is returned in the list.
    return selectServers(QStringLiteral("where SCP_AE_TITLE=:AE_TITLE"), QStringLiteral(":AE_TITLE"), aeTitle,
                         QStringLiteral("failed to execute sql statement to select common pacs servers: %1"), servers);
}

} // namespace Database

} // namespace Control

} // namespace Nimbra
