/*
 * Builds a data source and its owner from a request query. The named source comes from
 * DataSource::fromQuery, and a "dataSourceUserId" item then replaces the user and, for a storage
 * source, the id.
 */
#include "Query/DataSourceWithUser.h"

#include "Query/QueryItems.h"

namespace Nimbra {

DataSourceWithUser::DataSourceWithUser(const DataSource &source, int userId)
    : m_source(source)
    , m_userId(userId)
{
}

DataSourceWithUser DataSourceWithUser::fromQuery(const QUrlQuery &query, int defaultUserId)
{
    const DataSource named = DataSource::fromQuery(query, defaultUserId);
    QString name = named.name();
    int userId = defaultUserId;
    bool hasUser = false;
    const QString user = queryItemValue(query, QStringLiteral("dataSourceUserId"), &hasUser);
    if (hasUser) {
        // A present item that is not decimal gives user 0, because toInt returns 0 on failure.
        userId = user.toInt(nullptr, 10);
        if (name.isEmpty())
            name = DataSource::storageName();
    }
    // A storage id is always the user id, so dataSourceUserId=7 gives storage id 7 whatever
    // "dataSourceId" held.
    const qint64 id = name == DataSource::storageName() ? qint64(userId) : named.id();
    return DataSourceWithUser(DataSource(name, id), userId);
}

} // namespace Nimbra
