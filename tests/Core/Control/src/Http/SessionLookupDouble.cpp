/*
 * Keeps the sessions a test adds in a mutex-guarded map keyed by id and defines
 * Control::findRequestSession over that map. Each lookup is counted so tests can check whether one
 * ran. clear() empties the map and resets the count.
 */
#include "SessionLookupDouble.h"

#include "Http/HttpRequestParser.h"
#include "Http/SessionLookup.h"

#include <QMap>

#include <atomic>
#include <mutex>

namespace {

std::mutex mutex;
QMap<qint64, std::shared_ptr<Nimbra::Control::Session>> sessions;
std::atomic<int> lookupCount{0};

} // namespace

namespace SessionLookupDouble {

void add(const std::shared_ptr<Nimbra::Control::Session> &session)
{
    std::lock_guard<std::mutex> lock(mutex);
    sessions.insert(session->id, session);
}

void clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    sessions.clear();
    lookupCount = 0;
}

int lookups()
{
    return lookupCount;
}

} // namespace SessionLookupDouble

namespace Nimbra {
namespace Control {

Result findRequestSession(HttpRequestParser &request, qint64 sessionId, std::shared_ptr<Session> &session)
{
    ++lookupCount;
    const QUrlQuery query = request.query();
    qint64 id = sessionId;
    // A path id above zero wins. Otherwise the sessionId query item must parse, or the answer is
    // "no session".
    if (id <= 0) {
        bool ok = false;
        id = query.queryItemValue(QStringLiteral("sessionId")).toLongLong(&ok);
        if (!ok)
            return Result::unauthorized("no session");
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = sessions.find(id);
    if (found == sessions.end())
        return Result::unauthorized("session not found");
    // The key is compared fully decoded, so a percent-encoded key in the query still matches.
    if ((*found)->key != query.queryItemValue(QStringLiteral("sessionKey"), QUrl::FullyDecoded).toUtf8())
        return Result::unauthorized("invalid session");
    session = *found;
    return Result();
}

ApiError invalidSessionTypeError()
{
    return ApiError(QStringLiteral("invalidSessionType"));
}

} // namespace Control
} // namespace Nimbra
