/*
 * Creates and manages the node-side sessions behind a control session. It allocates their ids,
 * sends "/session/create" to the render or storage node and "/session/study" to add a study. A
 * failed creation is undone on the node before the error is returned. The placement functions
 * return fixed answers, because every node is local.
 */
#include "Session/NodeSessions.h"

#include "Node/NodeRequests.h"
#include "Session/SessionErrors.h"
#include "Session/SessionFeatures.h"

#include <QJsonDocument>

#include <atomic>

namespace Nimbra {
namespace Control {

qint64 nextRenderSessionId()
{
    // The render and storage counters are independent atomics, so a render id and a storage id can
    // be equal. Each id is unique only within its own kind.
    static std::atomic<qint64> counter{1};
    return counter.fetch_add(1);
}

qint64 nextStorageSessionId()
{
    static std::atomic<qint64> counter{1};
    return counter.fetch_add(1);
}

int createRenderNodeSession(HttpRequestController *controller, int renderNode, qint64 renderSessionId,
                            QByteArray &replyBody, QByteArray &replyHeaders)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(renderSessionId));
    const int status = renderNodeRequest(quint32(renderNode), QStringLiteral("/session/create"), query, QByteArray(),
                                         replyBody, replyHeaders, controller);
    // On failure the half-created node-side session is removed here, so callers only need to undo
    // their control-side state.
    if (status >= 400)
        removeRenderNodeSession(quint32(renderNode), renderSessionId);
    return status;
}

Result createStorageNodeSession(HttpRequestController *controller, int userId, const NodeSession &nodeSession,
                                const std::shared_ptr<SessionFeatures> &features)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(nodeSession.second));
    // A negative user id leaves "user" out of the query, while zero is still sent.
    if (userId >= 0)
        query.addQueryItem(QStringLiteral("user"), QString::number(userId));
    // Without features, the body is an empty JSON object.
    const QJsonObject parameters = features ? features->storageSessionParameters() : QJsonObject();
    QByteArray body;
    QByteArray headers;
    const int status = storageNodeRequest(quint32(nodeSession.first), QStringLiteral("/session/create"), query,
                                          QJsonDocument(parameters).toJson(QJsonDocument::Indented), body, headers,
                                          controller);
    if (status >= 400) {
        removeStorageNodeSession(quint32(nodeSession.first), nodeSession.second);
        return Result::internalError(
            storageNodeError(status, QStringLiteral("failed to create storage node session"), body, headers));
    }
    // Success is reported as "created" and not as a plain ok.
    return Result::created();
}

Result addStorageNodeStudy(HttpRequestController *controller, const NodeSession &nodeSession,
                           const std::shared_ptr<SessionFeatures> &features)
{
    QByteArray body;
    QByteArray headers;
    // The features are dereferenced without a check, so callers must pass a non-null pointer.
    const QByteArray parameters = QJsonDocument(features->storageSessionParameters()).toJson(QJsonDocument::Indented);
    const int status = storageNodeRequest(quint32(nodeSession.first), QStringLiteral("/session/study"),
                                          sessionQuery(nodeSession.second), parameters, body, headers, controller);
    if (status >= 400) {
        // Unlike creation, a failed study addition removes nothing on the node.
        return Result::internalError(
            storageNodeError(status, QStringLiteral("failed to add storage node study"), body, headers));
    }
    return Result();
}

int chooseRenderNode(qint64)
{
    // The node is always 1, so login's "no render nodes" branch is never taken.
    return 1;
}

bool isStorageNodeAvailable(int)
{
    return true;
}

bool releaseRenderNode(int, qint64)
{
    return true;
}

bool releaseStorageNode(int, qint64)
{
    return true;
}

} // namespace Control
} // namespace Nimbra
