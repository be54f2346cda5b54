#pragma once

#include <QtGlobal>

class QHostAddress;

namespace Nimbra {
namespace Control {

class Session;

void journalUserSessionOpened(int userId, qint64 sessionId, const QHostAddress &address);
void journalUserSessionClosed(int userId, qint64 sessionId, const QHostAddress &address);
// "user_session_closed_by_timeout" of a session the registry let expire.
void journalSessionTimeout(const Session &session);

} // namespace Control
} // namespace Nimbra
