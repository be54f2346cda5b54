#pragma once

#include "Node/NodeDispatcher.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace Nimbra {
class HttpRequestController;
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Control {

// Requests from the control role to the render and storage roles. All roles
// run in this process, so a request is handed to the target role's route
// tree on the calling thread; the node id is accepted and ignored.

// Only the path and the query: no scheme, host or port.
QUrl nodeRequestUrl(const QString &path, const QUrlQuery &query);

// A new request (POST with a body, GET without); the reply comes back
// through the out-parameters, the status as the result.
int nodeRequest(NodeType nodeType, quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller);
// The browser's request itself, under another URL.
int sendNodeRequest(NodeType nodeType, quint32 nodeId, const QString &path, const QUrlQuery &query,
                    HttpRequestParser &request, QByteArray &replyBody, QByteArray &replyHeaders);
// The target role answers into the browser's response.
void forwardToNode(NodeType nodeType, quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                   HttpResponse &browserResponse);
void dispatchNodeRequest(NodeType nodeType, quint32 nodeId, HttpRequestParser &request, HttpResponse &response);

int renderNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                      QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller);
int storageNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                       QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller);
int sendRenderNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                          QByteArray &replyBody, QByteArray &replyHeaders);
int sendStorageNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                           QByteArray &replyBody, QByteArray &replyHeaders);
void forwardToStorageNode(quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                          HttpResponse &browserResponse);
// Reads the browser's body first; a failed read is answered 400.
void forwardBodyToRenderNode(quint32 nodeId, const QString &path, const QUrlQuery &query,
                             HttpRequestParser &browserRequest, HttpResponse &browserResponse);

// Node-side sessions need no bookkeeping when every role runs here.
bool removeRenderNodeSession(quint32 nodeId, qint64 sessionId);
bool removeStorageNodeSession(quint32 nodeId, qint64 sessionId);

} // namespace Nimbra::Control
