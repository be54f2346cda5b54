/*
 * Implements the link session features for a study on a PACS server. Writing the login reply opens
 * a remote study context on the owner's storage, stores its id in these features and registers
 * them with the storage node and the session; until then dataSource is empty. The viewer features
 * add remote opening actions and the export actions chosen by allowsStudyExport to the local ones,
 * and the link parameters also carry the server.
 */
#include "User/RemoteStudySessionFeatures.h"

#include "Node/Forwarding.h"
#include "Session/NodeSessions.h"
#include "Session/Session.h"
#include "User/LinkLogin.h"
#include "User/LinkStudyLookup.h"

namespace Nimbra {
namespace Control {
namespace Implementation {

RemoteStudySessionFeatures::RemoteStudySessionFeatures(const PacsServer &server, const LinkStudyTexts &texts,
                                                       int flags, const QJsonObject &extra, int ownerUserId)
    : StudyViewSessionFeatures(texts, flags, extra, ownerUserId), m_server(server)
{
}

Result RemoteStudySessionFeatures::writeSessionInfo(const std::shared_ptr<Session> &session, QJsonObject &reply,
                                                    HttpRequestController *controller) const
{
    // Writing the reply of a link login is what opens its remote study.
    auto self = std::const_pointer_cast<RemoteStudySessionFeatures>(shared_from_this());
    // This is a copy because openRemoteLinkStudy may fill a missing study uid; that filled copy is
    // what gets registered and written to the reply.
    LinkStudyTexts studyTexts = texts();
    qint64 remoteStudyId = -1;
    const Result opened = openRemoteLinkStudy(controller, ownerUserId(), m_server, studyTexts,
                                              session->storageNodeSession(), session->pageContextId(), remoteStudyId);
    if (opened.isError())
        return opened;
    // The id must be set before addStorageNodeStudy and registerDataSource, since both receive
    // these features and dataSource() stays empty while the id is -1.
    self->setRemoteStudyId(remoteStudyId);
    const Result added = addStorageNodeStudy(controller, session->storageNodeSession(), self);
    if (added.isError())
        return added;
    // The session may now name the remote study in its requests.
    holdContext(*session, HeldContext::RemoteStudy, remoteStudyId, session->storageNode());
    session->registerDataSource(ownerUserId(), studyTexts.studyUid, dataSource(), self);
    reply.insert(QStringLiteral("remoteStudyId"), remoteStudyId);
    writeLinkMembers(ownerUserId(), extra(), studyTexts, reply);
    return Result();
}

QJsonObject RemoteStudySessionFeatures::viewerFeatures() const
{
    const bool personal = allowsPersonalData();
    const QStringList exports = exportActions(allowsStudyExport());
    QJsonObject object;
    insertLocalAndRemoteActions(object, localActions(), remoteOpenActions(personal) + exports);
    return object;
}

DataSource RemoteStudySessionFeatures::dataSource() const
{
    const qint64 id = remoteStudyId();
    // A negative id, such as the initial -1, gives an empty source; id 7 gives the remote source
    // 7.
    return id < 0 ? DataSource() : DataSource(QStringLiteral("remote"), id);
}

LinkParameters RemoteStudySessionFeatures::linkParameters() const
{
    LinkParameters parameters = StudyViewSessionFeatures::linkParameters();
    parameters.server = m_server;
    return parameters;
}

} // namespace Implementation
} // namespace Control
} // namespace Nimbra
