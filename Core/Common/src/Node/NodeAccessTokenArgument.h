#pragma once

#include "Http/HttpArgument.h"
#include "Node/NodeAccessToken.h"

namespace Nimbra {

// Routes reserved to other nodes take this argument: the request's token is
// checked before the handler runs, and a bad one is answered 403.
template <>
struct HttpArgument<NodeAccessToken> : HttpArgumentDetail::ByValue<NodeAccessToken>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, NodeAccessToken &)
    {
        return checkIdHash(request.query());
    }
};

} // namespace Nimbra
