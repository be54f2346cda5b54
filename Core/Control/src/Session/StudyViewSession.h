#pragma once

#include "Session/Session.h"

namespace Nimbra {
namespace Control {

// A session opened through a study view link; it belongs to no account.
class StudyViewSession : public Session
{
public:
    using Session::Session;

    int userId() const override { return 0; }
    bool isSingleSessionPerUser() const override { return false; }
};

} // namespace Control
} // namespace Nimbra
