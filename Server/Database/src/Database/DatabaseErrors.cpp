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
    return isSerializationFailure(query.lastError()) ? transactionSerializationError() : databaseError();
}

bool isSerializationFailure(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    switch (DatabaseType(DatabaseConnectionPool::databaseType())) {
    case DatabaseType::PostgreSql:
        return code == QLatin1String("40001") || code == QLatin1String("40P01");
    case DatabaseType::MySql:
        return code == QLatin1String("1213") || code == QLatin1String("1205");
    default:
        return false;
    }
}

bool isConnectionLoss(const QSqlError &error)
{
    if (error.type() == QSqlError::NoError)
        return false;
    const QString code = error.nativeErrorCode();
    switch (DatabaseType(DatabaseConnectionPool::databaseType())) {
    case DatabaseType::PostgreSql:
        return code.isEmpty() || code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01")
            || code == QLatin1String("57P02") || code == QLatin1String("57P03");
    case DatabaseType::MySql: {
        static const QStringList lost{
            QStringLiteral("2006"), QStringLiteral("2013"), QStringLiteral("2055"), QStringLiteral("1927"),
            QStringLiteral("4031"), QStringLiteral("1053"), QStringLiteral("1158"), QStringLiteral("1159"),
            QStringLiteral("1160"), QStringLiteral("1161")};
        return lost.contains(code);
    }
    default:
        return false;
    }
}

} // namespace Errors

} // namespace Nimbra
