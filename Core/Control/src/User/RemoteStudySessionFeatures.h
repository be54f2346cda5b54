#pragma once

#include "Query/PacsServer.h"
#include "User/StudyViewSessionFeatures.h"

#include <atomic>
#include <memory>

namespace Nimbra {
namespace Control {
namespace Implementation {

// A link's study on a PACS server; the storage role retrieves it into a
// remote study context, opened when the login reply is written.
class RemoteStudySessionFeatures : public StudyViewSessionFeatures,
                                   public std::enable_shared_from_this<RemoteStudySessionFeatures>
{
public:
    RemoteStudySessionFeatures(const PacsServer &server, const LinkStudyTexts &texts, int flags,
                               const QJsonObject &extra, int ownerUserId);

    Result writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                            HttpRequestController *controller) const override;
    QJsonObject viewerFeatures() const override;
    // Not valid until the remote study is open.
    DataSource dataSource() const override;
    LinkParameters linkParameters() const override;

    PacsServer server() const { return m_server; }
    qint64 remoteStudyId() const { return m_remoteStudyId.load(); }
    void setRemoteStudyId(qint64 id) { m_remoteStudyId.store(id); }

private:
    const PacsServer m_server;
    std::atomic<qint64> m_remoteStudyId{-1};
};

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
