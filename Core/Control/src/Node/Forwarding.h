#pragma once

#include "Http/Result.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace Nimbra {
class HttpRequestController;
class HttpRequestParser;
}

namespace Nimbra::Control {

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

} // namespace Nimbra::Control
