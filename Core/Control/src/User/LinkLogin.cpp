/*
 * Turns a study view link in a request query into a study opened in a session.
 * resolveLinkParameters reads the link either from its stored record by token or from query items
 * under the configured policy. It then looks up the owner, or the shared PACS server when there is
 * no owner. loginByLink builds a new study-view session around the link, joinLinkStudy adds the
 * study to an existing session under a new page context, and describeLink only reports it. A study
 * named only by accession number is looked up on a storage node to get its UID. Whether a valid
 * PACS server is set decides between remote and local storage features.
 */
#include "User/LinkLogin.h"

#include "Context/ContextManager.h"
#include "Control/PacsServerTable.h"
#include "Control/StudyViewLinkTable.h"
#include "Control/UserTable.h"
#include "Http/ApiErrors.h"
#include "Node/Forwarding.h"
#include "Query/QueryItems.h"
#include "Session/BaseUserSession.h"
#include "Session/NodeSessions.h"
#include "Session/PageContext.h"
#include "Session/SecretCompare.h"
#include "Session/SessionRoutes.h"
#include "Settings/Configuration.h"
#include "User/LinkStudyLookup.h"
#include "User/LocalStorageStudySessionFeatures.h"
#include "User/RemoteStudySessionFeatures.h"
#include "User/StudyViewSession.h"

namespace Nimbra {
namespace Control {

namespace {

// Sessions without an account are placed on the first storage node.
constexpr int ownerlessStorageNode = 1;

// A token only matches the stored one exactly; an empty one never does.
bool tokenMatches(const QUrlQuery &query, const QString &item, const QJsonValue &stored)
{
    bool present = false;
    const QString presented = queryItemValue(query, item, &present);
    const QString expected = stored.toString();
    if (!present || presented.isEmpty() || expected.isEmpty())
        return false;
    // Both tokens are compared as UTF-8 bytes in constant time, so how long the check takes does
    // not depend on how many leading characters agree.
    return equalInConstantTime(presented.toUtf8(), expected.toUtf8());
}

Result readStoredLink(const QUrlQuery &query, const QString &token, LinkParameters &parameters, QString &ownerLogin,
                      QString &serverName)
{
    qint64 id = -1;
    int userId = 0;
    Tessal::Dicom::StudyListRecord study;
    QJsonObject stored;
    // A failing lookup, for example an unknown token, is returned unchanged.
    const Result found = Database::findStudyViewLink(token, id, userId, study, stored);
    if (found.isError())
        return found;
    parameters.texts.studyUid = stored.value(LinkItems::studyUid()).toString();
    parameters.texts.accessionNumber = stored.value(LinkItems::accessionNumber()).toString();
    parameters.texts.seriesUid = stored.value(LinkItems::seriesUid()).toString();
    // The link opens anonymised unless the query carries the matching deanonymization token, and
    // download is allowed only with the matching download token. A bare "link=..." therefore opens
    // anonymised and without download.
    if (!tokenMatches(query, LinkItems::deanonymization(), stored.value(LinkItems::deanonymizationToken())))
        parameters.flags |= LinkAnonymized;
    if (tokenMatches(query, LinkItems::download(), stored.value(LinkItems::downloadToken())))
        parameters.flags |= LinkDownloadAllowed;
    ownerLogin = stored.value(LinkItems::user()).toString();
    serverName = stored.value(LinkItems::pacsServer()).toString();
    // Neither token may reach whoever holds only the link, and owner and
    // server are told apart.
    for (const QString &key : {LinkItems::deanonymizationToken(), LinkItems::downloadToken(), LinkItems::user(),
                               LinkItems::pacsServer()})
        stored.remove(key);
    // Whatever else the record holds is reported to the client as "params" by writeLinkMembers.
    parameters.extra = stored;
    return Result();
}

Result readParameterLink(const QUrlQuery &query, LinkParameters &parameters, QString &ownerLogin, QString &serverName)
{
    // The policy sets the flags before any item is read. Under Anonymized every parameter link
    // opens anonymised, under Download it may be downloaded but is not anonymised, and under
    // Allowed neither flag is set.
    switch (Configuration::linkByParamsPolicy()) {
    case LinkByParamsPolicy::Forbidden:
        return Result::forbidden(Errors::sessionTypeProhibited());
    case LinkByParamsPolicy::Anonymized:
        parameters.flags |= LinkAnonymized;
        break;
    case LinkByParamsPolicy::Download:
        parameters.flags |= LinkDownloadAllowed;
        break;
    case LinkByParamsPolicy::Allowed:
        break;
    }
    // Missing texts are not rejected here; resolveLinkParameters checks that a study UID or an
    // accession number is present.
    parameters.texts.studyUid = queryItemValue(query, LinkItems::studyUid());
    parameters.texts.accessionNumber = queryItemValue(query, LinkItems::accessionNumber());
    parameters.texts.seriesUid = queryItemValue(query, LinkItems::seriesUid());
    ownerLogin = queryItemValue(query, LinkItems::user());
    serverName = queryItemValue(query, LinkItems::pacsServer());
    return Result();
}

Result ownerDisabled()
{
    return Result::forbidden("link owner is disabled");
}

// The three texts are joined in order without a separator. For example, studyUid "1.2" with
// accession number "A7" and no series gives "1.2A7".
QByteArray keySeed(const LinkStudyTexts &texts)
{
    return (texts.studyUid + texts.accessionNumber + texts.seriesUid).toUtf8();
}

std::shared_ptr<SessionFeatures> makeFeatures(const LinkParameters &parameters, int ownerId, qint64 remoteStudyId)
{
    // A valid server gives remote features that carry the remote study id; otherwise the study is
    // read from local storage.
    if (parameters.server.isValid())
        return makeRemoteStudyFeatures(parameters.server, ownerId, parameters.texts, parameters.flags,
                                       parameters.extra, remoteStudyId);
    return makeLocalStorageStudyFeatures(ownerId, parameters.texts, parameters.flags, parameters.extra);
}

void releasePageContext(const std::shared_ptr<PageContext> &pageContext)
{
    // Does nothing for a null context or when no manager serves page contexts.
    if (!pageContext)
        return;
    if (ContextManager *manager = ContextManager::managerFor(PageContext::contextTypeName()))
        manager->release(pageContext->id());
}

} // namespace

Result resolveLinkParameters(const QUrlQuery &query, LinkParameters &parameters)
{
    QString ownerLogin;
    QString serverName;
    bool hasToken = false;
    // A "link" item that is present, even with an empty value, selects the stored record; only
    // when it is absent are the query items read.
    const QString token = queryItemValue(query, LinkItems::link(), &hasToken);
    const Result read = hasToken ? readStoredLink(query, token, parameters, ownerLogin, serverName)
                                 : readParameterLink(query, parameters, ownerLogin, serverName);
    if (read.isError())
        return read;

    // With an owner, a server name names one of the owner's own servers and is built from the name
    // alone, without a table lookup.
    if (!ownerLogin.isEmpty()) {
        const Result owner = Database::findUserByLogin(ownerLogin, parameters.owner);
        if (owner.isError())
            return owner;
        if (!serverName.isEmpty()) {
            Tessal::Dicom::ConnectionParameters none;
            none.charset = 1;
            parameters.server = PacsServer::fromConnectionParameters(true, serverName, none);
        }
    } else if (!serverName.isEmpty()) {
        // Without an owner, the server must exist by name among the shared servers, and a failed
        // lookup is returned as is.
        const Result server = Database::findPacsServerByName(serverName, parameters.server);
        if (server.isError())
            return server;
    }

    // An accession number alone is enough here; the callers look up the study UID later.
    if (parameters.texts.studyUid.isEmpty() && parameters.texts.accessionNumber.isEmpty())
        return Result::internalError(Errors::studyIdentifierRequired());
    // For example, a parameter link with a studyUid but with neither user nor pacsServer is
    // refused as an invalid study source.
    if (!parameters.hasOwner() && !parameters.server.isValid())
        return Result::forbidden(Errors::invalidStudySource());
    return Result();
}

Result loginByLink(HttpRequestController *controller, const QUrlQuery &query, std::shared_ptr<Session> &session,
                   std::shared_ptr<SessionFeatures> &features)
{
    LinkParameters parameters;
    const Result resolved = resolveLinkParameters(query, parameters);
    if (resolved.isError())
        return resolved;
    // The session id is taken only after the link has resolved.
    const qint64 sessionId = nextSessionId();
    const QByteArray seed = keySeed(parameters.texts);

    std::shared_ptr<Session> made;
    // With no owner, resolveLinkParameters has already required a valid shared server, so this
    // branch always builds remote features with owner 0.
    if (!parameters.hasOwner()) {
        if (parameters.texts.studyUid.isEmpty()) {
            const Result found = findLinkStudyByAccessionNumber(controller, ownerlessStorageNode, parameters);
            if (found.isError())
                return found;
        }
        features = makeRemoteStudyFeatures(parameters.server, 0, parameters.texts, parameters.flags,
                                           parameters.extra);
        made = std::make_shared<Implementation::StudyViewSession>(sessionId,
                                                                  SessionParams(ownerlessStorageNode, seed));
        made->setStorageSessionRequired();
    } else {
        const UserInfo &owner = parameters.owner;
        // An owner with status 0 is refused as disabled before any storage node is asked.
        if (owner.status == 0)
            return ownerDisabled();
        if (parameters.texts.studyUid.isEmpty()) {
            const Result found = findLinkStudyByAccessionNumber(controller, owner.storageNodeId, parameters);
            if (found.isError())
                return found;
        }
        made = std::make_shared<Implementation::StudyViewSession>(sessionId, SessionParams(owner.storageNodeId, seed));
        features = makeFeatures(parameters, owner.id, -1);
        // The owner's node is recorded for the owner's id. It is the same node the session was
        // made on.
        made->setStorageNodeOfUser(owner.id, made->storageNode());
    }
    session = made;
    // A remote study registers once it is open.
    if (!parameters.server.isValid())
        session->registerDataSource(parameters.owner.id, parameters.texts.studyUid,
                                    DataSource(qint64(parameters.owner.id)), features);
    return Result::created();
}

Result joinLinkStudy(HttpRequestController *controller, const QUrlQuery &query, const std::shared_ptr<Session> &session,
                     std::shared_ptr<SessionFeatures> &features, std::shared_ptr<PageContext> &pageContext,
                     QJsonObject &reply)
{
    LinkParameters parameters;
    const Result resolved = resolveLinkParameters(query, parameters);
    if (resolved.isError())
        return resolved;
    // Only user sessions, including demo sessions, and study-view sessions can take a link; any
    // other session fails.
    const auto userSession = std::dynamic_pointer_cast<BaseUserSession>(session);
    if (!userSession && !std::dynamic_pointer_cast<StudyViewSession>(session))
        return Result::failure();

    NodeSession nodeSession = session->storageNodeSession();
    const bool hasOwner = parameters.hasOwner();
    if (hasOwner) {
        if (parameters.owner.status == 0)
            return ownerDisabled();
        const int ownerNode = parameters.owner.storageNodeId;
        // When the owner lives on another node, the session reuses a foreign storage session
        // there, or creates one with the same session id as on its home node. For example, a
        // session holding storage session 57 on node 1 and an owner on node 3 creates session 57
        // on node 3 and records {3, 57}.
        if (ownerNode != nodeSession.first) {
            qint64 foreign = session->foreignStorageSession(ownerNode);
            if (foreign < 0) {
                foreign = nodeSession.second;
                const Result created =
                    createStorageNodeSession(controller, session->userId(), {ownerNode, foreign}, nullptr);
                // The creation error's own message is replaced by a fixed one.
                if (created.isError())
                    return Result::internalError("storage session creating error");
                session->addForeignStorageSession({ownerNode, foreign});
            }
            nodeSession = {ownerNode, foreign};
        }
    }
    if (parameters.texts.studyUid.isEmpty()) {
        // The study is looked up on the node that will hold it, so it is the owner's node for a
        // foreign owner.
        const Result found = findLinkStudyByAccessionNumber(controller, nodeSession.first, parameters);
        if (found.isError())
            return found;
    }
    const Result page = createPageContext(controller, session, pageContext, nodeSession.first);
    // The context reference is cleared so that the caller never holds a context whose creation
    // failed.
    if (page.isError()) {
        pageContext.reset();
        return page;
    }

    // An ownerless link uses owner id 0, both for its data source and in the reply.
    const int ownerId = hasOwner ? parameters.owner.id : 0;
    DataSource source = DataSource(qint64(ownerId));
    qint64 remoteStudyId = -1;
    if (parameters.server.isValid()) {
        const Result opened = openRemoteLinkStudy(controller, ownerId, parameters.server, parameters.texts,
                                                  nodeSession, pageContext->id(), remoteStudyId);
        // The page context is released through its manager before the reference is cleared, so no
        // context is left registered after a failed open.
        if (opened.isError()) {
            releasePageContext(pageContext);
            pageContext.reset();
            return opened;
        }
        source = DataSource(QStringLiteral("remote"), remoteStudyId);
        reply.insert(QStringLiteral("remoteStudyId"), remoteStudyId);
    }
    writeLinkMembers(ownerId, parameters.extra, parameters.texts, reply);

    const bool foreignOwner = hasOwner && parameters.owner.id != session->userId();
    // Study-view and demo sessions, and links to another user's study, get new features that the
    // storage node must accept. A user following a link to their own study keeps the session's
    // existing features.
    if (!userSession || foreignOwner) {
        features = makeFeatures(parameters, ownerId, remoteStudyId);
        // Rights are registered only for a study the storage role took.
        const Result added = addStorageNodeStudy(controller, nodeSession, features);
        if (added.isError()) {
            releasePageContext(pageContext);
            pageContext.reset();
            return added;
        }
    } else {
        features = userSession->features();
    }
    if (foreignOwner)
        session->setStorageNodeOfUser(parameters.owner.id, parameters.owner.storageNodeId);
    // remoteStudyId stays -1 for a local study, so only an opened remote study is held.
    if (remoteStudyId > 0)
        holdContext(*session, HeldContext::RemoteStudy, remoteStudyId, nodeSession.first);
    // The data source is registered last, after every step that can fail.
    session->registerDataSource(ownerId, parameters.texts.studyUid, source, features);
    return Result();
}

Result describeLink(const QUrlQuery &query, QJsonObject &reply)
{
    LinkParameters parameters;
    const Result resolved = resolveLinkParameters(query, parameters);
    if (resolved.isError())
        return resolved;
    // An owner id of -1 keeps "ownerId" out of the reply. An accession-only link reports an empty
    // "studyUid", because no lookup is done here.
    writeLinkMembers(-1, parameters.extra, parameters.texts, reply);
    return Result();
}

void writeLinkMembers(int ownerId, const QJsonObject &extra, const LinkStudyTexts &texts, QJsonObject &reply)
{
    // Owner id 0, as written for ownerless joins, is still reported.
    if (ownerId >= 0)
        reply.insert(QStringLiteral("ownerId"), ownerId);
    if (!extra.isEmpty())
        reply.insert(QStringLiteral("params"), extra);
    // "studyUid" is always written, even when it is empty.
    reply.insert(QStringLiteral("studyUid"), texts.studyUid);
    if (!texts.seriesUid.isEmpty())
        reply.insert(QStringLiteral("seriesUid"), texts.seriesUid);
}

std::shared_ptr<SessionFeatures> makeLocalStorageStudyFeatures(int ownerId, const LinkStudyTexts &texts, int flags,
                                                               const QJsonObject &extra)
{
    return std::make_shared<Implementation::LocalStorageStudySessionFeatures>(texts, flags, extra, ownerId);
}

std::shared_ptr<SessionFeatures> makeRemoteStudyFeatures(const PacsServer &server, int ownerId,
                                                         const LinkStudyTexts &texts, int flags,
                                                         const QJsonObject &extra, qint64 remoteStudyId)
{
    auto features =
        std::make_shared<Implementation::RemoteStudySessionFeatures>(server, texts, flags, extra, ownerId);
    // The default of -1 is stored as well when no remote study is open yet.
    features->setRemoteStudyId(remoteStudyId);
    return features;
}

} // namespace Control
} // namespace Nimbra
