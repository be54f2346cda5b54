/*
 * Tests the user event journal. It covers building the query's WHERE clause, naming event and data
 * codes, and handing committed events to a poster callback. It also covers writing events to
 * USER_EVENT_JOURNAL and USER_EVENT_DATA and reading them back in pages. The helpers build events
 * with fixed UTC times and write them directly through writeEvent. The Journal fixture's query
 * helper runs queryEvents and can return the Result that carries the page range.
 */
#include "Control/UserEvent.h"
#include "Control/UserEventJournal.h"

#include "ControlFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

// Every event falls on the same fixed day, so test times differ only by the clock arguments and
// always carry UTC.
QDateTime utc(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 6, 1), QTime(hour, minute, second), Qt::UTC);
}

// An event that is written by the test, never handed to a journal thread.
UserEvent event(int type, int userId, const QDateTime &time)
{
    UserEvent made(type, userId, false);
    made.time = time;
    return made;
}

// An empty filter yields an empty string. Set fields are appended with " AND " in a fixed order,
// each fragment bringing its own padding, which explains the double spaces.
TEST(JournalClause, CollectsTheSetConditionsInOrder)
{
    JournalEventFilter filter;
    EXPECT_EQ(UserEventJournal::whereClause(filter), QString());
    filter.login = QStringLiteral("user");
    EXPECT_EQ(UserEventJournal::whereClause(filter), QStringLiteral(" WHERE LOGIN = :LOGIN "));
    filter.eventType = QStringLiteral("user_auth_error");
    filter.createdBefore = utc(1);
    // The login condition has no table alias, while the event type and the time bound use uej; the
    // upper time bound is strict.
    EXPECT_EQ(UserEventJournal::whereClause(filter),
              QStringLiteral(" WHERE LOGIN = :LOGIN  AND uej.EVENT_TYPE = :EVENT_TYPE  AND uej.TIME_CREATE < "
                             ":TIME_CREATE_BEFORE "));
}

// Codes with no known name print as "event(N)" and "data(N)".
TEST(JournalNames, UnnamedCodesGetNumberedNames)
{
    UserEvent made(2, 1, false);
    // All data is kept as text: setting NewStatus twice keeps the last value, "0", and
    // PasswordChanged stores "true".
    made.setNewStatus(1).setNewStatus(0).setPasswordChanged().setData(12, QStringLiteral("x"));
    EXPECT_EQ(userEventTypeName(made.type), QStringLiteral("event(2)"));
    EXPECT_EQ(userEventDataTypeName(12), QStringLiteral("data(12)"));
    EXPECT_EQ(made.data.value(int(UserEventDataType::NewStatus)), QStringLiteral("0"));
    EXPECT_EQ(made.data.value(int(UserEventDataType::PasswordChanged)), QStringLiteral("true"));
}

TEST(JournalPosting, AutoCommitEventsAreHandedOverOnce)
{
    QList<UserEvent> posted;
    // The lambda captures a local list by reference, so the poster is reset before the asserts,
    // leaving no callback into a dead list for later tests.
    UserEvent::setPoster([&](const UserEvent &e) { posted.append(e); });
    {
        UserEvent opened = UserEvent::userSessionOpened(3);
        opened.setSessionId(9);
        opened.commit();
    }
    { UserEvent quiet(int(UserEventType::UserDataChanged), 3, false); }
    UserEvent::setPoster(nullptr);
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted.first().type, int(UserEventType::UserSessionOpened));
    EXPECT_EQ(posted.first().data.value(int(UserEventDataType::SessionId)), QStringLiteral("9"));
}

class Journal : public ControlTableTest
{
protected:
    QList<JournalEvent> query(const JournalEventFilter &filter, Result *result = nullptr)
    {
        QList<JournalEvent> events;
        const Result answer = UserEventJournal::queryEvents(filter, events);
        // EXPECT rather than ASSERT, so the events are still returned for the caller's checks
        // after a failed query.
        EXPECT_FALSE(answer.isError()) << answer.body.toStdString();
        if (result)
            *result = answer;
        return events;
    }
};

TEST_P(Journal, EventReadsBackInUtcWithItsData)
{
    UserEvent written = event(int(UserEventType::UserAuthError), 1, utc(12));
    written.setIpAddress(QStringLiteral("127.0.0.1")).setReason(QString());
    ASSERT_TRUE(UserEventJournal::writeEvent(written));
    ASSERT_TRUE(UserEventJournal::writeEvent(event(int(UserEventType::AdminAuthError), -1, utc(13))));

    JournalEventFilter filter;
    filter.limit = 10;
    // The event at exactly 12:00:00 is returned while the one at 13:00 is not, so the lower bound
    // includes its time and the upper bound, one second later, excludes it.
    filter.createdAfter = utc(12);
    filter.createdBefore = utc(12, 0, 1);
    const QList<JournalEvent> events = query(filter);
    ASSERT_EQ(events.size(), 1);
    const QJsonObject json = UserEventJournal::rowToJson(events.first());
    EXPECT_EQ(json.value("event_utc_time").toString(), QStringLiteral("2026-06-01T12:00:00Z"));
    EXPECT_EQ(json.value("event_type").toString(), QStringLiteral("user_auth_error"));
    // User id 1 has the login "user", as the user table tests show.
    EXPECT_EQ(json.value("user_login").toString(), QStringLiteral("user"));
    QStringList items;
    for (const QJsonValue &item : json.value("event_data").toArray())
        items.append(item["data_type"].toString() + '=' + item["data"].toString());
    items.sort();
    EXPECT_EQ(items, (QStringList{"ip_address=127.0.0.1", "reason="}));
    // An empty text is stored as NULL.
    EXPECT_EQ(count("USER_EVENT_DATA where EVENT_DATA is null"), 1);

    filter = JournalEventFilter();
    filter.limit = 10;
    filter.eventType = QStringLiteral("admin_auth_error");
    const QList<JournalEvent> anonymous = query(filter);
    ASSERT_EQ(anonymous.size(), 1);
    const QJsonObject bare = UserEventJournal::rowToJson(anonymous.first());
    // The event for user -1 has no login, and with no data items the event_data key is left out
    // rather than given an empty array.
    EXPECT_EQ(bare.value("user_login").toString(), QString());
    EXPECT_FALSE(bare.contains("event_data"));
    EXPECT_EQ(bare.value("event_utc_time").toString(), QStringLiteral("2026-06-01T13:00:00Z"));
}

TEST_P(Journal, PagesCarryTheirDataAndTheTotal)
{
    for (int i = 0; i < 250; ++i) {
        // Event i is written at 10:00 plus i seconds (i = 249 gives 10:04:09) for user 1 when i is
        // odd and user -1 otherwise, so 125 events belong to "user". The session id i lets each
        // returned row be matched to its write.
        UserEvent written = event(int(UserEventType::UserSessionOpened), i % 2 ? 1 : -1, utc(10, i / 60, i % 60));
        written.setSessionId(i);
        ASSERT_TRUE(UserEventJournal::writeEvent(written));
    }
    JournalEventFilter filter;
    filter.limit = 300;
    filter.sortField = JournalEventFilter::SortByTime;
    Result page;
    QList<JournalEvent> events = query(filter, &page);
    ASSERT_EQ(events.size(), 250);
    EXPECT_EQ(page.rangeStart, 0);
    EXPECT_EQ(page.rangeEnd, 249);
    EXPECT_EQ(page.rangeTotal, 250);
    // Every event got its own data, across the three id lists.
    for (int i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i].data.size(), 1) << i;
        EXPECT_EQ(events[i].data.first().second, QString::number(i));
    }

    filter.login = QStringLiteral("user");
    filter.offset = 100;
    filter.limit = 10;
    filter.descending = true;
    events = query(filter, &page);
    ASSERT_EQ(events.size(), 10);
    // User 1's events are the odd i from 1 to 249; newest first, position k holds i = 249 - 2k, so
    // offset 100 starts at 49.
    EXPECT_EQ(events.first().data.first().second, QStringLiteral("49"));
    EXPECT_EQ(page.rangeStart, 100);
    EXPECT_EQ(page.rangeEnd, 109);
    EXPECT_EQ(page.rangeTotal, 125);

    // An offset at the total returns no rows and all-zero range fields. A filter with no matches
    // at all, next, gives rangeEnd -1 instead.
    filter.offset = 125;
    events = query(filter, &page);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(page.rangeStart, 0);
    EXPECT_EQ(page.rangeEnd, 0);
    EXPECT_EQ(page.rangeTotal, 0);

    filter.login = QStringLiteral("nobody");
    filter.offset = 0;
    events = query(filter, &page);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(page.rangeStart, 0);
    EXPECT_EQ(page.rangeEnd, -1);
    EXPECT_EQ(page.rangeTotal, 0);

    QStringList logins;
    ASSERT_FALSE(UserEventJournal::usersInEvents(logins).isError());
    // Only "user" is listed because the user -1 events carry no login.
    EXPECT_EQ(logins, QStringList{"user"});
}

TEST_P(Journal, FailedWritesLeaveNothingBehind)
{
    // User 4242 has no row here, so the journal insert itself fails.
    UserEvent orphan = event(int(UserEventType::UserDataChanged), 4242, utc(9));
    EXPECT_FALSE(UserEventJournal::writeEvent(orphan));
    EXPECT_TRUE(logged(QStringLiteral("event insert error: ")));

    // The journal row goes when its data cannot follow.
    UserEvent withData = event(int(UserEventType::UserDataChanged), 1, utc(9));
    withData.setLogins(QStringLiteral("a"), QStringLiteral("b"));
    // With the data table gone, the journal insert can succeed but the data insert cannot. The
    // zero count shows the journal row does not remain, and that the earlier failed write left
    // nothing either.
    ASSERT_TRUE(exec("drop table USER_EVENT_DATA"));
    EXPECT_FALSE(UserEventJournal::writeEvent(withData));
    EXPECT_TRUE(logged(QStringLiteral("insert event data")));
    EXPECT_EQ(count("USER_EVENT_JOURNAL"), 0);
}

TEST_P(Journal, UnreadableDataFailsThePage)
{
    ASSERT_TRUE(UserEventJournal::writeEvent(event(int(UserEventType::UserAuthError), 1, utc(8))));
    JournalEventFilter filter;
    filter.limit = 5;
    // An unknown sort code leaves the rows unordered.
    filter.sortField = 3;
    ASSERT_EQ(query(filter).size(), 1);
    // The first query proves the row reads back; dropping the data table then fails the whole page
    // with InternalError even though the journal rows are still readable.
    ASSERT_TRUE(exec("drop table USER_EVENT_DATA"));
    QList<JournalEvent> events;
    const Result result = UserEventJournal::queryEvents(filter, events);
    EXPECT_EQ(result.kind, Result::InternalError);
    EXPECT_TRUE(logged(QStringLiteral("failed to execute get event data: ")));
}

INSTANTIATE_FOR_EVERY_DIALECT(Journal);

} // namespace
