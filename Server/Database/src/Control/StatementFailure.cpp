/*
 * Turns a failed SQL statement into the server's 500 databaseError result, logging the caller's
 * message first; lastErrorText supplies the driver text that those messages embed.
 */
#include "Control/StatementFailure.h"

#include "Database/DatabaseErrors.h"
#include "Log/Log.h"

#include <QSqlError>
#include <QSqlQuery>

namespace Nimbra {

namespace Control {

QString lastErrorText(const QSqlQuery &query)
{
    return query.lastError().text();
}

Result statementFailure(const QString &message)
{
    Tessal::Log::error(message);
    return databaseFailure();
}

Result databaseFailure()
{
    return Result::internalError(Errors::databaseError());
}

} // namespace Control

} // namespace Nimbra
