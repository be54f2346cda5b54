#pragma once

#include "Http/HttpArgument.h"

namespace Nimbra::Storage {

// Marks a handler that acts on any user's records. The control role has
// checked the administrator before it forwards such a request, and the
// storage tree has no HTTP entry of its own, so nothing is checked here.
struct AdminRequest
{
};

} // namespace Nimbra::Storage

namespace Nimbra {

template <>
struct HttpArgument<Nimbra::Storage::AdminRequest> : HttpArgumentDetail::ByValue<Nimbra::Storage::AdminRequest>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &, HttpResponse &, Nimbra::Storage::AdminRequest &) { return Result(); }
};

} // namespace Nimbra
