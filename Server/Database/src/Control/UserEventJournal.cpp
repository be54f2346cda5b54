/*
 * Writes user events into USER_EVENT_JOURNAL with their data in USER_EVENT_DATA, and reads them
 * back a page at a time for display. whereClause() and bindFilter() must stay in step, since every
 * placeholder one adds the other binds. queryEvents() first selects the page, then loads its data
 * in id chunks through loadEventData(), then counts all matching rows through countEvents(), all
 * on one connection. rowToJson() turns one loaded event into the JSON object sent to clients.
 */
#include "Control/UserEventJournal.h"

#include "Control/StatementFailure.h"
#include "Database/DatabaseConnection.h"
#include "Database/SqlQuery.h"
#include "Database/SqlText.h"
#include "Database/WriteTransaction.h"
#include "Log/Log.h"

#include <QJsonArray>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Nimbra {

namespace Control {

namespace UserEventJournal {

namespace {

// The outer join keeps events whose USER_ID is null or matches no user; their login reads as an
// empty string.
const QString journalFrom = QStringLiteral(
    "FROM USER_EVENT_JOURNAL as uej LEFT OUTER JOIN USERS as u ON u.ID = uej.USER_ID ");

SqlQuery &bindFilter(SqlQuery &query, const JournalEventFilter &filter)
{
    // Binds whose placeholder the clause lacks are left out: not every
    // driver ignores them.
    if (!filter.login.isEmpty())
        query.bindValue(QStringLiteral(":LOGIN"), filter.login);
    // Each bind here matches exactly one condition in whereClause, under the same test.
    if (!filter.eventType.isEmpty())
        query.bindValue(QStringLiteral(":EVENT_TYPE"), filter.eventType);
    if (filter.createdAfter.isValid())
        query.bindValue(QStringLiteral(":TIME_CREATE_AFTER"), filter.createdAfter);
    if (filter.createdBefore.isValid())
        query.bindValue(QStringLiteral(":TIME_CREATE_BEFORE"), filter.createdBefore);
    return query;
}

QString orderClause(const JournalEventFilter &filter)
{
    QString column;
    switch (filter.sortField) {
    case JournalEventFilter::SortById: column = QStringLiteral("uej.ID "); break;
    case JournalEventFilter::SortByTime: column = QStringLiteral("uej.TIME_CREATE "); break;
    case JournalEventFilter::SortByLogin: column = QStringLiteral("u.LOGIN "); break;
    // An unknown sort field adds no ORDER BY, leaving row order to the database.
    default: return QString();
    }
    return QStringLiteral("ORDER BY ") + column
           + (filter.descending ? QStringLiteral("DESC ") : QStringLiteral("ASC "));
}

// The database skips and cuts the page itself rather than sending every row
// before the offset.
QString pageClause(const JournalEventFilter &filter)
{
    if (filter.limit < 1)
        return QString();
    // A negative offset counts as zero: limit 20 with offset 40 gives "LIMIT 20 OFFSET 40", limit
    // 20 with offset -5 gives "LIMIT 20 OFFSET 0".
    return QStringLiteral("LIMIT %1 OFFSET %2").arg(filter.limit).arg(filter.offset < 1 ? 0 : filter.offset);
}

} // namespace

bool writeEvent(const UserEvent &event)
{
    DatabaseConnection connection;
    const Result written = WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        QSqlQuery insert(db);
        // A negative userId is stored as a null integer, so the event joins to no user.
        if (!SqlQuery::prepare(insert, QStringLiteral("insert into USER_EVENT_JOURNAL(USER_ID, TIME_CREATE, EVENT_TYPE) "
                                                      "values(:USER_ID, :TIME_CREATE_AFTER, :EVENT_TYPE)"))
                 .bindValue(QStringLiteral(":USER_ID"),
                            event.userId < 0 ? QVariant(QVariant::Int) : QVariant(event.userId))
                 .bindValue(QStringLiteral(":TIME_CREATE_AFTER"), event.time)
                 .bindValue(QStringLiteral(":EVENT_TYPE"), userEventTypeName(event.type))
                 .exec())
            return statementFailure(QStringLiteral("event insert error: %1").arg(lastErrorText(insert)));
        // The new journal row's id links the data rows written next, inside the same transaction
        // callback.
        const qint64 eventId = insert.lastInsertId().toLongLong();
        // A failed data insert makes the callback return a failure, and writeEvent then returns
        // false.
        return writeEventData(db, eventId, event.data) ? Result() : databaseFailure();
    });
    return !written.isError();
}

bool writeEventData(QSqlDatabase &db, qint64 eventId, const QHash<int, QString> &data)
{
    // No data means no statement is prepared at all.
    if (data.isEmpty())
        return true;
    QVariantList ids;
    QVariantList types;
    QVariantList texts;
    // One batch row per data item: the three lists run in parallel, element i of each forming row
    // i.
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        ids.append(eventId);
        types.append(userEventDataTypeName(it.key()));
        // Empty texts are stored as null strings.
        texts.append(it.value().isEmpty() ? QVariant(QVariant::String) : QVariant(it.value()));
    }
    QSqlQuery query(db);
    SqlQuery insert = SqlQuery::prepare(
        query, QStringLiteral("INSERT INTO USER_EVENT_DATA(EVENT_ID,DATA_TYPE,EVENT_DATA) VALUES(:ID, :TYPE, :DATA)"));
    if (insert.failed()) {
        Tessal::Log::error(QStringLiteral("insert event data prepare error: %1").arg(lastErrorText(query)));
        return false;
    }
    if (!insert.bindValues(QStringLiteral(":ID"), ids)
             .bindValues(QStringLiteral(":TYPE"), types)
             .bindValues(QStringLiteral(":DATA"), texts)
             .execBatch()) {
        Tessal::Log::error(QStringLiteral("insert event data error: %1").arg(lastErrorText(query)));
        return false;
    }
    return true;
}

QString whereClause(const JournalEventFilter &filter)
{
    QStringList conditions;
    if (!filter.login.isEmpty())
        conditions.append(QStringLiteral("LOGIN = :LOGIN "));
    if (!filter.eventType.isEmpty())
        conditions.append(QStringLiteral("uej.EVENT_TYPE = :EVENT_TYPE "));
    if (filter.createdAfter.isValid())
        conditions.append(QStringLiteral("uej.TIME_CREATE >= :TIME_CREATE_AFTER "));
    if (filter.createdBefore.isValid())
        conditions.append(QStringLiteral("uej.TIME_CREATE < :TIME_CREATE_BEFORE "));
    if (conditions.isEmpty())
        return QString();
    return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

JournalEvent eventFromRecord(const QSqlRecord &record)
{
    JournalEvent event;
    event.id = record.value(QStringLiteral("ID")).toInt();
    event.eventType = record.value(QStringLiteral("EVENT_TYPE")).toString();
    event.login = record.value(QStringLiteral("LOGIN")).toString();
    event.time = sqlUtcDateTime(record.value(QStringLiteral("TIME_CREATE")));
    return event;
}

Result queryEvents(const JournalEventFilter &filter, QList<JournalEvent> &events)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(true);
    QHash<int, int> indexById;
    QStringList idChunks;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        SqlQuery select = SqlQuery::prepare(
            query, QStringLiteral("SELECT uej.ID,uej.TIME_CREATE,uej.EVENT_TYPE,u.LOGIN ") + journalFrom
                       + whereClause(filter) + orderClause(filter) + pageClause(filter));
        if (!bindFilter(select, filter).exec())
            return statementFailure(
                QStringLiteral("failed to execute statement to get journal events: %1").arg(lastErrorText(query)));

        const qint64 offset = filter.offset < 1 ? 0 : filter.offset;
        const bool paged = !pageClause(filter).isEmpty();
        // With a page clause the database has already skipped the offset, so reading starts at the
        // first returned row; otherwise the offset is sought in the result itself.
        if (!query.seek(paged ? 0 : int(offset))) {
            // Seeking past the end with a positive offset yields an empty range of 0..0 with a
            // total of 0, and no count query runs.
            if (offset > 0) {
                Result empty;
                empty.rangeStart = 0;
                empty.rangeEnd = 0;
                empty.rangeTotal = 0;
                return empty;
            }
        } else if (filter.limit > 0) {
            do {
                const JournalEvent event = eventFromRecord(query.record());
                // A new id string starts every eventIdChunkSize events; with a size of 2, ids 7, 9
                // and 12 would give "7," "9," and then "12,".
                if (events.size() % eventIdChunkSize == 0)
                    idChunks.append(QString());
                // Maps each id to its position in events, so loadEventData can place data rows
                // that arrive in any order.
                indexById.insert(event.id, events.size());
                idChunks.last().append(QString::number(event.id) + QLatin1Char(','));
                events.append(event);
            } while (events.size() < filter.limit && query.next());
        }
    }
    const Result data = loadEventData(db, events, indexById, idChunks);
    if (data.isError())
        return data;
    // A page beside a wrong total is worse than no page.
    const qint64 total = countEvents(db, filter);
    if (total < 0)
        return databaseFailure();
    Result result;
    // The range uses the filter's offset as given: offset 40 with 20 events gives 40..59.
    result.rangeStart = filter.offset;
    result.rangeEnd = filter.offset + events.size() - 1;
    result.rangeTotal = total;
    return result;
}

Result loadEventData(QSqlDatabase &db, QList<JournalEvent> &events, const QHash<int, int> &indexById,
                     const QStringList &idChunks)
{
    for (QString chunk : idChunks) {
        // Drops the trailing comma each id brings, turning "7,9," into "7,9".
        chunk.chop(1);
        QSqlQuery query(db);
        query.setForwardOnly(true);
        // The ids are numbers this function's caller read from the table.
        if (!query.exec(QStringLiteral("SELECT ued.EVENT_ID,ued.DATA_TYPE,ued.EVENT_DATA FROM USER_EVENT_DATA as ued "
                                       "WHERE ued.EVENT_ID IN (%1)")
                            .arg(chunk)))
            return statementFailure(QStringLiteral("failed to execute get event data: %1").arg(lastErrorText(query)));
        while (query.next()) {
            const int index = indexById.value(query.value(0).toInt(), -1);
            // Rows for ids not on this page are ignored; an event's data pairs keep the order the
            // rows arrive in.
            if (index >= 0)
                events[index].data.append({query.value(1).toString(), query.value(2).toString()});
        }
    }
    return Result();
}

qint64 countEvents(QSqlDatabase &db, const JournalEventFilter &filter)
{
    QSqlQuery query(db);
    // USERS is joined only when a login has to be matched.
    const QString from = filter.login.isEmpty() ? QStringLiteral("FROM USER_EVENT_JOURNAL as uej ") : journalFrom;
    // No ORDER BY or page clause is added, so the count covers every row the filter matches, not
    // just the page.
    SqlQuery count = SqlQuery::prepare(query, QStringLiteral("SELECT count(*) ") + from + whereClause(filter));
    if (!bindFilter(count, filter).exec() || !query.next()) {
        Tessal::Log::error(QStringLiteral("failed to execute statement to count journal events: %1")
                               .arg(lastErrorText(query)));
        // -1 marks failure, since a real count is never negative.
        return -1;
    }
    return query.value(0).toLongLong();
}

Result usersInEvents(QStringList &logins)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(true);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Only users with at least one journal row are listed, sorted by login; events without a user
    // add nothing.
    if (!query.exec(QStringLiteral("SELECT u.LOGIN as NAME FROM USERS as u WHERE u.ID IN (SELECT DISTINCT "
                                   "uej.USER_ID FROM USER_EVENT_JOURNAL as uej) ORDER BY u.LOGIN")))
        return statementFailure(
            QStringLiteral("failed to execute statement to get users in events: %1").arg(lastErrorText(query)));
    // Logins are appended to whatever the caller's list already holds.
    while (query.next())
        logins.append(query.value(QStringLiteral("NAME")).toString());
    return Result();
}

QJsonObject rowToJson(const JournalEvent &event)
{
    QJsonObject object{{QStringLiteral("event_id"), event.id},
                       {QStringLiteral("event_type"), event.eventType},
                       {QStringLiteral("user_login"), event.login},
                       {QStringLiteral("event_utc_time"), event.time.toUTC().toString(Qt::ISODate)}};
    // The event_data key is left out entirely when the event has no data.
    if (!event.data.isEmpty()) {
        QJsonArray data;
        for (const auto &item : event.data)
            data.append(QJsonObject{{QStringLiteral("data_type"), item.first}, {QStringLiteral("data"), item.second}});
        object.insert(QStringLiteral("event_data"), data);
    }
    return object;
}

} // namespace UserEventJournal

} // namespace Control

} // namespace Nimbra
