#pragma once

#include "Control/UserEvent.h"
#include "Http/Result.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QSqlRecord;

namespace Nimbra {

namespace Control {

// One journal row as read back.
struct JournalEvent
{
    int id = 0;
    QDateTime time;
    QString eventType;
    // Empty for a row without a user.
    QString login;
    QList<QPair<QString, QString>> data;
};

struct JournalEventFilter
{
    enum SortField : quint8 {
        SortById = 0,
        SortByTime = 1,
        SortByLogin = 2,
    };

    qint64 offset = 0;
    int limit = 0;
    QDateTime createdAfter;
    QDateTime createdBefore;
    QString login;
    QString eventType;
    // Any other value leaves the rows unordered.
    quint8 sortField = SortById;
    bool descending = false;
};

namespace UserEventJournal {

// One event in a transaction of its own; true when all of it was committed.
bool writeEvent(const UserEvent &event);
bool writeEventData(QSqlDatabase &db, qint64 eventId, const QHash<int, QString> &data);
// A page of matching events with their data; the range fields carry first,
// last and total.
Result queryEvents(const JournalEventFilter &filter, QList<JournalEvent> &events);
// -1 when the count fails.
qint64 countEvents(QSqlDatabase &db, const JournalEventFilter &filter);
QString whereClause(const JournalEventFilter &filter);
// Ids go to the database in chunks of at most this many.
constexpr int eventIdChunkSize = 100;
Result loadEventData(QSqlDatabase &db, QList<JournalEvent> &events, const QHash<int, int> &indexById,
                     const QStringList &idChunks);
// Logins of the users that occur in the journal.
Result usersInEvents(QStringList &logins);
JournalEvent eventFromRecord(const QSqlRecord &record);
QJsonObject rowToJson(const JournalEvent &event);

} // namespace UserEventJournal

} // namespace Control

} // namespace Nimbra
