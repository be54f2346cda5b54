#pragma once

#include "Session/UserSessionFeatures.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// What a logged-in user may do: everything.
class UserSessionFeatures : public Control::UserSessionFeatures
{
public:
    using Control::UserSessionFeatures::UserSessionFeatures;

    bool isAnonymized() const override { return false; }
    bool merge(const SessionFeatures &) override { return true; }
    QJsonObject studyListFeatures() const override;
    QJsonObject viewerFeatures() const override;
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
