#include "Database/WriteTransaction.h"

#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Log/Log.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <thread>

namespace Nimbra {

namespace {

// The attempt running on this thread, if any, and whether one of its
// statements met a conflict.
struct Attempt
{
    bool running = false;
    bool conflict = false;
};

thread_local Attempt currentAttempt;

class AttemptScope
{
public:
    AttemptScope() { currentAttempt = Attempt{true, false}; }
    ~AttemptScope() { currentAttempt = Attempt(); }
    AttemptScope(const AttemptScope &) = delete;
    AttemptScope &operator=(const AttemptScope &) = delete;
};

bool answersConflict(const Result &result)
{
    return result.contentType == Http::ApplicationJson
        && ApiError::fromJson(result.body).error == Errors::transactionSerializationError().error;
}

// Random within the upper half of a range that doubles with each attempt,
// so that the transactions that met stop meeting again.
std::chrono::milliseconds backOff(int attempt)
{
    constexpr int firstMs = 10;
    constexpr int longestMs = 320;
    const int ceiling = std::min(longestMs, firstMs << std::min(attempt - 1, 8));
    return std::chrono::milliseconds(ceiling / 2 + QRandomGenerator::global()->bounded(ceiling / 2 + 1));
}

} // namespace

Result WriteTransaction::run(DatabaseConnection &connection, const Work &work)
{
    for (int attempt = 1;; ++attempt) {
        QSqlDatabase db = connection.beginTransaction(false);
        if (!db.isValid())
            return Result::internalError(Errors::databaseError());
        bool conflict = false;
        Result result;
        {
            AttemptScope scope;
            result = work(db);
            conflict = currentAttempt.conflict;
        }
        if (result.isError() || result.kind == Result::Failure) {
            connection.rollback();
            if (!conflict && !answersConflict(result))
                return result;
        } else if (connection.commit()) {
            return result;
        } else if (!Errors::isSerializationFailure(db.lastError())) {
            Tessal::Log::error(QStringLiteral("failed to commit transaction: %1").arg(db.lastError().text()));
            return Result::internalError(Errors::databaseError());
        }
        if (attempt == maxAttempts) {
            Tessal::Log::error(
                QStringLiteral("transaction given up after %1 serialization failures").arg(maxAttempts));
            return Result::internalError(Errors::transactionSerializationError());
        }
        const std::chrono::milliseconds pause = backOff(attempt);
        Tessal::Log::info(QStringLiteral("transaction met a concurrent one, attempt %1 of %2 follows in %3 ms")
                              .arg(attempt + 1)
                              .arg(maxAttempts)
                              .arg(pause.count()));
        std::this_thread::sleep_for(pause);
    }
}

bool WriteTransaction::noteFailure(const QSqlError &error)
{
    if (!currentAttempt.running || !Errors::isSerializationFailure(error))
        return false;
    currentAttempt.conflict = true;
    return true;
}

void WriteTransaction::logFailure(const QSqlQuery &query, const QString &message)
{
    Tessal::Log::log(noteFailure(query.lastError()) ? Tessal::Log::Info : Tessal::Log::Error, message);
}

} // namespace Nimbra
