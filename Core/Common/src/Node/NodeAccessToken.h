#pragma once

#include "Http/Result.h"

#include <QByteArray>
#include <QUrlQuery>

namespace Nimbra {

// Marks a route reserved to other nodes of this installation: the handler
// templates check the request's token before the handler runs.
struct NodeAccessToken
{
};

// Lower-case hexadecimal SHA-256 over the token constant, the id (8 bytes,
// least significant first) and the node access key.
QByteArray nodeAccessHash(qint64 id);
// A fresh token as the query items "id" and "hash".
QUrlQuery nodeAccessQuery();
// Success, or 403 with an empty body for a missing, stale or wrong token.
Result checkIdHash(const QUrlQuery &query);

} // namespace Nimbra
