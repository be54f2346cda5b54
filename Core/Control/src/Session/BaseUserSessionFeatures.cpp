/*
 * Puts an account session's feature groups and identity into JSON replies. The two feature groups
 * come from subclass overrides.
 */
#include "Session/BaseUserSessionFeatures.h"

namespace Nimbra {
namespace Control {

void BaseUserSessionFeatures::writeFeatures(QJsonObject &features) const
{
    features.insert(QStringLiteral("study-list"), studyListFeatures());
    features.insert(QStringLiteral("viewer"), viewerFeatures());
}

Result BaseUserSessionFeatures::writeSessionInfo(const std::shared_ptr<Session> &, QJsonObject &reply,
                                                 HttpRequestController *) const
{
    // The session and controller arguments go unused, and the result is always success.
    reply.insert(QStringLiteral("userName"), m_userName);
    reply.insert(QStringLiteral("userId"), m_userId);
    return Result();
}

} // namespace Control
} // namespace Nimbra
