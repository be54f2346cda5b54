/*
 * Binds the browser's "/storage" paths on the session router to the sender, study and study data
 * handlers, then adds a catch-all for every other path under "/storage". The catch-all is added
 * last, after every specific route and after registerStudyDataRoutes. It answers each listed
 * method with a bad request that names the method and the path. registerStudyDataRoutes only calls
 * the import, remote DICOM, capture and study data reference registrations, in that order.
 */
#include "Node/StorageRoutes.h"

#include "Http/ControlRoutes.h"
#include "Http/DataSourceArgument.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/CaptureRoutes.h"
#include "Node/ImportRoutes.h"
#include "Node/ObjectRoutes.h"
#include "Node/RemoteDicomRoutes.h"
#include "Node/SenderRoutes.h"
#include "Node/StudyRoutes.h"
#include "Session/BaseUserSession.h"
#include "User/StudyDataRoutes.h"

namespace Nimbra::Control {

void registerStorageRoutes()
{
    sessionRoute(QStringLiteral("/storage/sender")).add(Http::Post, createUploadContext);
    sessionRoute(QStringLiteral("/storage/sender/{id}"))
        .add(Http::Post, getUploadContext)
        .add(Http::Delete, destroyUploadContext);
    sessionRoute(QStringLiteral("/storage/sender/{id}/sort")).add(Http::Post, sortUploadContext);
    sessionRoute(QStringLiteral("/storage/studies")).add(Http::Get, findStudies);
    sessionRoute(QStringLiteral("/storage/studies/{uid}")).add(Http::Get, findStudy);
    sessionRoute(QStringLiteral("/storage/studies/{uid}/download?name=study")).add(Http::Get, downloadStudy);
    sessionRoute(QStringLiteral("/storage/studies/{uid}/series")).add(Http::Get, findSeries);
    sessionRoute(QStringLiteral("/storage/studies/{uid}/request")).add(Http::Post, requestStudy);
    sessionRoute(QStringLiteral("/storage/studies/{study_uid}/series/{series_uid}/objects?eventQueue=-1"))
        .add(Http::Get, findObjects);
    sessionRoute(QStringLiteral("/storage/studies/{study_uid}/series/{series_uid}/objects/{object_uid}/tags"))
        .add(Http::Get, findObjectTags);
    sessionRoute(QStringLiteral("/storage/studies/{study_uid}/series/{series_uid}/objects/{object_uid}/video"))
        .add(Http::Get, downloadVideo);
    // The three DELETE routes below it name fewer ids each time. Their handlers pass -1 for every
    // id the path leaves out, so all three end in unsubscribeStudy.
    sessionRoute(QStringLiteral("/storage/studies/{uid}/request/{source_type}/{source_id}/{event_queue_id}"))
        .add(Http::Delete, unsubscribeStudy);
    sessionRoute(QStringLiteral("/storage/studies/{uid}/request/{source_type}/{source_id}"))
        .add(Http::Delete, unsubscribeStudySource);
    sessionRoute(QStringLiteral("/storage/studies/{uid}/request/{source_type}"))
        .add(Http::Delete, unsubscribeStudySourceType);

    registerStudyDataRoutes();

    // Storage paths nobody serves stay here: the storage role's own admin
    // paths must never be reached from a browser.
    HttpRoute unknown = sessionRoute(QStringLiteral("/storage/{path}..."));
    // Every method in this list gets its own handler object, built from the catch-all route's
    // query items and body size limit. A request with any of these methods on an otherwise
    // unserved "/storage" path gets the same bad request.
    for (int method : {Http::Get, Http::Head, Http::Patch, Http::Post, Http::Put, Http::Delete})
        unknown.addHandler(method,
                           std::make_unique<HttpSessionCallableHandler>(unknownStorageRequest, unknown.queryItems(),
                                                                        unknown.maxBodySize()),
                           HttpSessionCallableHandler::parameterCount());
}

void registerStudyDataRoutes()
{
    registerImportRoutes();
    registerRemoteDicomRoutes();
    registerCaptureRoutes();
    registerStudyDataReferenceRoutes();
}

Result unknownStorageRequest(HttpRequestParser &request, const QString &path)
{
    // The message joins the method text, read as Latin-1, and the rest of the path as captured by
    // "{path}...". For example, a GET on "/storage/admin/x" gives "unknown storage request: GET
    // admin/x" if the capture excludes the prefix.
    return Result::badRequest(QStringLiteral("unknown storage request: %1 %2")
                                  .arg(QString::fromLatin1(request.methodText()), path));
}

} // namespace Nimbra::Control
