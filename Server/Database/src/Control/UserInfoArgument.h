#pragma once

#include "Control/UserTable.h"
#include "Http/HttpArgument.h"

namespace Nimbra {

// A route's user: the decimal id of one path item, loaded from USERS.
template <>
struct HttpArgument<Control::UserInfo> : HttpArgumentDetail::ByValue<Control::UserInfo>
{
    static constexpr bool fromParameter = true;
    static Result bind(const QString &entry, int, Control::UserInfo &out)
    {
        bool ok = false;
        const int userId = entry.toInt(&ok, 10);
        if (!ok)
            return Result::badRequest("integer user ID expected");
        return Control::Database::findUserById(userId, out);
    }
};

} // namespace Nimbra
