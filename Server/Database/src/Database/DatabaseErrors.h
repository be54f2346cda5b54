#pragma once

#include "Http/ApiError.h"

#include <QString>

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

// "transactionSerializationError" for PostgreSQL's serialization failure
// (40001), "databaseError" for everything else.
ApiError fromQuery(const QSqlQuery &query);

} // namespace Errors

} // namespace Nimbra
