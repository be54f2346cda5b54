#pragma once

#include "Session/BaseUserSessionFeatures.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// What the demo account may do: look at studies, nothing that changes them.
class UserDemoSessionFeatures : public BaseUserSessionFeatures
{
public:
    using BaseUserSessionFeatures::BaseUserSessionFeatures;

    bool isAnonymized() const override { return false; }
    bool merge(const SessionFeatures &) override { return true; }
    Result writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                            HttpRequestController *controller) const override;
    QJsonObject studyListFeatures() const override;
    QJsonObject viewerFeatures() const override;
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
