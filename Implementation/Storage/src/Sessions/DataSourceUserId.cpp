/*
 * Maps a data source to the user it belongs to. Storage sources carry the user as their own id.
 * Other kinds ask a function registered per source name, kept in a table under a reader-writer
 * mutex so lookups can run side by side while registration takes it alone.
 */
#include "Sessions/DataSourceUserId.h"

#include <QHash>

#include <limits>
#include <mutex>
#include <shared_mutex>

namespace Nimbra::Storage {

namespace {

std::shared_mutex functionsMutex;
QHash<QString, DataSourceUserFunction> &functions()
{
    static QHash<QString, DataSourceUserFunction> table;
    return table;
}

} // namespace

int dataSourceUserId(const DataSource &source, Context *context)
{
    if (source.name() == DataSource::storageName()) {
        // An id that is no user id must not wrap onto one.
        const qint64 id = source.id();
        // For example, id 2^32 + 5 would cast to 5 and name user 5, so any id outside int range
        // gives -1 instead.
        if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
            return -1;
        return int(id);
    }
    DataSourceUserFunction function = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(functionsMutex);
        function = functions().value(source.name());
    }
    // The function runs after the shared lock is released, so a slow one never holds up
    // registration; an unregistered name yields null and thus -1.
    return function ? function(context) : -1;
}

void setDataSourceUserFunction(const QString &sourceName, DataSourceUserFunction function)
{
    std::unique_lock<std::shared_mutex> lock(functionsMutex);
    if (function)
        functions().insert(sourceName, function);
    else
        functions().remove(sourceName);
}

} // namespace Nimbra::Storage
