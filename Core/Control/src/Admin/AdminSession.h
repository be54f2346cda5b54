#pragma once

#include "Session/Session.h"

namespace Nimbra {
namespace Admin {

// The administrator's login: account 0, one at a time, with no node-side
// session and no page context.
class Session : public Control::Session
{
public:
    using Control::Session::Session;

    int userId() const override { return 0; }
    bool isSingleSessionPerUser() const override { return true; }
};

namespace Implementation {

class Session : public Admin::Session
{
public:
    using Admin::Session::Session;
};

} // namespace Implementation

} // namespace Admin
} // namespace Nimbra
