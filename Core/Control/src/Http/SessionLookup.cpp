/*
 * Finds and checks the control session for a request. The id comes from the route, then the query,
 * then cookies; the key from the query, then cookies. The session is looked up without renewal,
 * its key compared in constant time, and only a match renews it.
 */
#include "Http/SessionLookup.h"

#include "Http/HttpRequestParser.h"
#include "Log/Log.h"
#include "Session/SecretCompare.h"
#include "Session/Session.h"
#include "Session/SessionCookies.h"
#include "Session/SessionManager.h"

namespace Nimbra {
namespace Control {

Result findRequestSession(HttpRequestParser &request, qint64 sessionId, std::shared_ptr<Session> &session)
{
    const QUrlQuery query = request.query();
    // A positive route id counts as found; 0 or less means the query and cookies are searched.
    bool found = sessionId > 0;
    qint64 candidate = sessionId;
    if (sessionId < 1) {
        const QString idName = QString::fromLatin1(sessionIdName);
        if (query.hasQueryItem(idName))
            candidate = query.queryItemValue(idName).toLongLong(&found, 10);
    }
    const QString keyName = QString::fromLatin1(sessionKeyName);
    const bool keyFound = query.hasQueryItem(keyName);
    QByteArray key = query.queryItemValue(keyName, QUrl::FullyDecoded).toUtf8();

    // Cookies are read only while the id or key is still missing, and a cookie id or key then
    // replaces one taken from the query.
    if (!found || !keyFound) {
        // The parser lists repeated headers latest first; a later part wins.
        const QList<QByteArray> headers = request.headerValues(QByteArrayLiteral("cookie"));
        for (auto header = headers.crbegin(); header != headers.crend(); ++header) {
            for (const QByteArray &rawPart : header->split(';')) {
                const QByteArray part = rawPart.trimmed();
                if (part.startsWith(sessionIdCookiePrefix)) {
                    bool converted = false;
                    const int cookieId = part.mid(sessionIdCookiePrefix.size()).toInt(&converted, 10);
                    candidate = converted ? cookieId : 0;
                    if (candidate > 0) {
                        // With an id from the route, a different positive cookie id rejects the
                        // request rather than choosing one.
                        if (sessionId > 0 && candidate != sessionId) {
                            Tessal::Log::error(
                                QStringLiteral("different session ids: %1 and %2").arg(sessionId).arg(candidate));
                            return Result::unauthorized("invalid session data");
                        }
                        found = true;
                    }
                } else if (part.startsWith(sessionKeyCookiePrefix)) {
                    key = part.mid(sessionKeyCookiePrefix.size());
                }
            }
        }
    }
    if (!found)
        return Result::unauthorized("no session");

    // Found without renewing: a request with a wrong key must not keep a
    // session alive.
    SessionManager *manager = SessionManager::instance();
    // No manager instance is treated the same as an unknown session id.
    session = manager ? manager->lookupSession(candidate) : nullptr;
    if (!session)
        return Result::unauthorized("session not found");
    // An empty key is rejected before any comparison.
    if (key.isEmpty() || !equalInConstantTime(key, session->key())) {
        session.reset();
        return Result::unauthorized("invalid session");
    }
    manager->renewSession(session);
    return Result();
}

ApiError invalidSessionTypeError()
{
    return ApiError(QStringLiteral("invalidSessionType"));
}

} // namespace Control
} // namespace Nimbra
