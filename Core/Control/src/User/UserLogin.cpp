#include "User/UserLogin.h"

#include "Session/SessionErrors.h"

namespace Nimbra {
namespace Control {

// Accounts are not readable yet: every login is refused.
Result loginUser(const QString &, const QJsonObject &, const QHostAddress &, std::shared_ptr<Session> &,
                 std::shared_ptr<SessionFeatures> &)
{
    return Result::forbidden(authenticationFailureError());
}

} // namespace Control
} // namespace Nimbra
