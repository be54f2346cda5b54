/*
 * Models a data source as a type name plus a numeric id, and a list of sources with a user id and
 * an event-queue id. Both can be read from and written to JSON or URL query items. A source id of
 * -1 stands for "not given"; the writers emit only non-empty names and ids above 0. When one half
 * is missing, the readers supply the "storage" name or a default id. containsSource treats list
 * entries as patterns in which a negative id matches any id.
 */
#include "Query/DataSource.h"

#include "Json/JsonNumber.h"
#include "Query/QueryItems.h"

#include <QJsonArray>
#include <QJsonValue>

namespace Nimbra {

namespace {

const QString typeKey = QStringLiteral("type");
const QString idKey = QStringLiteral("id");
const QString sourcesKey = QStringLiteral("sources");
const QString userIdKey = QStringLiteral("userId");
const QString eventQueueKey = QStringLiteral("eventQueue");
const QString dataSourceItem = QStringLiteral("dataSource");
const QString dataSourceIdItem = QStringLiteral("dataSourceId");

} // namespace

DataSource::DataSource(const QString &name, qint64 id)
    : m_name(name)
    , m_id(id)
{
}

DataSource::DataSource(qint64 storageId)
    : m_name(storageName())
    , m_id(storageId)
{
}

QString DataSource::storageName()
{
    return QStringLiteral("storage");
}

bool DataSource::isValid() const
{
    // Either half is enough: a name alone, or an id above 0 alone.
    return !m_name.isEmpty() || m_id > 0;
}

bool DataSource::operator==(const DataSource &other) const
{
    return m_name == other.m_name && m_id == other.m_id;
}

bool DataSource::matches(const DataSource &pattern) const
{
    // Names must match exactly; a negative pattern id accepts any id. For example, (storage, -1)
    // matches (storage, 7), but (storage, 3) does not.
    return m_name == pattern.m_name && (pattern.m_id < 0 || pattern.m_id == m_id);
}

QJsonObject DataSource::toJson() const
{
    QJsonObject object;
    if (!m_name.isEmpty())
        object.insert(typeKey, m_name);
    // JSON numbers are doubles, so the id is inserted as one; ids of 0 or below are left out.
    if (m_id > 0)
        object.insert(idKey, double(m_id));
    return object;
}

void DataSource::addToQuery(QUrlQuery &query) const
{
    if (!m_name.isEmpty())
        addQueryItem(query, dataSourceItem, m_name);
    if (m_id > 0)
        addQueryItem(query, dataSourceIdItem, m_id);
}

DataSource DataSource::fromJson(const QJsonObject &object, int defaultId)
{
    // An id without a type is read as a storage id.
    QString name;
    if (object.contains(typeKey))
        name = object.value(typeKey).toString();
    else if (object.contains(idKey))
        name = storageName();

    qint64 id = -1;
    if (object.contains(idKey))
        id = jsonInteger<qint64>(object.value(idKey), JsonFraction::Truncate).value_or(0);
    else if (name == storageName())
        id = defaultId;
    return DataSource(name, id);
}

DataSource DataSource::fromQuery(const QUrlQuery &query, int defaultId)
{
    QString name;
    if (query.hasQueryItem(dataSourceItem))
        name = queryItemValue(query, dataSourceItem);
    else if (query.hasQueryItem(dataSourceIdItem))
        name = storageName();

    qint64 id = -1;
    if (query.hasQueryItem(dataSourceIdItem))
        id = queryItemValue(query, dataSourceIdItem).toLongLong();
    else if (name == storageName())
        id = defaultId;
    return DataSource(name, id);
}

uint qHash(const DataSource &source)
{
    const qint64 id = source.id();
    // XORs the id with itself shifted right by 31, so high bits reach the low 32 kept after
    // truncation; both fields feed the hash, matching operator==.
    return ::qHash(source.name(), 0) + quint32(quint64(id ^ (id >> 31)));
}

DataSourceList::DataSourceList(const DataSource &source, qint64 eventQueueId)
    : m_sources{source}
    , m_eventQueueId(eventQueueId)
{
}

DataSourceList::DataSourceList(const QList<DataSource> &sources, qint64 eventQueueId)
    : m_sources(sources)
    , m_eventQueueId(eventQueueId)
{
}

DataSourceList DataSourceList::fromJson(const QJsonObject &object, int defaultUserId)
{
    DataSourceList result;
    for (const QJsonValue &element : object.value(sourcesKey).toArray()) {
        const QJsonObject sourceObject = element.toObject();
        // The default user id also serves as the default id for storage sources.
        const DataSource source = DataSource::fromJson(sourceObject, defaultUserId);
        // A userId on an entry is read even if the entry is skipped as invalid; later entries
        // override earlier ones.
        if (sourceObject.contains(userIdKey))
            result.m_userId = jsonInteger<int>(sourceObject.value(userIdKey)).value_or(0);
        if (source.isValid())
            result.m_sources.append(source);
    }
    // A top-level userId overrides any value taken from the entries.
    if (object.contains(userIdKey))
        result.m_userId = jsonInteger<int>(object.value(userIdKey)).value_or(0);
    // A negative result falls back to defaultUserId.
    if (result.m_userId < 0)
        result.m_userId = defaultUserId;
    if (object.contains(eventQueueKey))
        result.m_eventQueueId = jsonInteger<qint64>(object.value(eventQueueKey), JsonFraction::Truncate).value_or(0);
    return result;
}

QJsonObject DataSourceList::toJson() const
{
    QJsonObject object;
    if (!m_sources.isEmpty()) {
        QJsonArray sources;
        for (const DataSource &source : m_sources)
            sources.append(source.toJson());
        object.insert(sourcesKey, sources);
    }
    if (m_userId > 0)
        object.insert(userIdKey, m_userId);
    if (m_eventQueueId > 0)
        object.insert(eventQueueKey, double(m_eventQueueId));
    return object;
}

int DataSourceList::userId(int defaultUserId) const
{
    return m_userId >= 0 ? m_userId : defaultUserId;
}

bool DataSourceList::isEmpty() const
{
    return m_sources.isEmpty() && m_eventQueueId < 0;
}

void DataSourceList::addSource(const DataSource &source)
{
    m_sources.append(source);
}

bool DataSourceList::containsSource(const DataSource &source) const
{
    // An empty list contains only storage sources, whatever their id.
    if (m_sources.isEmpty())
        return source.name() == DataSource::storageName();
    for (const DataSource &pattern : m_sources) {
        // Each entry acts as a pattern, so a negative entry id accepts any id with the same name.
        if (source.matches(pattern))
            return true;
    }
    return false;
}

} // namespace Nimbra
