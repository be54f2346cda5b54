#pragma once

#include "Http/Result.h"
#include "Session/Session.h"

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {

class SessionFeatures;

// Process-wide ids of node-side sessions, starting at 1.
qint64 nextRenderSessionId();
qint64 nextStorageSessionId();

// The render node's session for a control session; the reply status.
int createRenderNodeSession(HttpRequestController *controller, int renderNode, qint64 renderSessionId,
                            QByteArray &replyBody, QByteArray &replyHeaders);
// Created, or 500 "storageNodeError"; records nothing in any session.
Result createStorageNodeSession(HttpRequestController *controller, int userId, const NodeSession &nodeSession,
                                const std::shared_ptr<SessionFeatures> &features);
// Adds a further study to a storage-node session: ok, or 500 "storageNodeError".
Result addStorageNodeStudy(HttpRequestController *controller, const NodeSession &nodeSession,
                           const std::shared_ptr<SessionFeatures> &features);

// Node placement; every role runs in this process, so there is one render
// node and every storage node is at hand.
int chooseRenderNode(qint64 sessionId);
bool isStorageNodeAvailable(int storageNode);
bool releaseRenderNode(int renderNode, qint64 sessionId);
bool releaseStorageNode(int storageNode, qint64 sessionId);

} // namespace Control
} // namespace Nimbra
