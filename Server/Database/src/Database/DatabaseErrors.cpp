/*
 * Turns failed statements into API errors and sorts a native error code into a WriteFailure
 * category by SQL dialect. The one-argument writeFailure takes the dialect from the installed
 * pool, so with no pool installed (type 0) every code comes out Unknown. isSerializationFailure
 * and isConnectionLoss build on that category, and fromQuery uses the first to choose the API
 * error.
 */
#include "Database/DatabaseErrors.h"

#include "Database/DatabaseConnectionPool.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSet>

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

// Only a Conflict code becomes transactionSerializationError; any other failure, and an error of
// type NoError, becomes the generic databaseError.
ApiError fromQuery(const QSqlQuery &query)
{
    return isSerializationFailure(query.lastError()) ? transactionSerializationError() : databaseError();
}

namespace {

// An empty code counts as a lost connection here, so a PostgreSQL failure that the driver reports
// without a code is treated as a drop. Exact codes are tested before the class prefixes 22, 23 and
// 53, which never overlap them.
WriteFailure postgreSqlFailure(const QString &code)
{
    if (code.isEmpty() || code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01")
        || code == QLatin1String("57P02") || code == QLatin1String("57P03"))
        return WriteFailure::ConnectionLost;
    if (code == QLatin1String("40001") || code == QLatin1String("40P01"))
        return WriteFailure::Conflict;
    if (code.startsWith(QLatin1String("22")) || code.startsWith(QLatin1String("23")))
        return WriteFailure::ValueRefused;
    if (code.startsWith(QLatin1String("53")) || code == QLatin1String("25006") || code == QLatin1String("57014")
        || code == QLatin1String("55P03") || code == QLatin1String("58030"))
        return WriteFailure::WritesRefused;
    return WriteFailure::Unknown;
}

// Codes are matched whole against fixed sets, in the order conflict, loss, writes refused, values
// refused. Unlike PostgreSQL, an empty code is Unknown.
WriteFailure mySqlFailure(const QString &code)
{
    static const QSet<QString> conflicts{QStringLiteral("1213"), QStringLiteral("1205")};
    static const QSet<QString> losses{QStringLiteral("2006"), QStringLiteral("2013"), QStringLiteral("2055"),
                                      QStringLiteral("1927"), QStringLiteral("4031"), QStringLiteral("1053"),
                                      QStringLiteral("1158"), QStringLiteral("1159"), QStringLiteral("1160"),
                                      QStringLiteral("1161")};
    static const QSet<QString> writesRefused{QStringLiteral("1290"), QStringLiteral("1836"), QStringLiteral("1792"),
                                             QStringLiteral("1021"), QStringLiteral("1114"), QStringLiteral("1041"),
                                             QStringLiteral("1040"), QStringLiteral("1203")};
    static const QSet<QString> valuesRefused{
        QStringLiteral("1062"), QStringLiteral("1586"), QStringLiteral("1048"), QStringLiteral("1451"),
        QStringLiteral("1452"), QStringLiteral("4025"), QStringLiteral("1153"), QStringLiteral("1264"),
        QStringLiteral("1265"), QStringLiteral("1292"), QStringLiteral("1366"), QStringLiteral("1367"),
        QStringLiteral("1406")};
    if (conflicts.contains(code))
        return WriteFailure::Conflict;
    if (losses.contains(code))
        return WriteFailure::ConnectionLost;
    if (writesRefused.contains(code))
        return WriteFailure::WritesRefused;
    if (valuesRefused.contains(code))
        return WriteFailure::ValueRefused;
    return WriteFailure::Unknown;
}

// No case yields ConnectionLost, so isConnectionLoss is never true under SQLite.
WriteFailure sqliteFailure(const QString &code)
{
    // A non-numeric or empty code makes toInt fail, and the result is Unknown whatever the masked
    // value is.
    bool number = false;
    // An extended code carries its primary one in the low byte.
    const int primary = code.toInt(&number) & 0xff;
    if (!number)
        return WriteFailure::Unknown;
    enum : int { Busy = 5, Locked = 6, NoMemory = 7, ReadOnly = 8, IoError = 10, Full = 13, CannotOpen = 14,
                 TooBig = 18, Constraint = 19, Mismatch = 20 };
    switch (primary) {
    case Busy:
    case Locked:
    case NoMemory:
    case ReadOnly:
    case IoError:
    case Full:
    case CannotOpen:
        return WriteFailure::WritesRefused;
    case TooBig:
    case Constraint:
    case Mismatch:
        return WriteFailure::ValueRefused;
    default:
        return WriteFailure::Unknown;
    }
}

} // namespace

// Any type without a case, including 0 for no installed pool, falls to Unknown.
WriteFailure writeFailure(DatabaseType type, const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    switch (type) {
    case DatabaseType::PostgreSql:
        return postgreSqlFailure(code);
    case DatabaseType::MySql:
        return mySqlFailure(code);
    case DatabaseType::Sqlite:
        return sqliteFailure(code);
    default:
        return WriteFailure::Unknown;
    }
}

WriteFailure writeFailure(const QSqlError &error)
{
    // This reads the atomic installed type without taking the install mutex, so a concurrent
    // install may classify the error under the previous dialect.
    return writeFailure(DatabaseType(DatabaseConnectionPool::databaseType()), error);
}

bool isSerializationFailure(const QSqlError &error)
{
    // The NoError guard keeps a query that did not fail from ever counting as a conflict, whatever
    // code it carries.
    return error.type() != QSqlError::NoError && writeFailure(error) == WriteFailure::Conflict;
}

bool isConnectionLoss(const QSqlError &error)
{
    // The NoError guard matters most here: on PostgreSQL an empty code means ConnectionLost, so
    // without it an error of type NoError would count as a loss and could trigger a reopen.
    return error.type() != QSqlError::NoError && writeFailure(error) == WriteFailure::ConnectionLost;
}

} // namespace Errors

} // namespace Nimbra
