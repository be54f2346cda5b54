#pragma once

#include "Http/HttpArgument.h"
#include "Render/RenderDataContext.h"

#include <memory>

namespace Nimbra {

// The data context named by the request's "id" query item. The upload
// routes ask for no session: the render route tree is reached in process
// only, by roles that got the id from the control role.
template <>
struct HttpArgument<std::shared_ptr<RenderDataContext>> : HttpArgumentDetail::ByValue<std::shared_ptr<RenderDataContext>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<RenderDataContext> &out)
    {
        bool ok = false;
        const qint64 id = request.query().queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded).toLongLong(&ok, 10);
        if (!ok)
            return Result::badRequest("invalid data context id or no data context id specified");
        out = RenderDataContext::find(id);
        return out ? Result() : Result::notFound("data context not found");
    }
};

} // namespace Nimbra
