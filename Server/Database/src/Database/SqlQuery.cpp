#include "Database/SqlQuery.h"

#include "Database/DatabaseConnection.h"
#include "Database/WriteTransaction.h"

#include <QDateTime>
#include <QSqlError>

#include <atomic>
#include <mutex>

namespace Nimbra {

namespace {

std::atomic<bool> observed{false};
std::mutex observerMutex;
SqlQuery::StatementObserver statementObserver;

void observe(const QSqlQuery &query)
{
    if (!observed.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(observerMutex);
    if (statementObserver)
        statementObserver(query.lastQuery(), query.boundValues());
}

// Opens the query's connection anew when the statement that just failed on
// it met a lost connection and may run again; the query is then a new one on
// the reopened connection, read the same way.
bool reopenedAfterLoss(QSqlQuery &query)
{
    DatabaseConnection *holder = DatabaseConnection::holding(query.driver());
    if (!holder)
        return false;
    const QSqlDatabase reopened = holder->reopenAfterLoss(query.lastError());
    if (!reopened.isValid())
        return false;
    const bool forwardOnly = query.isForwardOnly();
    const QSql::NumericalPrecisionPolicy precision = query.numericalPrecisionPolicy();
    query = QSqlQuery(reopened);
    query.setForwardOnly(forwardOnly);
    query.setNumericalPrecisionPolicy(precision);
    return true;
}

bool execute(QSqlQuery &query, bool batch)
{
    return batch ? query.execBatch(QSqlQuery::ValuesAsRows) : query.exec();
}

} // namespace

void SqlQuery::setStatementObserver(StatementObserver observer)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    statementObserver = std::move(observer);
    observed.store(bool(statementObserver));
}

SqlQuery SqlQuery::prepare(QSqlQuery &query, const QString &statement)
{
    // PostgreSQL and MySQL prepare on the server: a lost connection shows
    // here first.
    bool prepared = query.prepare(statement);
    if (!prepared && reopenedAfterLoss(query))
        prepared = query.prepare(statement);
    if (!prepared)
        WriteTransaction::noteFailure(query);
    return SqlQuery(query, !prepared);
}

SqlQuery &SqlQuery::bindValue(const QString &name, const QVariant &value)
{
    if (m_failed)
        return *this;
    // Times are stored as UTC on every dialect.
    if (value.userType() == QMetaType::QDateTime)
        m_query->bindValue(name, value.toDateTime().toUTC(), QSql::In);
    else
        m_query->bindValue(name, value, QSql::In);
    return *this;
}

SqlQuery &SqlQuery::bindValues(const QString &name, const QVariantList &values)
{
    if (!m_failed)
        m_query->bindValue(name, values, QSql::In);
    return *this;
}

bool SqlQuery::exec()
{
    return run(false);
}

bool SqlQuery::execBatch()
{
    return run(true);
}

bool SqlQuery::run(bool batch)
{
    if (m_failed)
        return false;
    observe(*m_query);
    if (execute(*m_query, batch))
        return true;
    const QString statement = m_query->lastQuery();
    const QMap<QString, QVariant> values = m_query->boundValues();
    if (reopenedAfterLoss(*m_query) && m_query->prepare(statement)) {
        for (auto value = values.cbegin(); value != values.cend(); ++value)
            m_query->bindValue(value.key(), value.value(), QSql::In);
        if (execute(*m_query, batch))
            return true;
    }
    WriteTransaction::noteFailure(*m_query);
    return false;
}

} // namespace Nimbra
