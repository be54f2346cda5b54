/*
 * Registers the object routes on the shared route tree: the capture routes first, then tag, PDF
 * and report lookups that answer both GET and POST, a study download, and a video download.
 */
#include "Objects/ObjectRoutes.h"

#include "Api/StorageRequestProcessor.h"
#include "Capture/CaptureRoutes.h"
#include "Download/Downloads.h"
#include "Http/HttpRoute.h"
#include "Objects/ObjectAccess.h"
#include "Sessions/StorageSessionArgument.h"

namespace Nimbra::Storage {

void registerObjectRoutes()
{
    registerCaptureRoutes();
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/find/tags?study&series&object"))
        .add(Http::Get, &handleFindTags)
        .add(Http::Post, &handleFindTags);
    HttpRoute(tree, QStringLiteral("/find/pdf?study&series&object"))
        .add(Http::Get, &handleFindPdf)
        .add(Http::Post, &handleFindPdf);
    HttpRoute(tree, QStringLiteral("/find/report?study&series&object"))
        .add(Http::Get, &handleFindReport)
        .add(Http::Post, &handleFindReport);
    HttpRoute(tree, QStringLiteral("/download/study?study&name"))
        .add(Http::Get, &handleDownloadStudy)
        .add(Http::Post, &handleDownloadStudy);
    // When the query omits start and end, they default to -1, and only GET is routed here.
    HttpRoute(tree, QStringLiteral("/download/video?object&start=-1&end=-1")).add(Http::Get, &handleDownloadVideo);
}

} // namespace Nimbra::Storage
