/*
 * Binds a DataSourceWithUser argument in two steps: bind keeps a copy of the request query, and
 * withSession, run once the session is found, builds the value from it with the session's user id
 * as default.
 */
#pragma once

#include "Http/HttpArgument.h"
#include "Query/DataSourceWithUser.h"
#include "Session/Session.h"

namespace Nimbra {

// "dataSource", "dataSourceId" and "dataSourceUserId" of the query, the user
// defaulting to the session's.
template <>
struct HttpArgument<DataSourceWithUser>
{
    struct Storage
    {
        QUrlQuery query;
        DataSourceWithUser value;
    };
    static constexpr bool fromParameter = false;
    static constexpr bool usesSession = true;
    // Cannot fail; the value waits for withSession because its user default needs the session.
    static Result bind(HttpRequestParser &request, HttpResponse &, Storage &out)
    {
        out.query = request.query();
        return Result();
    }
    static void withSession(Storage &stored, const Control::Session &session)
    {
        stored.value = DataSourceWithUser::fromQuery(stored.query, session.userId());
    }
    static DataSourceWithUser get(Storage &stored) { return stored.value; }
};

} // namespace Nimbra
