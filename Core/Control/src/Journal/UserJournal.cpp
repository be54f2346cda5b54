/*
 * Journals session open, close and timeout as one-statement user events, each posted when its
 * temporary ends. The session id is narrowed to int, and a null address becomes an empty text.
 */
#include "Journal/UserJournal.h"

#include "Control/UserEvent.h"
#include "Session/Session.h"

#include <QHostAddress>

namespace Nimbra {
namespace Control {

namespace {

QString addressText(const QHostAddress &address)
{
    return address.isNull() ? QString() : address.toString();
}

} // namespace

void journalUserSessionOpened(int userId, qint64 sessionId, const QHostAddress &address)
{
    UserEvent::userSessionOpened(userId).setSessionId(int(sessionId)).setIpAddress(addressText(address));
}

void journalUserSessionClosed(int userId, qint64 sessionId, const QHostAddress &address)
{
    UserEvent::userSessionClosed(userId).setSessionId(int(sessionId)).setIpAddress(addressText(address));
}

void journalSessionTimeout(const Session &session)
{
    UserEvent::userSessionClosedByTimeout(session.userId()).setSessionId(int(session.id()));
}

} // namespace Control
} // namespace Nimbra
