#include "Render/DataContextRoutes.h"

#include "Http/HttpRoute.h"
#include "Json/JsonArguments.h"
#include "Json/MetadataCodecs.h"
#include "Log/Log.h"
#include "Render/ContextKind.h"
#include "Render/DataContextArgument.h"
#include "Render/PageContext.h"
#include "Render/RenderDataContext.h"
#include "Render/RequestProcessor.h"
#include "Render/SessionArgument.h"

#include <QJsonDocument>

namespace Nimbra::Render {

namespace {

Result createDataContext(std::shared_ptr<Session> session, qint64 id, qint64 pageContextId)
{
    const std::shared_ptr<PageContext> pageContext = PageContext::find(pageContextId);
    if (!pageContext)
        return Result::internalError("page context not found");
    if (pageContext->ownerId() != session->id())
        return Result::forbidden("foreign session page context");
    if (!RenderDataContext::create(id, pageContext))
        return Result::badRequest("data context with such id already exists");
    return Result::created();
}

Result closeDataContext(std::shared_ptr<Session> session, qint64 id)
{
    return closeSessionContext<RenderDataContext>(id, session->id(), "data context doesn't exists",
                                                  "foreign session data context");
}

QJsonArray uidArray(const QList<DicomImageUid> &uids)
{
    QJsonArray array;
    for (const DicomImageUid &uid : uids)
        array.append(uid.toJson());
    return array;
}

Result seriesUpload(std::shared_ptr<RenderDataContext> dataContext, QJsonObject body)
{
    const ImageList images = readImageList(body.value(QLatin1String("images")));
    if (images.uids.isEmpty())
        return Result::badRequest("invalid or absent image list");
    QList<DicomImageUid> loaded;
    QList<DicomImageUid> required;
    dataContext->addImages(images.uids, images.metaDatas, loaded, required);
    return Result::ok(uploadReply(loaded, required, dataContext->imageDescriptions(loaded)));
}

Result pixdataUpload(std::shared_ptr<RenderDataContext> dataContext, QByteArray body, DicomImageUid uid, QString data)
{
    const QJsonObject description = QJsonDocument::fromJson(data.toUtf8()).object();
    if (!dataContext->setImagePixels(uid, imageMetadataFromJson(description), description, body))
        return Result::badRequest("pixdata image not found or invalid pixdata");
    return Result::ok(uploadReply({uid}, {}, QJsonArray()));
}

} // namespace

ImageList readImageList(const QJsonValue &value)
{
    ImageList list;
    const QJsonArray entries = value.toArray();
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        const DicomImageUid uid = DicomImageUid::fromJson(entry.value(QLatin1String("uid")).toObject());
        if (!uid.isValid()) {
            Tessal::Log::error(QStringLiteral("invalid or absent image uid #%1").arg(i));
            continue;
        }
        if (!entry.contains(QLatin1String("data"))) {
            Tessal::Log::error(QStringLiteral("no metadata for image #%1").arg(i));
            continue;
        }
        list.uids.append(uid);
        list.metaDatas.append(imageMetadataFromJson(entry.value(QLatin1String("data")).toObject()));
    }
    return list;
}

QJsonObject uploadReply(const QList<DicomImageUid> &loaded, const QList<DicomImageUid> &required,
                        const QJsonArray &loadedImageData)
{
    QJsonObject reply;
    if (!loaded.isEmpty())
        reply.insert(QStringLiteral("loaded"), uidArray(loaded));
    if (!required.isEmpty())
        reply.insert(QStringLiteral("required"), uidArray(required));
    if (!loaded.isEmpty() && !loadedImageData.isEmpty())
        reply.insert(QStringLiteral("loadedImageData"), loadedImageData);
    return reply;
}

void registerDataContextRoutes()
{
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/create?id&pageContext")).add(Http::Get, createDataContext);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/close?id")).add(Http::Get, closeDataContext);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/add/series")).add(Http::Post, seriesUpload);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/upload/pixdata?uid&data=")).add(Http::Post, pixdataUpload);
}

} // namespace Nimbra::Render
