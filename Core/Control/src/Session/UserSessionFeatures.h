#pragma once

#include "Session/BaseUserSessionFeatures.h"

namespace Nimbra {
namespace Control {

// Features of a logged-in account with its own study list.
class UserSessionFeatures : public BaseUserSessionFeatures
{
public:
    using BaseUserSessionFeatures::BaseUserSessionFeatures;

    QJsonObject studyListFeatures() const override;
    QJsonObject viewerFeatures() const override;
};

} // namespace Control
} // namespace Nimbra
