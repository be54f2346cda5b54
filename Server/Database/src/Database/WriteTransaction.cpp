#include "Database/WriteTransaction.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Log/Log.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace Nimbra {

namespace {

// The attempt running on this thread, if any, whether one of its
// statements met a conflict, and its first failed statement, alone and with
// how it failed.
struct Attempt
{
    bool running = false;
    bool untilStored = false;
    bool conflict = false;
    QString statement;
    QString failure;
    QSqlError error;
};

thread_local Attempt currentAttempt;

class AttemptScope
{
public:
    explicit AttemptScope(bool untilStored)
    {
        currentAttempt = Attempt();
        currentAttempt.running = true;
        currentAttempt.untilStored = untilStored;
    }
    ~AttemptScope() { currentAttempt = Attempt(); }
    AttemptScope(const AttemptScope &) = delete;
    AttemptScope &operator=(const AttemptScope &) = delete;
};

std::atomic<bool> serverStopping{false};

std::atomic<bool> injecting{false};
std::mutex injectionMutex;
WriteTransaction::FailureInjection failureInjection;

// Asked before every commit: the lock is taken only while a test injects.
bool injectedFailure()
{
    if (!injecting.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(injectionMutex);
    return failureInjection && failureInjection();
}

bool failed(const Result &result)
{
    return result.isError() || result.kind == Result::Failure;
}

bool answersConflict(const Result &result)
{
    return result.contentType == Http::ApplicationJson
        && ApiError::fromJson(result.body).error == Errors::transactionSerializationError().error;
}

// Why an attempt is to be run again.
enum class Setback
{
    Conflict,
    Unavailable,
};

// Whether a write that follows an acknowledgement waits for the database
// after this failure: everything but a conflict, which is run again at once,
// and a refusal of the values, which is final.
bool waitsForWrites(Errors::WriteFailure failure)
{
    return failure != Errors::WriteFailure::Conflict && failure != Errors::WriteFailure::ValueRefused;
}

// Stores that wait for a database that cannot take writes now, and whether
// none has committed since the last of them met one.
std::atomic<int> storesWaiting{0};
std::atomic<bool> refusingWrites{false};

// One runUntilStored counted among the waiting stores from its first
// setback for the database to its end.
class WaitingStore
{
public:
    WaitingStore() = default;
    ~WaitingStore()
    {
        if (m_counted)
            storesWaiting.fetch_sub(1);
    }
    WaitingStore(const WaitingStore &) = delete;
    WaitingStore &operator=(const WaitingStore &) = delete;

    void waits()
    {
        if (!m_counted)
            storesWaiting.fetch_add(1);
        m_counted = true;
        refusingWrites.store(true);
    }

private:
    bool m_counted = false;
};

// The warning of a store that waits for writes: on its first attempt, then
// at most once a minute.
class WaitWarnings
{
public:
    void note(Errors::WriteFailure failure, const QSqlError &error, const QString &statementFailure)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_warned && now - m_last < std::chrono::minutes(1))
            return;
        m_warned = true;
        m_last = now;
        if (failure == Errors::WriteFailure::Unknown) {
            Tessal::Log::warning(QStringLiteral("the database answered with code %1, which no list knows: taken as "
                                                "taking no writes for now, the transaction waits and runs again: %2")
                                     .arg(error.nativeErrorCode(), statementFailure));
        } else {
            Tessal::Log::warning(QStringLiteral("the database takes no writes now, the transaction waits and runs "
                                                "again: %1")
                                     .arg(statementFailure));
        }
    }

private:
    bool m_warned = false;
    std::chrono::steady_clock::time_point m_last;
};

// Random within the upper half of a range that doubles with each attempt,
// so that the transactions that met stop meeting again. A database that is
// away is asked less often.
std::chrono::milliseconds backOff(int attempt, Setback setback)
{
    const int firstMs = setback == Setback::Conflict ? 10 : 250;
    const int longestMs = setback == Setback::Conflict ? 320 : 2000;
    const int ceiling = std::min(longestMs, firstMs << std::min(attempt - 1, 8));
    return std::chrono::milliseconds(ceiling / 2 + QRandomGenerator::global()->bounded(ceiling / 2 + 1));
}

// The pause before the next attempt, cut short by a stop.
bool pauseUnlessStopped(std::chrono::milliseconds pause, const WriteTransaction::Stopped *stopped)
{
    const auto end = std::chrono::steady_clock::now() + pause;
    constexpr std::chrono::milliseconds slice(50);
    for (;;) {
        if (stopped && (serverStopping.load() || (*stopped && (*stopped)())))
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, slice));
    }
}

// The named locks of one attempt, given back however it ends.
class AttemptLocks
{
public:
    explicit AttemptLocks(DatabaseConnection &connection)
        : m_connection(connection)
    {
    }
    ~AttemptLocks() { m_connection.unlockNames(); }
    AttemptLocks(const AttemptLocks &) = delete;
    AttemptLocks &operator=(const AttemptLocks &) = delete;

private:
    DatabaseConnection &m_connection;
};

// Some values make the database drop the connection instead of answering
// (MySQL closes it on a packet over max_allowed_packet): that looks like an
// outage, but a database that takes a new connection and loses it at the same
// statement again will never take the work. How the client reports the loss
// varies with timing (MySQL's 1153, 2006 or 2013), so only the statement counts.
class LostConnections
{
public:
    // After an attempt that lost its connection; true once the loss is a
    // refusal.
    bool isRefusal(const QString &statement)
    {
        if (!m_reconnected || statement != m_statement) {
            m_statement = statement;
            m_repeats = 0;
        } else {
            ++m_repeats;
        }
        m_reconnected = false;
        return m_repeats >= refusalRepeats;
    }
    // Whether the database took a new connection and answers on it.
    void noteReconnect(bool answers) { m_reconnected = answers; }

private:
    // Repeats after the first loss that make a refusal: two, so that a
    // connection an administrator ends right after a reconnect is not taken
    // for one.
    static constexpr int refusalRepeats = 2;

    QString m_statement;
    int m_repeats = 0;
    bool m_reconnected = false;
};

// Shared by both modes; stopped is null for the bounded one.
Result runAttempts(DatabaseConnection &connection, const WriteTransaction::Work &work,
                   const WriteTransaction::Stopped *stopped, const QStringList &lockNames)
{
    const bool untilStored = stopped != nullptr;
    LostConnections losses;
    WaitingStore waiting;
    WaitWarnings warnings;
    bool reopened = false;
    for (int attempt = 1;; ++attempt) {
        Setback setback = Setback::Conflict;
        const AttemptLocks locks(connection);
        const bool locked = lockNames.isEmpty() || connection.lockNames(lockNames);
        QSqlDatabase db = locked ? connection.beginTransaction(false) : QSqlDatabase();
        if (!db.isValid()) {
            if (!untilStored)
                return Result::internalError(Errors::databaseError());
            setback = Setback::Unavailable;
        } else {
            Attempt ran;
            Result result;
            {
                AttemptScope scope(untilStored);
                result = work(db);
                ran = currentAttempt;
            }
            if (failed(result)) {
                connection.rollback();
                if (ran.conflict || answersConflict(result)) {
                    setback = Setback::Conflict;
                } else if (untilStored && !connection.isAlive()) {
                    // A statement that failed because the database went away
                    // is no fault of the work, unless it always does.
                    if (!ran.failure.isEmpty() && losses.isRefusal(ran.statement)) {
                        Tessal::Log::error(QStringLiteral("the database refuses the transaction for good, it drops "
                                                          "the connection at the same statement each time: %1")
                                               .arg(ran.failure));
                        // The pool gets back a connection that works.
                        connection.reconnect();
                        return result;
                    }
                    setback = Setback::Unavailable;
                } else if (!untilStored && !reopened && !connection.isAlive()) {
                    // Nothing of a bounded run's work outlived the connection:
                    // it runs once more on the connection opened anew, at once.
                    reopened = true;
                    if (!connection.reconnect())
                        return Result::internalError(Errors::databaseError());
                    --attempt;
                    continue;
                } else if (untilStored && !ran.failure.isEmpty() && waitsForWrites(Errors::writeFailure(ran.error))) {
                    // Only the database's refusal of the values ends the
                    // store; a database that takes no writes now is waited for.
                    warnings.note(Errors::writeFailure(ran.error), ran.error, ran.failure);
                    setback = Setback::Unavailable;
                } else {
                    return result;
                }
            } else if (injectedFailure()) {
                connection.rollback();
            } else if (connection.commit()) {
                if (untilStored)
                    refusingWrites.store(false);
                return result;
            } else {
                const QSqlError error = db.lastError();
                const Errors::WriteFailure commitFailure = Errors::writeFailure(error);
                if (commitFailure == Errors::WriteFailure::Conflict) {
                    setback = Setback::Conflict;
                } else if (untilStored && (!connection.isAlive() || waitsForWrites(commitFailure))) {
                    // Whether the commit arrived is unknown after a loss; the
                    // work runs again and finds what it stored.
                    if (connection.isAlive())
                        warnings.note(commitFailure, error, QStringLiteral("commit [%1] %2")
                                                                .arg(error.nativeErrorCode(), error.text()));
                    setback = Setback::Unavailable;
                } else {
                    Tessal::Log::error(QStringLiteral("failed to commit transaction: %1").arg(error.text()));
                    return Result::internalError(Errors::databaseError());
                }
            }
        }
        if (!untilStored && attempt == WriteTransaction::maxAttempts) {
            Tessal::Log::error(QStringLiteral("transaction given up after %1 serialization failures")
                                   .arg(WriteTransaction::maxAttempts));
            return Result::internalError(Errors::transactionSerializationError());
        }
        if (setback == Setback::Unavailable)
            waiting.waits();
        const std::chrono::milliseconds pause = backOff(attempt, setback);
        if (!untilStored) {
            Tessal::Log::info(QStringLiteral("transaction met a concurrent one, attempt %1 of %2 follows in %3 ms")
                                  .arg(attempt + 1)
                                  .arg(WriteTransaction::maxAttempts)
                                  .arg(pause.count()));
        } else if (setback == Setback::Conflict) {
            Tessal::Log::info(QStringLiteral("transaction met a concurrent one, attempt %1 follows in %2 ms")
                                  .arg(attempt + 1)
                                  .arg(pause.count()));
        } else {
            Tessal::Log::info(QStringLiteral("database unavailable, attempt %1 follows in %2 ms")
                                  .arg(attempt + 1)
                                  .arg(pause.count()));
        }
        // Other writers go on during the pause (SQLite's write lock is let go).
        connection.database(true);
        connection.unlockNames();
        if (!pauseUnlessStopped(pause, stopped))
            return Result::failure();
        if (setback == Setback::Unavailable)
            losses.noteReconnect(connection.reconnect() && connection.isAlive());
    }
}

} // namespace

Result WriteTransaction::run(DatabaseConnection &connection, const Work &work)
{
    return runAttempts(connection, work, nullptr, QStringList());
}

Result WriteTransaction::runUntilStored(DatabaseConnection &connection, const Work &work, const Stopped &stopped,
                                        const QStringList &lockNames)
{
    return runAttempts(connection, work, &stopped, lockNames);
}

void WriteTransaction::setStopping(bool stopping) { serverStopping.store(stopping); }

void WriteTransaction::setFailureInjection(FailureInjection injection)
{
    std::lock_guard<std::mutex> lock(injectionMutex);
    failureInjection = std::move(injection);
    injecting.store(bool(failureInjection));
}

bool WriteTransaction::noteFailure(const QSqlQuery &query)
{
    if (!currentAttempt.running)
        return false;
    const QSqlError error = query.lastError();
    const bool first = currentAttempt.statement.isEmpty();
    if (first) {
        currentAttempt.statement = query.lastQuery().left(200);
        currentAttempt.failure =
            QStringLiteral("%1 [%2] %3").arg(currentAttempt.statement, error.nativeErrorCode(), error.text());
        currentAttempt.error = error;
    }
    const Errors::WriteFailure failure = Errors::writeFailure(error);
    if (failure == Errors::WriteFailure::Conflict) {
        currentAttempt.conflict = true;
        return true;
    }
    // Statements after the first fail for the first one's sake.
    return currentAttempt.untilStored && waitsForWrites(first ? failure : Errors::writeFailure(currentAttempt.error));
}

bool WriteTransaction::writesRefused() { return storesWaiting.load() > 0 && refusingWrites.load(); }

void WriteTransaction::logFailure(const QSqlQuery &query, const QString &message)
{
    Tessal::Log::log(noteFailure(query) ? Tessal::Log::Info : Tessal::Log::Error, message);
}

bool WriteTransaction::isAttemptRunning() { return currentAttempt.running; }

bool WriteTransaction::isAbandoningAttempt() { return currentAttempt.running && currentAttempt.conflict; }

} // namespace Nimbra
