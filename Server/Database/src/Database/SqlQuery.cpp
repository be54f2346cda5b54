#include "Database/SqlQuery.h"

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

} // namespace

void SqlQuery::setStatementObserver(StatementObserver observer)
{
    std::lock_guard<std::mutex> lock(observerMutex);
    statementObserver = std::move(observer);
    observed.store(bool(statementObserver));
}

SqlQuery SqlQuery::prepare(QSqlQuery &query, const QString &statement)
{
    const bool prepared = query.prepare(statement);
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
    if (m_failed)
        return false;
    observe(*m_query);
    if (m_query->exec())
        return true;
    WriteTransaction::noteFailure(*m_query);
    return false;
}

bool SqlQuery::execBatch()
{
    if (m_failed)
        return false;
    observe(*m_query);
    if (m_query->execBatch(QSqlQuery::ValuesAsRows))
        return true;
    WriteTransaction::noteFailure(*m_query);
    return false;
}

} // namespace Nimbra
