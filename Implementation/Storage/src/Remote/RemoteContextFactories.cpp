#include "Event/LocalEventHandler.h"
#include "Remote/PacsServerContext.h"
#include "Remote/RemoteStudyContext.h"

// The final storage contexts of this process: their events go straight to
// the control role's event queues in the same process.

class RemoteStudyContext final : public Nimbra::Storage::RemoteStudyContext
{
public:
    using Nimbra::Storage::RemoteStudyContext::RemoteStudyContext;
    // The work may still post events while it stops.
    ~RemoteStudyContext() override { cancelAll(); }

    bool sendEvent(const QJsonObject &envelope) override { return Nimbra::postLocalEvent(envelope); }

protected:
    void onClosed() override {}
};

class PacsServerContext final : public Nimbra::Storage::PacsServerContext
{
public:
    using Nimbra::Storage::PacsServerContext::PacsServerContext;
    ~PacsServerContext() override { stopFindStudiesThread(); }

    bool sendEvent(const QJsonObject &envelope) override { return Nimbra::postLocalEvent(envelope); }
};

namespace Nimbra::Storage {

std::shared_ptr<RemoteStudyContext> makeRemoteStudyContext(qint64 id, const std::shared_ptr<DicomStudy> &study,
                                                           const PacsServer &server, int serverUserId, int userId)
{
    return std::make_shared<::RemoteStudyContext>(id, study, server, serverUserId, userId);
}

std::shared_ptr<PacsServerContext> makePacsServerContext(qint64 id, const std::shared_ptr<Context> &pageContext,
                                                         int userId, const PacsServer &server)
{
    return std::make_shared<::PacsServerContext>(id, pageContext, userId, server);
}

} // namespace Nimbra::Storage
