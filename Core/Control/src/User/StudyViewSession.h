#pragma once

#include "Session/StudyViewSession.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// The session a study view link opens; it holds nothing of its own.
class StudyViewSession : public Control::StudyViewSession
{
public:
    using Control::StudyViewSession::StudyViewSession;
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
