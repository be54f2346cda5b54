#pragma once

#include "Database/DatabaseSettings.h"
#include "Http/ApiError.h"

#include <QString>

class QSqlError;
class QSqlQuery;

namespace Nimbra {

namespace Errors {

// Any failed statement, failed commit or unusable connection (HTTP 500).
ApiError databaseError();
// A row the stored data must hold is missing (HTTP 404).
ApiError databaseIntegrityError(const QString &message);
ApiError transactionSerializationError();
ApiError pacsServerAlreadyExists();
ApiError pacsServerNotFound();
ApiError invalidBody();
ApiError sessionNotFound();
ApiError invalidPassword();
ApiError reportTemplateNotFound();
ApiError apiKeyAlreadyExists();
ApiError linkNotFound();

// "transactionSerializationError" for a serialization failure,
// "databaseError" for everything else.
ApiError fromQuery(const QSqlQuery &query);

// What a failed statement or commit says of its write, by the database's
// own code.
enum class WriteFailure
{
    // Given up for a conflict with a concurrent transaction: running it
    // again may succeed.
    Conflict,
    // The connection under it was lost or is being ended by the database.
    ConnectionLost,
    // The database cannot take writes now: read-only, out of space or
    // memory, too many connections, an I/O error, a cancel.
    WritesRefused,
    // The database refuses the values themselves for good: a data exception
    // (a value its type, encoding or packet cannot hold) or an integrity
    // violation (a unique key already taken).
    ValueRefused,
    // A code no list knows.
    Unknown,
};

// The codes of each dialect:
// - PostgreSQL (SQLSTATE): Conflict 40001, 40P01; ConnectionLost 08...,
//   57P01 to 57P03 and the client's own losses, which carry no code;
//   WritesRefused 25006, 53..., 57014, 55P03, 58030; ValueRefused 22..., 23....
// - MySQL (error numbers): Conflict 1213, 1205; ConnectionLost 2006, 2013,
//   2055, 1927, 4031, 1053, 1158 to 1161; WritesRefused 1290, 1836, 1792,
//   1021, 1114, 1041, 1040, 1203; ValueRefused 1062, 1586, 1048, 1451, 1452,
//   4025, 1153, 1264, 1265, 1292, 1366, 1367, 1406.
// - SQLite (result codes, primary or extended): WritesRefused BUSY, LOCKED,
//   NOMEM, READONLY, IOERR, FULL, CANTOPEN; ValueRefused CONSTRAINT, TOOBIG,
//   MISMATCH.
WriteFailure writeFailure(DatabaseType type, const QSqlError &error);
// In the dialect of the connection pool.
WriteFailure writeFailure(const QSqlError &error);

// A conflict: the transaction is run again.
bool isSerializationFailure(const QSqlError &error);
// The connection under the statement was lost or is being ended.
bool isConnectionLoss(const QSqlError &error);

} // namespace Errors

} // namespace Nimbra
