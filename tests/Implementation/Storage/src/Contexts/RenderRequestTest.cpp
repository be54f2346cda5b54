/*
 * Tests sendRenderRequest against a render-role handler installed in-process with
 * setNodeDispatcher. A request with an empty body arrives as a GET carrying the given extra
 * headers, and a non-empty body arrives as a POST. The handler's status and body come back
 * unchanged. Both tests send with no open connection and no pool. The last test shows that an
 * empty route tree answers 400 with "unknown request".
 */
#include "Contexts/RenderRequest.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRouteNode.h"
#include "Http/HttpTypes.h"
#include "Node/NodeDispatcher.h"

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

// What the fake render handler saw in the most recent request.
struct Seen
{
    int method = 0;
    QString path;
    QByteArray body;
    QByteArray header;
};

TEST(RenderRequestTest, EmptyBodyGoesAsGetAndTheReplyComesBackUnchanged)
{
    Seen seen;
    setNodeDispatcher(NodeType::Render, [&seen](HttpRequestParser &request, HttpResponse &response) {
        seen.method = request.method();
        seen.path = request.url().path();
        request.readBody(seen.body);
        seen.header = request.headerValues("x-probe").value(0);
        // The status shows whether a body arrived: 404 with a text reply when it is empty, 200
        // with a JSON reply when it is not.
        response.set(seen.body.isEmpty() ? 404 : 200,
                     seen.body.isEmpty() ? QByteArray("no data context") : QByteArray("{\"required\":[]}"), QByteArray());
    });
    QByteArray reply;
    const RenderNodePool pool = renderNodePool(QStringLiteral("127.0.0.1:1"));
    NodeConnectionContext *connection = openRenderNodeConnection(nullptr);
    EXPECT_FALSE(connection);
    EXPECT_FALSE(pool.pool);

    // The extra header text carries its own CRLF. The "?id=3" query is not part of the path the
    // handler sees.
    EXPECT_EQ(sendRenderRequest(connection, pool, QUrl("/dataContext/add/series?id=3"), "X-Probe: 1\r\n", QByteArray(),
                                reply),
              404);
    EXPECT_EQ(seen.method, Http::Get);
    EXPECT_EQ(seen.path, "/dataContext/add/series");
    EXPECT_EQ(seen.header, "1");
    EXPECT_EQ(reply, "no data context");

    EXPECT_EQ(sendRenderRequest(connection, pool, QUrl("/dataContext/upload/pixdata"), QByteArray(), "\x01\x02", reply),
              200);
    EXPECT_EQ(seen.method, Http::Post);
    EXPECT_EQ(seen.body, "\x01\x02");
    EXPECT_EQ(reply, "{\"required\":[]}");
    closeRenderNodeConnection(connection);
    clearNodeDispatcher(NodeType::Render);
}

TEST(RenderRequestTest, PathWithoutRouteIsTheRenderRolesBadRequest)
{
    // Static, so the capture-less lambda can reach it.
    static HttpRouteTree emptyTree;
    setNodeDispatcher(NodeType::Render, [](HttpRequestParser &request, HttpResponse &response) {
        dispatchRoleRequest(emptyTree, request, response);
    });
    QByteArray reply;
    EXPECT_EQ(sendRenderRequest(nullptr, {}, QUrl("/no/such/route"), QByteArray(), QByteArray(), reply), 400);
    EXPECT_EQ(reply, "unknown request");
    // Removing the dispatcher keeps it from serving later tests.
    clearNodeDispatcher(NodeType::Render);
}

} // namespace

} // namespace Nimbra::Storage
