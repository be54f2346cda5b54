/*
 * Runs the render role in this process for the upload tests. The constructor sets up its object
 * cache, routes and context managers, and hooks a dispatcher that records each request before
 * passing it on. It then creates session 9, page context 9 and data context 9 through the normal
 * request path. calls() reads the record by path, and the destructor undoes the set-up in reverse
 * order.
 */
#include "Upload/RenderRoleFixture.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Node/NodeDispatcher.h"
#include "Node/NodeRequests.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/RequestProcessor.h"

#include <gtest/gtest.h>

namespace Nimbra::Storage::Testing {

const QString renderNode = QStringLiteral("http://127.0.0.1/dataContext/upload?id=9");

RenderRole::RenderRole()
{
    Tessal::ObjectCache::initialize(Tessal::CacheMemoryLimits::fromSystemMemory());
    Render::registerRoutes();
    Render::registerContextManagers();
    setNodeDispatcher(NodeType::Render, [this](HttpRequestParser &request, HttpResponse &response) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // In-process requests carry their body whole; it stays readable
            // for the handler.
            QByteArray body;
            // Only add requests have their body read and kept; for other paths the recorded body
            // stays empty.
            if (request.url().path().startsWith(QLatin1String("/dataContext/add/")))
                request.readBody(body);
            m_calls.append({request.url().path(), request.query(), body});
            // A refused path is recorded but never reaches the render handlers.
            if (request.url().path() == refused) {
                response.setResult(Result::badRequest("refused"));
                return;
            }
        }
        // Runs outside the lock, so a slow handler holds up neither calls() nor the recording of
        // other requests.
        Render::RequestProcessor::dispatch(request, response);
    });
    // Each create must answer 201; the data context depends on the page context and session made
    // before it.
    EXPECT_EQ(request("/session/create", "id=9"), 201);
    EXPECT_EQ(request("/pageContext/create", "id=9&session=9"), 201);
    EXPECT_EQ(request("/dataContext/create", "id=9&pageContext=9&session=9"), 201);
}

RenderRole::~RenderRole()
{
    Render::unregisterContextManagers();
    Render::clearRoutes();
    Tessal::ObjectCache::destroy();
}

int RenderRole::request(const QString &path, const QString &query)
{
    QByteArray body;
    QByteArray headers;
    return Control::renderNodeRequest(1, path, QUrlQuery(query), QByteArray(), body, headers, nullptr);
}

QList<RenderCall> RenderRole::calls(const QString &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<RenderCall> matching;
    // Matches the path exactly; the query and body come along as recorded.
    for (const RenderCall &call : m_calls) {
        if (call.path == path)
            matching.append(call);
    }
    return matching;
}

} // namespace Nimbra::Storage::Testing
