#pragma once

#include "User/StudyViewSessionFeatures.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

// A link's study in its owner's storage.
class LocalStorageStudySessionFeatures : public StudyViewSessionFeatures
{
public:
    using StudyViewSessionFeatures::StudyViewSessionFeatures;

    Result writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                            HttpRequestController *controller) const override;
    QJsonObject viewerFeatures() const override;
    DataSource dataSource() const override;
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
