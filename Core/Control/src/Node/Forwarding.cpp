#include "Node/Forwarding.h"

#include "Node/NodeRequests.h"
#include "Session/Session.h"

namespace Nimbra::Control {

namespace {

// QUrlQuery takes values as partly encoded text: a literal '%' must not
// start an escape.
QString queryValue(QString text)
{
    return text.replace(QLatin1Char('%'), QLatin1String("%25"));
}

QUrlQuery withExtra(QUrlQuery query, const QueryItems &extra)
{
    for (const auto &item : extra)
        query.addQueryItem(queryValue(item.first), queryValue(item.second));
    return query;
}

} // namespace

HttpReply requestRenderNode(int nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                            HttpRequestController *controller)
{
    HttpReply reply;
    reply.status = renderNodeRequest(quint32(nodeId), path, query, body, reply.body, reply.headers, controller);
    return reply;
}

HttpReply requestStorageNode(int nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                             HttpRequestController *controller)
{
    HttpReply reply;
    reply.status = storageNodeRequest(quint32(nodeId), path, query, body, reply.body, reply.headers, controller);
    return reply;
}

HttpReply relayToRenderNode(int nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request)
{
    HttpReply reply;
    reply.status = sendRenderNodeRequest(quint32(nodeId), path, query, request, reply.body, reply.headers);
    return reply;
}

HttpReply relayToStorageNode(int nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request)
{
    HttpReply reply;
    reply.status = sendStorageNodeRequest(quint32(nodeId), path, query, request, reply.body, reply.headers);
    return reply;
}

QUrlQuery storageSessionQuery(const Session &session, const QueryItems &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("session"), QString::number(session.storageSessionId()));
    return withExtra(query, extra);
}

QUrlQuery storageContextQuery(const Session &session, qint64 id, const QueryItems &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(id));
    query.addQueryItem(QStringLiteral("session"), QString::number(session.storageSessionId()));
    return withExtra(query, extra);
}

QUrlQuery studyStorageQuery(const Session &session, const QString &studyUid, const QueryItems &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("study"), queryValue(studyUid));
    query.addQueryItem(QStringLiteral("session"), QString::number(session.storageSessionId()));
    return withExtra(query, extra);
}

QUrlQuery renderContextQuery(const Session &session, qint64 id)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(id));
    query.addQueryItem(QStringLiteral("session"), QString::number(session.renderSessionId()));
    return query;
}

} // namespace Nimbra::Control
