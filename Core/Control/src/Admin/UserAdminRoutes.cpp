/*
 * Serves the administrator's user and journal routes. Each account lives in the user table and
 * also has a counterpart on storage node 1, created through /user/add after the table row. If the
 * node refuses, the row is removed again. Updates are journaled with a UserEvent that is committed
 * only after the table write, and disabling an account closes its open sessions. Both the user
 * list and the event journal accept an HTTP Range in "items" and a sort query item, and reply with
 * range fields.
 */
#include "Admin/UserAdminRoutes.h"

#include "Admin/AdminSession.h"
#include "Context/ContextManager.h"
#include "Control/PasswordHash.h"
#include "Control/UserEvent.h"
#include "Control/UserEventJournal.h"
#include "Control/UserTable.h"
#include "Http/ApiErrors.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Journal/UserJournal.h"
#include "Node/Forwarding.h"
#include "Session/SessionErrors.h"
#include "Session/SessionManager.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

#include <limits>

namespace Nimbra {
namespace Admin {

namespace {

// Page size for a journal request that has no Range or has an open-ended one, both of which leave
// the count at -1.
constexpr qint64 defaultJournalPage = 100;

QJsonArray usersToJson(const QList<Control::UserInfo> &users)
{
    QJsonArray array;
    for (const Control::UserInfo &user : users)
        array.append(user.toJson());
    return array;
}

QJsonArray journalToJson(const QList<Control::JournalEvent> &events)
{
    QJsonArray array;
    for (const Control::JournalEvent &event : events)
        array.append(Control::UserEventJournal::rowToJson(event));
    return array;
}

// "id" or "login", then "asc" or "desc"; words compare with case.
Result userSorting(const QString &sort, Control::Database::UserSortKey &key, bool &ascending)
{
    // Splits on blanks and drops empty parts, so " login  desc " works. An empty or blank sort
    // means no sorting, in ascending order.
    const QStringList words = sort.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    key = Control::Database::UserSortKey::None;
    ascending = true;
    if (words.isEmpty())
        return Result();
    if (words.at(0) == QLatin1String("id"))
        key = Control::Database::UserSortKey::Id;
    else if (words.at(0) == QLatin1String("login"))
        key = Control::Database::UserSortKey::Login;
    else
        return Result::badRequest(QStringLiteral("unknown sorting field: %1").arg(words.at(0)));
    if (words.size() > 1) {
        if (words.at(1) == QLatin1String("desc"))
            ascending = false;
        else if (words.at(1) != QLatin1String("asc"))
            return Result::badRequest(QStringLiteral("unknown sorting direction: %1").arg(words.at(1)));
    }
    return Result();
}

QString sortKeyName(Control::Database::UserSortKey key)
{
    switch (key) {
    case Control::Database::UserSortKey::Id: return QStringLiteral("id");
    case Control::Database::UserSortKey::Login: return QStringLiteral("login");
    // None, and any other key, is reported to telemetry as "no_sorting".
    default: return QStringLiteral("no_sorting");
    }
}

// The journal splits at every single blank, so doubled blanks give an
// empty word that is refused.
Result journalSorting(const QString &sort, Control::JournalEventFilter &filter)
{
    // Unlike userSorting, empty parts are kept. An empty sort, or one starting with a blank,
    // yields an empty first field and is refused as an invalid field.
    const QStringList parts = sort.split(QLatin1Char(' '));
    const QString &field = parts.at(0);
    if (field == QLatin1String("id"))
        filter.sortField = Control::JournalEventFilter::SortById;
    else if (field == QLatin1String("time"))
        filter.sortField = Control::JournalEventFilter::SortByTime;
    else if (field == QLatin1String("user"))
        filter.sortField = Control::JournalEventFilter::SortByLogin;
    else
        return Result::badRequest("invalid sorting field name");
    filter.descending = false;
    if (parts.size() > 1) {
        if (parts.at(1) == QLatin1String("desc"))
            filter.descending = true;
        else if (parts.at(1) != QLatin1String("asc"))
            return Result::badRequest("invalid sorting order, expected 'asc' or 'desc'");
    }
    return Result();
}

HttpReply storageAddFailure(const HttpReply &reply)
{
    // The node's JSON error decides the reply. userAlreadyExists becomes a storage integrity 500,
    // any other named error becomes a 500 wrapping the status and error, and a body without an
    // error is passed on as the node sent it.
    const ApiError nested = ApiError::fromJson(reply.body);
    if (nested.error == QLatin1String("userAlreadyExists"))
        return HttpReply::fromResult(
            Result::internalError(Errors::storageNodeIntegrityError(QStringLiteral("storage user with same id already exists"))));
    if (!nested.error.isEmpty())
        return HttpReply::fromResult(Result::internalError(
            Control::storageNodeError(reply.status, QStringLiteral("failed to add user"), nested)));
    return reply;
}

} // namespace

void registerUserRoutes()
{
    using Control::sessionRoute;
    sessionRoute(QStringLiteral("/control/users")).add(Http::Post, addUser);
    sessionRoute(QStringLiteral("/control/users?sort=")).add(Http::Get, getUsers);
    sessionRoute(QStringLiteral("/control/users/{id}")).add(Http::Get, getUser);
    sessionRoute(QStringLiteral("/control/users/{id}")).add(Http::Put, updateUser);
    sessionRoute(QStringLiteral("/control/users/sessions/{id}")).add(Http::Delete, closeUserSession);
}

void registerJournalRoutes()
{
    // "sort" defaults to "id" so that an empty item can still be refused.
    Control::sessionRoute(QStringLiteral("/control/journal?sort=id&since=&until=&user=&eventType="))
        .add(Http::Get, getEventJournal);
    Control::sessionRoute(QStringLiteral("/control/journal/users")).add(Http::Get, getEventJournalUsers);
}

Result itemsRange(const QList<HttpRequestParser::RangeItem> &ranges, qint64 &offset, qint64 &count)
{
    if (ranges.isEmpty())
        return Result();
    if (ranges.size() > 1)
        return Result::badRequest("multiple ranges are not supported");
    const HttpRequestParser::RangeItem &range = ranges.first();
    // A start below 0 is refused as undefined.
    if (range.start < 0)
        return Result::badRequest("range start must be defined");
    if (range.unit.isEmpty())
        return Result::badRequest("invalid range");
    if (range.unit != "items")
        return Result::badRequest(QByteArrayLiteral("unknown range items: ") + range.unit);
    offset = range.start;
    // The end is inclusive: items=20-29 gives offset 20 and count 10. An open end such as
    // items=20- gives count -1, which the caller interprets.
    count = range.end < 0 ? -1 : range.end - range.start + 1;
    return Result();
}

Control::UserInfo userFromJson(int id, const QJsonObject &body, int absentStatus)
{
    Control::UserInfo user;
    user.id = id;
    user.login = body.value(QStringLiteral("login")).toString();
    const QJsonValue status = body.value(QStringLiteral("status"));
    // A present "status" becomes 1 only for a nonzero number; a string, bool or null reads as 0.
    // An absent "status" takes absentStatus: 1 for add and 0 for update, so an update body without
    // "status" disables the account.
    user.status = status.isUndefined() ? absentStatus : (status.isDouble() && status.toDouble() != 0 ? 1 : 0);
    const QJsonValue node = body.value(QStringLiteral("storageNodeId"));
    // An absent storageNodeId means node 1; a present value that is not an integer becomes 0.
    user.storageNodeId = node.isUndefined() ? 1 : node.toInt(0);
    return user;
}

QString passwordFromJson(const QJsonObject &body)
{
    const QJsonValue password = body.value(QStringLiteral("password"));
    // A null string means no password was given. A present non-string value becomes the non-null
    // empty string, which both callers refuse.
    return password.isUndefined() ? QString() : password.toString(QStringLiteral(""));
}

std::shared_ptr<Control::Session> findControlSession(qint64 id)
{
    ContextManager *manager = ContextManager::managerFor(Control::Session::contextTypeName());
    // Null when there is no manager for the session context type, the id is unknown, or the
    // context found is not a Control::Session.
    return manager ? std::dynamic_pointer_cast<Control::Session>(manager->find(id)) : nullptr;
}

ResultWithTelemetry<HttpReply> addUser(std::shared_ptr<Session> session, HttpRequestController *controller,
                                       QJsonObject body)
{
    // A new account is active unless the body says otherwise.
    Control::UserInfo user = userFromJson(-1, body, 1);
    // New accounts are accepted only on storage node 1.
    if (user.storageNodeId != 1)
        return {HttpReply::fromResult(Result::badRequest("invalid user storage node id")), TelemetryEvent()};
    // An account without a login or password would open to anybody.
    if (user.login.isEmpty())
        return {HttpReply::fromResult(Result::badRequest("empty login is not allowed")), TelemetryEvent()};
    const QString password = passwordFromJson(body);
    if (password.isEmpty())
        return {HttpReply::fromResult(Result::badRequest("empty password is not allowed")), TelemetryEvent()};
    user.passwordSalt = Control::generatePasswordSalt();
    user.setPassword(password);
    const Result created = Control::Database::createUser(user);
    if (created.isError())
        return {HttpReply::fromResult(created), TelemetryEvent()};

    QString scu = body.value(QStringLiteral("defaultScu")).toString();
    // Without a "defaultScu", the title is "AE" followed by the login, so login jdoe gives AEjdoe.
    if (scu.isEmpty())
        scu = QStringLiteral("AE") + user.login;
    QUrlQuery query;
    // The table's id is sent as the node's user id, so both sides refer to the account by the same
    // number.
    query.addQueryItem(QStringLiteral("id"), QString::number(user.id));
    query.addQueryItem(QStringLiteral("scu"), QString::fromLatin1(QUrl::toPercentEncoding(scu)));
    const HttpReply storage =
        Control::requestStorageNode(user.storageNodeId, QStringLiteral("/user/add"), query, QByteArray(), controller);
    // Undoes the table row so the account does not exist on one side only.
    if (storage.status >= 400) {
        Control::Database::removeUser(user.id);
        return {storageAddFailure(storage), TelemetryEvent()};
    }
    TelemetryEvent event(*session, TelemetryEvents::createUser);
    event.setUserId(user.id);
    return {HttpReply::fromResult(Result::created(QJsonObject{{QStringLiteral("id"), user.id}})), event};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> getUsers(std::shared_ptr<Session> session,
                                                          HttpRequestParser &request, QString sort)
{
    qint64 offset = 0;
    qint64 count = -1;
    const Result ranged = itemsRange(request.ranges(), offset, count);
    if (ranged.isError())
        return {ranged, TelemetryEvent()};
    Control::Database::UserSortKey key;
    bool ascending = true;
    const Result sorted = userSorting(sort, key, ascending);
    if (sorted.isError())
        return {sorted, TelemetryEvent()};
    // A Range without a sort field is refused, since paging needs a defined order; without a
    // Range, sorting is optional.
    if (!request.ranges().isEmpty() && key == Control::Database::UserSortKey::None)
        return {Result::badRequest("sorting field required"), TelemetryEvent()};

    QList<Control::UserInfo> users;
    Result found = Control::Database::findUsers(offset, count, key, ascending, users);
    if (found.isError()) {
        // A Range past the end with a known total gets the unit "items", so the reply can state
        // that total.
        if (found.kind == Result::RangeNotSatisfiable && found.rangeTotal >= 0)
            found.rangeUnit = "items";
        return {found, TelemetryEvent()};
    }

    TelemetryEvent event(*session, TelemetryEvents::getUsers);
    event.addValues(telemetryPagingValues(int(offset), int(count)))
        .addValues(telemetrySortingValues(sortKeyName(key), ascending));
    Result reply;
    // A full page, or no limit, answers 200 with the database's range. A short page becomes 416:
    // items=90-99 with 95 users returns 5, so the total is 90+5 = 95.
    if (count < 1 || users.size() == count) {
        reply = Result::ok(usersToJson(users));
        reply.rangeStart = found.rangeStart;
        reply.rangeEnd = found.rangeEnd;
        reply.rangeTotal = found.rangeTotal;
    } else {
        reply = Result(Result::RangeNotSatisfiable, QByteArray(), Http::None);
        reply.rangeTotal = offset + users.size();
    }
    reply.rangeUnit = "items";
    return {reply, event};
}

ResultWithTelemetry<Result> getUser(std::shared_ptr<Session> session, int userId)
{
    Control::UserInfo user;
    const Result found = Control::Database::findUserById(userId, user);
    if (found.isError())
        return {found, TelemetryEvent()};
    TelemetryEvent event(*session, TelemetryEvents::getUser);
    event.setUserId(userId);
    return {Result::ok(user.toJson()), event};
}

ResultWithTelemetry<Result> updateUser(std::shared_ptr<Session> session, QHostAddress address, QJsonObject body,
                                       int userId)
{
    Control::UserInfo changed = userFromJson(userId, body, 0);
    const QString password = passwordFromJson(body);
    // An absent password leaves it unchanged; an empty or non-string password is refused.
    if (!password.isNull() && password.isEmpty())
        return {Result::badRequest("empty password is not allowed"), TelemetryEvent()};
    Control::UserInfo stored;
    const Result found = Control::Database::findUserById(userId, stored);
    if (found.isError())
        return {found, TelemetryEvent()};

    // Written only once the change is committed.
    Control::UserEvent journal(int(Control::UserEventType::UserDataChanged), adminUserId, false);
    journal.setSessionId(int(session->id())).setIpAddress(address.isNull() ? QString() : address.toString());
    if (!changed.login.isEmpty() && changed.login != stored.login)
        journal.setLogins(stored.login, changed.login);
    if (changed.status != stored.status)
        journal.setNewStatus(changed.status);
    if (changed.storageNodeId != stored.storageNodeId)
        journal.setStorageNodes(stored.storageNodeId, changed.storageNodeId);
    if (!password.isNull()) {
        journal.setPasswordChanged();
        // The stored salt is reused, so only the password hash changes.
        changed.passwordSalt = stored.passwordSalt;
        changed.setPassword(password);
    }
    const Result updated = Control::Database::updateUser(changed);
    if (updated.isError())
        return {updated, TelemetryEvent()};
    journal.commit();
    // A disabled account keeps no way in: its open sessions end as a logout
    // would end them.
    if (changed.status == 0) {
        for (const qint64 closed : Control::closeUserSessions(userId))
            Control::journalUserSessionClosed(userId, closed, QHostAddress());
    }
    TelemetryEvent event(*session, TelemetryEvents::updateUser);
    event.setUserId(userId);
    return {updated, event};
}

ResultWithTelemetry<Result> closeUserSession(std::shared_ptr<Session> session, qint64 sessionId)
{
    const std::shared_ptr<Control::Session> found = findControlSession(sessionId);
    if (!found)
        return {Result::notFound(Errors::sessionNotFound()), TelemetryEvent()};
    // The event names the administrator as the one closing the session, not the session's owner.
    Control::UserEvent::userSessionClosed(adminUserId).setSessionId(int(sessionId)).setIpAddress(QString());
    Control::closeSession(sessionId);
    TelemetryEvent event(*session, TelemetryEvents::closeUserSession);
    event.setContextId(sessionId).setUserId(adminUserId);
    return {Result(), event};
}

ResultWithTelemetry<Result> getEventJournal(std::shared_ptr<Session> session, HttpRequestParser &request, QString sort,
                                            QDateTime since, QDateTime until, QString user, QString eventType)
{
    Control::JournalEventFilter filter;
    // A bound that is absent or invalid stays null; a valid one is converted to UTC first.
    filter.createdAfter = since.isValid() ? since.toUTC() : QDateTime();
    filter.createdBefore = until.isValid() ? until.toUTC() : QDateTime();
    filter.login = user;
    filter.eventType = eventType;
    qint64 offset = 0;
    qint64 count = -1;
    const Result ranged = itemsRange(request.ranges(), offset, count);
    if (ranged.isError())
        return {ranged, TelemetryEvent()};
    if (count < 0)
        count = defaultJournalPage;
    filter.offset = offset;
    // Clamped to the int range: items=0-4294967295 gives count 4294967296 and limit 2147483647.
    filter.limit = int(qMin<qint64>(count, std::numeric_limits<int>::max()));
    const Result sorted = journalSorting(sort, filter);
    if (sorted.isError())
        return {sorted, TelemetryEvent()};

    QList<Control::JournalEvent> events;
    const Result found = Control::UserEventJournal::queryEvents(filter, events);
    if (found.isError())
        return {found, TelemetryEvent()};
    Result reply = Result::ok(journalToJson(events));
    reply.rangeUnit = "items";
    reply.rangeTotal = found.rangeTotal;
    // An empty page has no first and last item: "items */total".
    if (!events.isEmpty()) {
        reply.rangeStart = found.rangeStart;
        reply.rangeEnd = found.rangeEnd;
    }
    TelemetryEvent event(*session, TelemetryEvents::getEventJournal);
    event.addValues(telemetryPagingValues(int(offset), int(count)))
        .addValues(telemetrySortingValues(sort.split(QLatin1Char(' ')).at(0), !filter.descending));
    return {reply, event};
}

Result getEventJournalUsers(std::shared_ptr<Session>)
{
    QStringList logins;
    const Result found = Control::UserEventJournal::usersInEvents(logins);
    if (found.isError())
        return found;
    // Returns the journal's logins as a JSON string array; this route returns no telemetry event.
    return Result::ok(QJsonArray::fromStringList(logins));
}

} // namespace Admin
} // namespace Nimbra
