#pragma once

#include "Http/HttpArgument.h"
#include "Render/Session.h"

#include <memory>

namespace Nimbra {

// The render session named by the request's "session" query item. Looked up
// without a counted use: a concurrent close leaves it to this request until
// the handler returns.
template <>
struct HttpArgument<std::shared_ptr<Render::Session>> : HttpArgumentDetail::ByValue<std::shared_ptr<Render::Session>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<Render::Session> &out)
    {
        bool ok = false;
        const qint64 id =
            request.query().queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded).toLongLong(&ok, 10);
        if (!ok)
            return Result::badRequest("no storage session specified");
        out = Render::Session::find(id);
        return out ? Result() : Result::badRequest("session not found");
    }
};

} // namespace Nimbra
