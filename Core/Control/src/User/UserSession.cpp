#include "User/UserSession.h"

#include "Control/UserSessionTable.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// A failed statement is logged by the table and never fails a login or a close.
void UserSession::onAdded()
{
    Database::addUserSession(userId(), id());
}

void UserSession::onRemoved()
{
    Database::removeUserSessions(userId());
}

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
