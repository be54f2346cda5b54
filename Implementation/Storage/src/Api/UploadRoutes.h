#pragma once

#include "Http/HttpArgument.h"
#include "Upload/UploadContext.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {

// The upload context named by the query item "id", of the request's storage
// session, held while the handler runs.
template <>
struct HttpArgument<std::shared_ptr<Nimbra::Storage::UploadContext>>
    : HttpArgumentDetail::ByValue<std::shared_ptr<Nimbra::Storage::UploadContext>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<Nimbra::Storage::UploadContext> &out);
};

} // namespace Nimbra

namespace Nimbra::Storage {

Result handleUploadCreate(std::shared_ptr<Session> session, QJsonObject body, qint64 id, qint64 pageContextId,
                          qint64 eventQueueId, QString destination);
Result handleUploadDestroy(std::shared_ptr<UploadContext> context);
Result handleUploadStatus(std::shared_ptr<UploadContext> context, QString lastImage);
Result handleUploadSort(std::shared_ptr<UploadContext> context, QString sorting, QString lastImage, QString lastObject);

void registerUploadRoutes();

} // namespace Nimbra::Storage
