#pragma once

#include <QByteArray>

namespace Nimbra {

// Names of the session items in query and cookie, and the cookie prefixes
// the session lookup matches "Cookie" header parts against.
inline const QByteArray sessionIdName = QByteArrayLiteral("sessionId");
inline const QByteArray sessionKeyName = QByteArrayLiteral("sessionKey");
inline const QByteArray sessionIdCookiePrefix = sessionIdName + '=';
inline const QByteArray sessionKeyCookiePrefix = sessionKeyName + '=';

} // namespace Nimbra
