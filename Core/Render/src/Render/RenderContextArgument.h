#pragma once

#include "Http/HttpArgument.h"
#include "Render/RenderContext.h"

#include <memory>

namespace Nimbra {

namespace Render {
// The render context of the query items "id" and "session", held by the
// request until its handler returns.
Result renderContextFromRequest(HttpRequestParser &request, std::shared_ptr<RenderContext> &context);
} // namespace Render

template <>
struct HttpArgument<std::shared_ptr<RenderContext>> : HttpArgumentDetail::ByValue<std::shared_ptr<RenderContext>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<RenderContext> &out)
    {
        return Render::renderContextFromRequest(request, out);
    }
};

} // namespace Nimbra
