#include "Database/DatabaseErrors.h"

#include "Database/DatabaseConnectionPool.h"

#include <QSqlError>
#include <QSqlQuery>

namespace Nimbra {

namespace Errors {

ApiError databaseError()
{
    return ApiError(QStringLiteral("databaseError"));
}

ApiError databaseIntegrityError(const QString &message)
{
    return ApiError(QStringLiteral("databaseIntegrityError"), message);
}

ApiError transactionSerializationError()
{
    return ApiError(QStringLiteral("transactionSerializationError"));
}

ApiError pacsServerAlreadyExists()
{
    return ApiError(QStringLiteral("pacsServerAlreadyExists"));
}

ApiError pacsServerNotFound()
{
    return ApiError(QStringLiteral("pacsServerNotFound"));
}

ApiError invalidBody()
{
    return ApiError(QStringLiteral("invalidBody"));
}

ApiError sessionNotFound()
{
    return ApiError(QStringLiteral("sessionNotFound"));
}

ApiError invalidPassword()
{
    return ApiError(QStringLiteral("invalidPassword"));
}

ApiError reportTemplateNotFound()
{
    return ApiError(QStringLiteral("reportTemplateNotFound"));
}

ApiError apiKeyAlreadyExists()
{
    return ApiError(QStringLiteral("apiKeyAlreadyExists"));
}

ApiError linkNotFound()
{
    return ApiError(QStringLiteral("linkNotFound"));
}

ApiError fromQuery(const QSqlQuery &query)
{
    if (DatabaseConnectionPool::databaseType() == int(DatabaseType::PostgreSql)
        && query.lastError().nativeErrorCode() == QLatin1String("40001"))
        return transactionSerializationError();
    return databaseError();
}

} // namespace Errors

} // namespace Nimbra
