#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

namespace Nimbra {

// Where a study comes from: a kind word and an id within that kind. The kind
// "storage" is a user's own storage, whose id is the user id.
class DataSource
{
public:
    DataSource() = default;
    DataSource(const QString &name, qint64 id);
    explicit DataSource(qint64 storageId);

    QString name() const { return m_name; }
    qint64 id() const { return m_id; }

    bool isValid() const;
    bool operator==(const DataSource &other) const;
    bool operator!=(const DataSource &other) const { return !(*this == other); }
    // Same kind, and the pattern's id is any (below 0) or this one.
    bool matches(const DataSource &pattern) const;

    QJsonObject toJson() const;
    void addToQuery(QUrlQuery &query) const;
    static DataSource fromJson(const QJsonObject &object, int defaultId);
    static DataSource fromQuery(const QUrlQuery &query, int defaultId);

    static QString storageName();

private:
    QString m_name;
    qint64 m_id = -1;
};

uint qHash(const DataSource &source);

// The sources a request may read from on behalf of a user, with the event
// queue that gets its progress events, as the control role sends them to the
// storage role. No sources means the user's storage.
class DataSourceList
{
public:
    DataSourceList() = default;
    DataSourceList(const DataSource &source, qint64 eventQueueId);
    DataSourceList(const QList<DataSource> &sources, qint64 eventQueueId);

    static DataSourceList fromJson(const QJsonObject &object, int defaultUserId);
    QJsonObject toJson() const;

    int userId(int defaultUserId) const;
    qint64 eventQueue() const { return m_eventQueueId; }
    bool hasEventQueue() const { return m_eventQueueId > 0; }
    bool isEmpty() const;
    void addSource(const DataSource &source);
    bool containsSource(const DataSource &source) const;
    const QList<DataSource> &sources() const { return m_sources; }

private:
    QList<DataSource> m_sources;
    int m_userId = -1;
    qint64 m_eventQueueId = -1;
};

} // namespace Nimbra
