#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"
#include "Node/NodeInfo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Admin {

class Session;

// The render and storage nodes: the NODE rows, the node registry and a
// storage node's own SCU AE title kept in step. No route binds these.
ResultWithTelemetry<Result> getNodes(std::shared_ptr<Session> session, QString type);
ResultWithTelemetry<Result> getNode(std::shared_ptr<Session> session, QString type, int id);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> addNode(std::shared_ptr<Session> session,
                                                            HttpRequestController *controller, QJsonObject body,
                                                            QString type);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> updateNode(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller, QJsonObject body,
                                                               QString type, int id);
ResultWithTelemetry<Result> removeNode(std::shared_ptr<Session> session, QString type, int id);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> pingNode(std::shared_ptr<Session> session,
                                                             HttpRequestController *controller, QString type, int id);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> getNodeScu(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller, int id);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> setNodeScu(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller, QByteArray body,
                                                               int id);

Result validateNode(NodeType type, const NodeInfo &node);
// 204 when the body names no "scu"; a refusing node gives 500.
Result setStorageNodeScu(int id, const QJsonObject &body, HttpRequestController *controller);

} // namespace Admin
} // namespace Nimbra
