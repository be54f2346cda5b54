/*
 * Binds upload-context arguments and serves the upload routes: creating a context for a page of
 * the caller's session, releasing it, and reporting or sorting its contents as indented JSON. The
 * HttpArgument binder resolves the storage session, looks the context up in ContextManager by the
 * query item "id" and refuses one of another session, so the destroy, status and sort handlers
 * only receive a context the caller owns. Creation checks the page context's session instead, and
 * releases the new context through the manager again when its init fails.
 */
#include "Api/UploadRoutes.h"

#include "Api/StorageRequestProcessor.h"
#include "Context/ContextManager.h"
#include "Http/HttpRoute.h"
#include "Query/QueryItems.h"
#include "Sessions/StorageEventQueue.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionArgument.h"

#include <QJsonDocument>

namespace Nimbra {

Result HttpArgument<std::shared_ptr<Nimbra::Storage::UploadContext>>::bind(
    HttpRequestParser &request, HttpResponse &, std::shared_ptr<Nimbra::Storage::UploadContext> &out)
{
    std::shared_ptr<Nimbra::Storage::Session> session;
    // The session is resolved first, so a request without one fails with the session's error
    // before the id is even read.
    const Result found = Nimbra::Storage::findStorageSession(request, session);
    if (found.isError())
        return found;
    bool ok = false;
    const qint64 id = queryItemToLongLong(request.query(), QStringLiteral("id"), &ok);
    if (!ok)
        return Result::badRequest("invalid upload context id or no upload context id specified");
    // The cast gives null when the id names a context of another type, which ends in the same
    // not-found reply as an unknown id.
    out = std::dynamic_pointer_cast<Nimbra::Storage::UploadContext>(
        ContextManager::findContext(Nimbra::Storage::UploadContext::staticTypeName(), id));
    if (!out)
        return Result::notFound("upload context not found");
    if (out->sessionId() != session->id()) {
        // Reset so the bound argument never carries a foreign context past the forbidden reply.
        out.reset();
        return Result::forbidden("foreign session upload context");
    }
    return Result();
}

} // namespace Nimbra

namespace Nimbra::Storage {

namespace {

DicomImageUid imageUidOf(const QString &text)
{
    // Empty text means no image was given; other text is parsed as a JSON object, and text that is
    // not one reaches fromJson as an empty object.
    if (text.isEmpty())
        return DicomImageUid();
    return DicomImageUid::fromJson(QJsonDocument::fromJson(text.toUtf8()).object());
}

int sortingMode(const QString &sorting)
{
    // Compared without case: "Default" gives 0, "NUMBER" gives 1, anything else, empty included,
    // gives 2.
    const QString mode = sorting.toLower();
    if (mode == QLatin1String("default"))
        return 0;
    if (mode == QLatin1String("number"))
        return 1;
    return 2;
}

Result indentedJson(const QJsonDocument &document)
{
    return Result::okJson(document.toJson(QJsonDocument::Indented));
}

} // namespace

Result handleUploadCreate(std::shared_ptr<Session> session, QJsonObject body, qint64 id, qint64 pageContextId,
                          qint64 eventQueueId, QString destination)
{
    const std::shared_ptr<PageContext> pageContext = PageContext::find(pageContextId);
    if (!pageContext)
        return Result::internalError("page context not found");
    if (pageContext->sessionId() != session->id())
        return Result::forbidden("foreign session page context");
    // Lowercased once, so createUploadContext and init both see the same destination.
    destination = destination.toLower();
    const std::shared_ptr<UploadContext> context = createUploadContext(id, pageContext, destination);
    // A null context is reported as a taken id.
    if (!context)
        return Result::badRequest("upload context with such id already exists");
    const Result result = context->init(session, body, eventQueueId, destination);
    if (result.isError()) {
        // Releasing the failed context frees its id, so a later create with the same id can
        // succeed.
        if (ContextManager *manager = ContextManager::managerFor(UploadContext::staticTypeName()))
            manager->release(id);
        return result;
    }
    return Result::created();
}

Result handleUploadDestroy(std::shared_ptr<UploadContext> context)
{
    if (ContextManager *manager = ContextManager::managerFor(UploadContext::staticTypeName()))
        manager->release(context->id());
    return Result();
}

Result handleUploadStatus(std::shared_ptr<UploadContext> context, QString lastImage)
{
    // The first flag is set only when lastImage was given.
    return indentedJson(context->statusDocument(!lastImage.isEmpty(), false, imageUidOf(lastImage)));
}

Result handleUploadSort(std::shared_ptr<UploadContext> context, QString sorting, QString lastImage, QString lastObject)
{
    const int mode = sortingMode(sorting);
    const DicomImageUid image = imageUidOf(lastImage);
    // A valid image uid takes precedence; otherwise lastObject, which may be empty, bounds the
    // sort.
    if (image.isValid())
        return indentedJson(context->sortImagesUpTo(mode, image));
    return indentedJson(context->sortObjectsUpTo(mode, lastObject));
}

void registerUploadRoutes()
{
    HttpRouteTree *tree = &routeTree();
    // The id and pageContext items are required; eventQueue falls back to -1 and dst to empty.
    HttpRoute(tree, QStringLiteral("/upload/create/?id&pageContext&eventQueue=-1&dst="))
        .add(Http::Post, &handleUploadCreate);
    HttpRoute(tree, QStringLiteral("/upload/destroy")).add(Http::Get, &handleUploadDestroy);
    HttpRoute(tree, QStringLiteral("/upload/status?lastImage=")).add(Http::Get, &handleUploadStatus);
    HttpRoute(tree, QStringLiteral("/upload/sort?sorting&lastImage=&lastObject=")).add(Http::Get, &handleUploadSort);
}

} // namespace Nimbra::Storage
