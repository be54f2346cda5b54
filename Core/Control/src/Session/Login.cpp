/*
 * Opens a control session for POST "/session". It logs in either by credentials or by link
 * parameters. It then creates a render-node session, a storage-node session and the first page
 * context, and writes the reply with the key in the body or in a cookie. Each failing step closes
 * the session and the node resources acquired so far, writes an error into the response and
 * returns no telemetry. Only a full success journals the login and returns a "session opened"
 * telemetry event.
 */
#include "Session/Login.h"

#include "Http/HttpRequestParser.h"
#include "Journal/UserJournal.h"
#include "Session/NodeSessions.h"
#include "Session/PageContext.h"
#include "Session/Session.h"
#include "Session/SessionCookies.h"
#include "Session/SessionErrors.h"
#include "Session/SessionFeatures.h"
#include "Session/SessionManager.h"
#include "Session/SessionRoutes.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryNames.h"
#include "User/LinkLogin.h"
#include "User/UserLogin.h"

#include <QJsonDocument>

namespace Nimbra {
namespace Control {

namespace {

// The numeric session type reported in the opening telemetry.
enum SessionType { UserSessionType = 0, LinkSessionType = 2 };

// Writes the error into the response and returns an empty result without any telemetry event.
ResultWithTelemetry<void> refuse(HttpResponse &response, const Result &result)
{
    response.setResult(result);
    return {};
}

} // namespace

// The prefix ends up in the cookie's Path: only printable ASCII without
// separators can go there, or a body could add attributes or header lines.
bool isValidQueryPrefix(const QJsonValue &value)
{
    // An absent prefix is allowed and is later read as an empty string.
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    for (const QChar c : value.toString()) {
        const ushort code = c.unicode();
        // This rejects controls, space, DEL, non-ASCII characters, ';' and ','. For example,
        // "/app" passes and "/a b" is refused.
        if (code <= 0x20 || code >= 0x7f || c == QLatin1Char(';') || c == QLatin1Char(','))
            return false;
    }
    return true;
}

ResultWithTelemetry<void> openSession(HttpRequestParser &request, const QJsonObject &body, HttpResponse &response)
{
    if (!isValidQueryPrefix(body.value(QStringLiteral("query_prefix"))))
        return refuse(response, Result::badRequest("invalid query_prefix"));
    const QHostAddress address = request.remoteAddress();
    HttpRequestController *controller = request.controller();

    std::shared_ptr<Session> session;
    std::shared_ptr<SessionFeatures> features;
    // The presence of a "login" key picks credential login. Without it, the request's query is
    // used for a link login.
    const bool userLogin = body.contains(QStringLiteral("login"));
    const Result opened = userLogin
        ? openUserSession(body.value(QStringLiteral("login")).toString(), body, address, session, features)
        : openLinkSession(controller, request.query(), session, features);
    if (opened.isError())
        return refuse(response, opened);
    const qint64 id = session->id();

    const int renderNode = chooseRenderNode(id);
    if (renderNode < 0) {
        // At this point only the control session exists, so closing it is enough.
        closeSession(id);
        return refuse(response, Result::internalError(noRenderNodesError()));
    }
    const qint64 renderSessionId = nextRenderSessionId();
    QByteArray replyBody;
    QByteArray replyHeaders;
    const int renderStatus = createRenderNodeSession(controller, renderNode, renderSessionId, replyBody, replyHeaders);
    // createRenderNodeSession has already removed the node-side session on failure. Here the
    // control session is closed and its render-node placement released.
    if (renderStatus >= 400) {
        closeSession(id);
        releaseRenderNode(renderNode, id);
        return refuse(response,
                      Result::internalError(renderNodeError(renderStatus,
                                                            QStringLiteral("failed to create render node session"),
                                                            replyBody, replyHeaders)));
    }
    session->setRenderNodeSession(renderNode, renderSessionId);

    if (!session->isStorageSessionRequired() && !isStorageNodeAvailable(session->storageNode())) {
        closeSession(id);
        return refuse(response, Result::internalError(storageNodeNotAvailableError()));
    }
    // The id is allocated before the request and is stored in the session only once the storage
    // node accepts it.
    const qint64 storageSessionId = nextStorageSessionId();
    const Result storage =
        createStorageNodeSession(controller, session->userId(), {session->storageNode(), storageSessionId}, features);
    // The node-side storage session was already removed by createStorageNodeSession, so only the
    // control session and the placement are undone.
    if (storage.isError()) {
        closeSession(id);
        releaseStorageNode(session->storageNode(), id);
        return refuse(response, storage);
    }
    session->setStorageSessionId(storageSessionId);

    const ResultWithTelemetry<HttpReply> page = postPageContext(session, controller);
    // The page context's own reply, with its status and body, is passed to the client as it is.
    if (page.result.status >= 400) {
        closeSession(id);
        response.setReply(page.result);
        return {};
    }

    // On error, writeSessionReply has already closed the session and written the error, so nothing
    // further is done here.
    if (writeSessionReply(session, features, body.value(QStringLiteral("query_prefix")).toString(), response)
            .isError())
        return {};
    // The journal records only sessions whose reply was written successfully.
    journalUserSessionOpened(session->userId(), id, address);

    TelemetryEvent event(*session, TelemetryEvents::sessionOpened);
    event.setClientIp(address)
        .setUserId(session->userId())
        .setSessionType(userLogin ? UserSessionType : LinkSessionType)
        .setUserAgent(request.userAgent());
    // The page context's telemetry values are added to the opening event.
    event.addMissingValues(page.telemetry.values());
    return {event};
}

Result writeSessionReply(const std::shared_ptr<Session> &session, const std::shared_ptr<SessionFeatures> &features,
                         const QString &queryPrefix, HttpResponse &response)
{
    // Cookie mode keeps the key out of the JSON body and sends it in Set-Cookie instead.
    const bool inCookie = Configuration::sessionDataInCookie();
    QJsonObject reply;
    // The page context is included only when one with a positive id exists.
    if (session->pageContextId() > 0)
        reply.insert(QStringLiteral("pageContext"), qint32(session->pageContextId()));
    reply.insert(QStringLiteral("id"), session->id());
    if (!inCookie)
        reply.insert(QStringLiteral("key"), QString::fromLatin1(session->key()));
    reply.insert(QStringLiteral("features"), featuresJson(features));
    // With no features, the session-info step is skipped and treated as success.
    const Result info = features ? features->writeSessionInfo(session, reply, response.controller()) : Result();
    if (info.isError()) {
        closeSession(session->id());
        response.setResult(info);
        return info;
    }
    if (inCookie) {
        // Path is the query prefix, then the RPC prefix, then the session id. With prefix "/p" and
        // id 42 it ends in "/42", so each session's cookie is sent only under its own id's path.
        const QString attributes = QStringLiteral("; SameSite=Strict; Path=%1/%2; HttpOnly")
                                       .arg(queryPrefix + Configuration::rpcRequestPrefix())
                                       .arg(session->id());
        response.addHeaders("Set-Cookie: " + sessionKeyCookiePrefix + session->key() + attributes.toUtf8() + "\r\n");
    }
    // The 201 status and indented JSON body are sent in both modes.
    response.setJsonBody(201, QJsonDocument(reply).toJson(QJsonDocument::Indented));
    return Result();
}

Result openUserSession(const QString &login, const QJsonObject &body, const QHostAddress &address,
                       std::shared_ptr<Session> &session, std::shared_ptr<SessionFeatures> &features)
{
    // Credentials are checked first, and the session is added only after they pass.
    const Result checked = loginUser(login, body, address, session, features);
    if (checked.isError())
        return checked;
    return addSession(session);
}

Result openLinkSession(HttpRequestController *controller, const QUrlQuery &query, std::shared_ptr<Session> &session,
                       std::shared_ptr<SessionFeatures> &features)
{
    // Link parameters are checked first, and the session is added only after they pass.
    const Result checked = loginByLink(controller, query, session, features);
    if (checked.isError())
        return checked;
    return addSession(session);
}

} // namespace Control
} // namespace Nimbra
