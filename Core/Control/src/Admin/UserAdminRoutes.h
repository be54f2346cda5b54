#pragma once

#include "Control/UserInfo.h"
#include "Http/HttpRequestParser.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {
class Session;
}

namespace Admin {

class Session;

// The journal events of the administrator's actions name the administrator.
constexpr int adminUserId = 0;

// The user accounts, page by page, and the user event journal.
void registerUserRoutes();
void registerJournalRoutes();

ResultWithTelemetry<HttpReply> addUser(std::shared_ptr<Session> session, HttpRequestController *controller,
                                       QJsonObject body);
ResultWithTelemetry<Result, EveryReplyTelemetry> getUsers(std::shared_ptr<Session> session,
                                                          HttpRequestParser &request, QString sort);
ResultWithTelemetry<Result> getUser(std::shared_ptr<Session> session, int userId);
ResultWithTelemetry<Result> updateUser(std::shared_ptr<Session> session, QHostAddress address, QJsonObject body,
                                       int userId);
ResultWithTelemetry<Result> closeUserSession(std::shared_ptr<Session> session, qint64 sessionId);

ResultWithTelemetry<Result> getEventJournal(std::shared_ptr<Session> session, HttpRequestParser &request, QString sort,
                                            QDateTime since, QDateTime until, QString user, QString eventType);
Result getEventJournalUsers(std::shared_ptr<Session> session);

// Offset and count of an "items" Range header; both keep their defaults
// without one.
Result itemsRange(const QList<HttpRequestParser::RangeItem> &ranges, qint64 &offset, qint64 &count);
// A change without "status" disables the user, as clients rely on.
Control::UserInfo userFromJson(int id, const QJsonObject &body, int absentStatus);
// Null when the body has no "password".
QString passwordFromJson(const QJsonObject &body);
std::shared_ptr<Control::Session> findControlSession(qint64 id);

} // namespace Admin
} // namespace Nimbra
