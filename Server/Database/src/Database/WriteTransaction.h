#pragma once

#include "Http/Result.h"

#include <QSqlDatabase>
#include <QStringList>

#include <functional>

class QSqlQuery;

namespace Nimbra {

class DatabaseConnection;

// A write transaction that survives being given up by the database for a
// conflict with a concurrent one (a serialization failure, a deadlock, a lock
// wait timeout): it is rolled back and its work runs again from the start,
// each time after a short random pause that grows with the attempts.
//
// run spends a bounded number of attempts; only when they are spent does the
// caller see "transactionSerializationError". runUntilStored is for writes
// that follow an acknowledgement, which must not be dropped for a reason the
// database recovers from: it also waits out a lost connection, a database
// that is down and one that cannot take writes now (read-only, full, any
// code no list knows: Errors::WriteFailure), and ends only on a commit, a
// failure of the work's own, or a stop. A failure of the work's own
// includes what the database refuses for good: values it refuses by its
// own code, and a statement that loses the connection on each of three
// attempts, with a database that took a new connection in between each time.
class WriteTransaction
{
public:
    // Runs the statements of one attempt on the connection it is given and
    // never commits. An error or Failure result rolls the attempt back.
    using Work = std::function<Result(QSqlDatabase &db)>;
    // Asked between attempts; true ends runUntilStored.
    using Stopped = std::function<bool()>;

    static constexpr int maxAttempts = 8;

    // Begins the transaction, runs the work and commits what succeeded. The
    // result is the last attempt's, or the commit's failure.
    static Result run(DatabaseConnection &connection, const Work &work);
    // As run, without a bound on the attempts. A run that is stopped (by
    // stopped or by the server's stop) before its commit answers
    // Result::failure() with nothing of its work kept, so that the caller
    // keeps its input for a later run. Each attempt first takes the named
    // locks (DatabaseConnection::lockNames) and gives them back at its end.
    static Result runUntilStored(DatabaseConnection &connection, const Work &work, const Stopped &stopped,
                                 const QStringList &lockNames = QStringList());

    // True while a store waits for a database that cannot take writes or
    // cannot be reached, until a waiting store commits: new objects are not
    // to be acknowledged meanwhile.
    static bool writesRefused();

    // Set while the server stops: every runUntilStored ends at its next
    // pause instead of waiting for the database.
    static void setStopping(bool stopping);

    // Test seam: asked before each commit; true rolls the attempt back as
    // the database does on a serialization failure.
    using FailureInjection = std::function<bool()>;
    static void setFailureInjection(FailureInjection injection);

    // True when the running transaction will be run again for the failure;
    // statements report their failures here so that work which answers with
    // a plain error is still run again as the database's code says, and so
    // that a statement that loses the connection each time is known.
    static bool noteFailure(const QSqlQuery &query);
    // A failed statement at error level, or at info level when its
    // transaction is going to be run again.
    static void logFailure(const QSqlQuery &query, const QString &message);
    // True on a thread that runs the work of an attempt.
    static bool isAttemptRunning();
    // True on a thread whose running attempt met a conflict: the statements
    // it frees on its way to the rollback may fail to free themselves.
    static bool isAbandoningAttempt();
};

} // namespace Nimbra
