#pragma once

#include <QMap>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

namespace Nimbra {

// Chains prepare, binds and execution on the caller's query. Only a failed
// prepare is remembered; the query's last error then tells what failed.
//
// A statement that fails because the database dropped the connection runs
// once more on the connection opened anew, with the same values, unless it
// ran inside a transaction (DatabaseConnection::reopenAfterLoss); the
// caller's query then refers to the reopened connection.
class SqlQuery
{
public:
    static SqlQuery prepare(QSqlQuery &query, const QString &statement);

    SqlQuery &bindValue(const QString &name, const QVariant &value);
    // One list per bind, rows taken by position, for execBatch.
    SqlQuery &bindValues(const QString &name, const QVariantList &values);
    bool exec();
    bool execBatch();

    bool failed() const { return m_failed; }

    // Test seam: sees each statement run here, as prepared, with the values
    // bound to it, before it runs. An empty observer ends the watch.
    using StatementObserver = std::function<void(const QString &statement, const QMap<QString, QVariant> &values)>;
    static void setStatementObserver(StatementObserver observer);

private:
    bool run(bool batch);

    SqlQuery(QSqlQuery &query, bool failed)
        : m_query(&query)
        , m_failed(failed)
    {
    }

    QSqlQuery *m_query;
    bool m_failed;
};

} // namespace Nimbra
