/*
 * Holds one installed function for application-level telemetry events and forwards posts to it,
 * dropping them while none is installed.
 */
#include "Telemetry/TelemetryPost.h"

#include <mutex>

namespace Nimbra::Telemetry {

namespace {

std::mutex posterMutex;

Poster &installedPoster()
{
    static Poster poster;
    return poster;
}

} // namespace

void setPoster(Poster poster)
{
    std::lock_guard<std::mutex> lock(posterMutex);
    installedPoster() = std::move(poster);
}

void post(const QString &event, const QVariantHash &values, bool wake)
{
    // The poster is copied under the lock and called outside it. A slow poster therefore never
    // holds up setPoster, and a poster may itself call post or setPoster.
    Poster poster;
    {
        std::lock_guard<std::mutex> lock(posterMutex);
        poster = installedPoster();
    }
    if (poster)
        poster(event, values, wake);
}

} // namespace Nimbra::Telemetry
