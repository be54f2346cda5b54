#pragma once

#include "Http/Result.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
namespace Control {

class Session;
class SessionFeatures;

// Checks an account's credentials and makes its user or demo session; the
// caller registers it. Created, or the refusal.
Result loginUser(const QString &login, const QJsonObject &body, const QHostAddress &address,
                 std::shared_ptr<Session> &session, std::shared_ptr<SessionFeatures> &features);

} // namespace Control
} // namespace Nimbra
