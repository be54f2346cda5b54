#pragma once

#include "Session/UserSession.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// A logged-in account: one per user, listed in USER_SESSION while registered.
class UserSession : public Control::UserSession
{
public:
    using Control::UserSession::UserSession;

    void onAdded() override;
    void onRemoved() override;
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
