#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <memory>
#include <utility>

namespace Nimbra {
class DataSource;
class DataSourceWithUser;
class HttpRequestController;
class HttpRequestParser;
}

namespace Nimbra::Control {

class PageContext;
class Session;

// Role requests captured into a reply record that the browser receives as it
// stands: status, body and header lines.
HttpReply requestRenderNode(int nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                            HttpRequestController *controller);
HttpReply requestStorageNode(int nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                             HttpRequestController *controller);
// The browser's request goes on under the role's path; the role reads its body.
HttpReply relayToRenderNode(int nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request);
HttpReply relayToStorageNode(int nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request);

// A failure of the control side itself: no role was asked, no event.
ResultWithTelemetry<HttpReply> refused(const Result &result);

// Items appended after the ones a query builder sets, in order.
using QueryItems = QList<QPair<QString, QString>>;

// "session" = the storage-role session, then the extra items.
QUrlQuery storageSessionQuery(const Session &session, const QueryItems &extra = QueryItems());
// "id", "session" (storage role), then the extra items.
QUrlQuery storageContextQuery(const Session &session, qint64 id, const QueryItems &extra = QueryItems());
// "study", "session" (storage role), then the extra items.
QUrlQuery studyStorageQuery(const Session &session, const QString &studyUid, const QueryItems &extra = QueryItems());
// "id", "session" (render role).
QUrlQuery renderContextQuery(const Session &session, qint64 id);

// The query without any item of these names, the others in their order.
QUrlQuery withoutQueryItems(const QUrlQuery &query, const QStringList &names);

// The page context that the body's "pageContext" names, or the session's
// current one.
Result findBodyPageContext(const std::shared_ptr<Session> &session, const QJsonObject &body,
                           std::shared_ptr<PageContext> &pageContext);

// Role-side contexts a session may name: the ones it was given, kept in its
// context-node table with the node they live on until a successful close.
enum class HeldContext {
    RenderData,
    Render,
    Upload,
    Import,
    PacsServer,
    RemoteStudy,
    StudyUpload,
};

void holdContext(Session &session, HeldContext kind, qint64 id, int node);
void releaseContext(Session &session, HeldContext kind, qint64 id);
// 404 in the role's own words for an id the session was not given.
Result checkHeld(const Session &session, HeldContext kind, qint64 id);
// The node that serves a held context.
int heldContextNode(const Session &session, HeldContext kind, qint64 id);
// The role's reply with the event when the session holds the id, else the 404.
template <typename Send>
ResultWithTelemetry<HttpReply> forwardHeld(const Session &session, HeldContext kind, qint64 id, TelemetryEvent event,
                                           Send send)
{
    const Result held = checkHeld(session, kind, id);
    if (held.isError())
        return refused(held);
    return {send(), std::move(event)};
}
// The same for a close: the session lets the id go once the role closed it.
template <typename Send>
ResultWithTelemetry<HttpReply> closeHeld(Session &session, HeldContext kind, qint64 id, TelemetryEvent event, Send send)
{
    ResultWithTelemetry<HttpReply> closed = forwardHeld(session, kind, id, std::move(event), send);
    if (closed.result.status < 400)
        releaseContext(session, kind, id);
    return closed;
}
// "receiver" and "remote" sources name an import or a remote study context
// with a positive id: the session must hold it.
Result checkHeldDataSource(const Session &session, const DataSource &source);
// The storage node of the user's data; 404 "series node not found" when the
// session has none.
Result findStorageNodeOfUser(const Session &session, int userId, int &node);
// The node that holds the source's data, once the session may name it.
Result findSourceNode(const Session &session, const DataSourceWithUser &source, int &node);
// {"sources": [the source], "eventQueue"} as the storage role reads it.
QByteArray sourceListText(const DataSourceWithUser &source, qint64 eventQueue);

} // namespace Nimbra::Control
