/*
 * Feeds the zip writer's bytes into an HTTP response, starting the stream on the first write and
 * refusing writes once the client is gone or the request is canceled.
 */
#include "Http/ZipResponseOutput.h"

#include "Http/HttpResponse.h"

namespace Nimbra {

ZipResponseOutput::ZipResponseOutput(HttpResponse &response)
    : m_response(response)
{
}

bool ZipResponseOutput::write(const char *data, qint64 size)
{
    if (!isWritable())
        return false;
    if (!m_started) {
        // Set before beginStream, so the stream is begun at most once, even when beginning fails.
        m_started = true;
        if (!m_response.beginStream())
            return false;
    }
    return m_response.sendBytes(data, size);
}

bool ZipResponseOutput::isWritable() const
{
    return m_response.isConnected() && !m_response.isCanceled();
}

} // namespace Nimbra
