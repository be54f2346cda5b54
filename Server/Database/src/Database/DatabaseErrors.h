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

} // namespace Errors

} // namespace Nimbra
