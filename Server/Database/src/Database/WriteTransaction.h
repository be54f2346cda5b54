#pragma once

#include "Http/Result.h"

#include <QSqlDatabase>

#include <functional>

class QSqlError;
class QSqlQuery;

namespace Nimbra {

class DatabaseConnection;

// A write transaction that survives being given up by the database for a
// conflict with a concurrent one (a serialization failure, a deadlock, a lock
// wait timeout): it is rolled back and its work runs again from the start, a
// bounded number of times, each after a short random pause that grows with
// the attempts. Only when they are spent does the caller see
// "transactionSerializationError".
class WriteTransaction
{
public:
    // Runs the statements of one attempt on the connection it is given and
    // never commits. An error or Failure result rolls the attempt back.
    using Work = std::function<Result(QSqlDatabase &db)>;

    static constexpr int maxAttempts = 8;

    // Begins the transaction, runs the work and commits what succeeded. The
    // result is the last attempt's, or the commit's failure.
    static Result run(DatabaseConnection &connection, const Work &work);

    // True when the failure is a conflict the running transaction will be
    // retried for; statements report their failures here so that work which
    // answers with a plain error is still run again.
    static bool noteFailure(const QSqlError &error);
    // A failed statement at error level, or at info level when its
    // transaction is going to be run again.
    static void logFailure(const QSqlQuery &query, const QString &message);
};

} // namespace Nimbra
