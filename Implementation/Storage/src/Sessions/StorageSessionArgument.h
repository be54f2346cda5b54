#pragma once

#include "Http/HttpArgument.h"
#include "Sessions/StorageSessionManager.h"

#include <memory>

namespace Nimbra {

// (Nimbra::Storage is spelled out: inside HttpArgument, Storage names the
// holder type.)
// A storage handler's session, found through the query item "session" and
// held until the handler returns, so a concurrent close or "/reset" cannot
// free it underneath.
template <>
struct HttpArgument<std::shared_ptr<Nimbra::Storage::Session>>
    : HttpArgumentDetail::ByValue<std::shared_ptr<Nimbra::Storage::Session>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<Nimbra::Storage::Session> &out)
    {
        return Nimbra::Storage::findStorageSession(request, out);
    }
};

template <>
struct HttpArgument<std::shared_ptr<Nimbra::Storage::UserSession>>
    : HttpArgumentDetail::ByValue<std::shared_ptr<Nimbra::Storage::UserSession>>
{
    static constexpr bool fromParameter = false;
    static Result bind(HttpRequestParser &request, HttpResponse &, std::shared_ptr<Nimbra::Storage::UserSession> &out)
    {
        return Nimbra::Storage::findStorageUserSession(request, out);
    }
};

} // namespace Nimbra
