#pragma once

#include "Http/HttpArgument.h"
#include "Http/Result.h"

#include <QString>

#include <memory>

namespace Nimbra {
class HttpRequestParser;
}

namespace Nimbra::Storage {

class ImportContext;
class UserSession;

// "/import/create", "/import/close", "/import/finish" and "/import".
void registerImportRoutes();

// The import context named by "id" for the request's storage user session:
// 400 "no import context id specified", 500 "import context not found",
// 403 "foreign session import context".
Result findImportContext(HttpRequestParser &request, std::shared_ptr<ImportContext> &out);

Result handleImportCreate(std::shared_ptr<UserSession> session, qint64 id, qint64 pageContext, qint64 eventQueue);
Result handleImportClose(std::shared_ptr<ImportContext> context);
Result handleImportFinish(std::shared_ptr<ImportContext> context);
// "zip" takes the body as an archive with its central directory first;
// any other type as one DICOM file.
Result handleImport(HttpRequestParser &request, const QString &type, qint64 cdPosition, const QString &password);

} // namespace Nimbra::Storage

namespace Nimbra {

template <>
struct HttpArgument<std::shared_ptr<Nimbra::Storage::ImportContext>>
    : HttpArgumentDetail::ByValue<std::shared_ptr<Nimbra::Storage::ImportContext>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<Nimbra::Storage::ImportContext> &out)
    {
        return Nimbra::Storage::findImportContext(request, out);
    }
};

} // namespace Nimbra
