#pragma once

#include <QtGlobal>

namespace Nimbra {

namespace Control {

namespace Database {

// USER_SESSION: the one open login session of a user. Failures are logged;
// the callers go on either way.
bool addUserSession(int userId, qint64 sessionId);
// True when a row was deleted.
bool removeUserSessions(int userId);
// Empties the table: no session outlives the process.
bool clearUserSessions();

} // namespace Database

} // namespace Control

} // namespace Nimbra
