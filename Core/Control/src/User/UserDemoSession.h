#pragma once

#include "Session/BaseUserSession.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// The demo account logged in without a password: any number at once, and
// not a full user session, so routes that need one refuse it.
class UserDemoSession : public BaseUserSession
{
public:
    using BaseUserSession::BaseUserSession;

    bool isSingleSessionPerUser() const override { return false; }
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
