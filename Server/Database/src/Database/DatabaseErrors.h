#pragma once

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
// The database gave the transaction up for a conflict with a concurrent one,
// and running it again may succeed: PostgreSQL's serialization failure
// (40001) and deadlock (40P01), MySQL's deadlock (1213) and lock wait
// timeout (1205).
bool isSerializationFailure(const QSqlError &error);
// The statement failed because the connection under it was lost or is being
// ended by the database: PostgreSQL's connection exceptions (08...), its
// administrator and crash shutdowns (57P01, 57P02, 57P03) and the client's
// own losses, which carry no code; MySQL's "server has gone away" (2006),
// lost connection (2013, 2055), killed connection (1927), idle timeout
// (4031), server shutdown (1053) and network errors (1158 to 1161).
bool isConnectionLoss(const QSqlError &error);

} // namespace Errors

} // namespace Nimbra
