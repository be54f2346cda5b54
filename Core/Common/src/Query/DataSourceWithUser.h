#pragma once

#include "Query/DataSource.h"

#include <QUrlQuery>

namespace Nimbra {

// A data source named by a request's query, with the user whose data it is.
// The id of a "storage" source is always its owner's user id.
class DataSourceWithUser
{
public:
    DataSourceWithUser() = default;
    DataSourceWithUser(const DataSource &source, int userId);

    // "dataSource", "dataSourceId" and "dataSourceUserId"; the user defaults
    // to the given one.
    static DataSourceWithUser fromQuery(const QUrlQuery &query, int defaultUserId);

    const DataSource &source() const { return m_source; }
    QString name() const { return m_source.name(); }
    qint64 id() const { return m_source.id(); }
    int userId() const { return m_userId; }

private:
    DataSource m_source;
    int m_userId = -1;
};

} // namespace Nimbra
