#pragma once

#include "Http/HttpArgument.h"
#include "Render/RenderContext.h"

#include <memory>

namespace Nimbra {

class VolumeRenderContext;

namespace Render {
// The render context of the query items "id" and "session", held by the
// request until its handler returns.
Result renderContextFromRequest(HttpRequestParser &request, std::shared_ptr<RenderContext> &context);
// The same for a context of the volume family; any other kind is refused
// before the body is read.
Result volumeRenderContextFromRequest(HttpRequestParser &request, std::shared_ptr<VolumeRenderContext> &context);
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

template <>
struct HttpArgument<std::shared_ptr<VolumeRenderContext>>
    : HttpArgumentDetail::ByValue<std::shared_ptr<VolumeRenderContext>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<VolumeRenderContext> &out)
    {
        return Render::volumeRenderContextFromRequest(request, out);
    }
};

} // namespace Nimbra
