/*
 * Declares the PACS route handlers and the binders that turn a request into a checked context
 * argument. The two HttpArgument specializations let handlers take a PacsServerContext or a
 * RemoteStudyContextReference directly: their bind runs the matching find function against the
 * request's session and query items, and returns its result.
 */
#pragma once

#include "Http/HttpArgument.h"
#include "Http/Result.h"
#include "Query/PacsServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace Nimbra::Storage {

class PacsServerContext;
class RemoteStudyContext;
class Session;
class UserSession;

// A remote study context the request's session may use, held with one use
// in its manager until the handler is done.
struct RemoteStudyContextReference
{
    // Keeps the context alive while the handler runs.
    std::shared_ptr<RemoteStudyContext> context;
    // Points at no object; its deleter gives back the manager use when the last copy is destroyed,
    // so passing the reference to a handler by value keeps the use held until that copy goes.
    std::shared_ptr<void> use;
};

// Needs a user session and the "remoteContext" query item: 400 when the item is missing or no
// PacsServerContext has that id, 403 for another session's context.
Result findPacsServerContext(HttpRequestParser &request, std::shared_ptr<PacsServerContext> &out);
// Needs any storage session and the "studyContext" query item: 400 when missing or unknown, 500
// when the context has no study, 403 when the session may not access the study.
Result findRemoteStudyContext(HttpRequestParser &request, RemoteStudyContextReference &out);

// The server a request body names: inline under "server" (its calling
// title defaulting to the user's or the node's), or a user's stored server
// under "server_name".
Result pacsServerFromRequest(int userId, const QJsonObject &body, PacsServer &server, int *serverUserId,
                             int *contextUserId);

// PACS server contexts, study search, remote study contexts, retrieval and
// storing of retrieved series.
void registerRemoteRoutes();

Result handleCreatePacsServerContext(std::shared_ptr<UserSession> session, const QJsonObject &body, qint64 id,
                                     qint64 pageContext);
Result handleClosePacsServerContext(std::shared_ptr<PacsServerContext> context);
Result handleCreateRemoteStudy(std::shared_ptr<Session> session, const QJsonObject &body, qint64 pageContext,
                               const QString &study, const QString &accessionNumber, const QString &series);
// controller may be null, in which case the search runs without a method controller.
Result handleFilterRemoteStudies(HttpRequestController *controller, const QJsonObject &body);
Result handleFindRemoteStudies(std::shared_ptr<PacsServerContext> context, const QUrlQuery &query,
                               qint64 eventQueue);
Result handleCancelFindRemoteStudies(std::shared_ptr<PacsServerContext> context);
Result handleFindRemoteSeries(std::shared_ptr<PacsServerContext> context, const QString &study, qint64 eventQueue);
Result handleStoreRemoteStudy(RemoteStudyContextReference reference, qint64 eventQueue);
Result handleStoreRemoteSeries(RemoteStudyContextReference reference, const QJsonArray &body, qint64 eventQueue);
Result handleCancelRemoteTask(RemoteStudyContextReference reference, qint64 task);
Result handleDownloadRemoteSeries(std::shared_ptr<Session> session, RemoteStudyContextReference reference,
                                  const QString &series, qint64 eventQueue);
Result handleUploadStudy(std::shared_ptr<UserSession> session, const QJsonObject &body, const QString &study,
                         qint64 eventQueue);
Result handleCancelStudyUpload(std::shared_ptr<UserSession> session, qint64 studyUploadContext);

} // namespace Nimbra::Storage

namespace Nimbra {

template <>
struct HttpArgument<std::shared_ptr<Nimbra::Storage::PacsServerContext>>
    : HttpArgumentDetail::ByValue<std::shared_ptr<Nimbra::Storage::PacsServerContext>>
{
    // The value is produced by bind from the request's session and query, not from one route
    // parameter.
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &,
                       std::shared_ptr<Nimbra::Storage::PacsServerContext> &out)
    {
        return Nimbra::Storage::findPacsServerContext(request, out);
    }
};

template <>
struct HttpArgument<Nimbra::Storage::RemoteStudyContextReference>
    : HttpArgumentDetail::ByValue<Nimbra::Storage::RemoteStudyContextReference>
{
    // Like the PacsServerContext binder, with the context's use taken by findRemoteStudyContext.
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, Nimbra::Storage::RemoteStudyContextReference &out)
    {
        return Nimbra::Storage::findRemoteStudyContext(request, out);
    }
};

} // namespace Nimbra
