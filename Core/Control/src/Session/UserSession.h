#pragma once

#include "Session/BaseUserSession.h"

namespace Nimbra {
namespace Control {

// A logged-in account with full rights; one per account.
class UserSession : public BaseUserSession
{
public:
    using BaseUserSession::BaseUserSession;

    bool isSingleSessionPerUser() const override { return true; }
};

} // namespace Control
} // namespace Nimbra
