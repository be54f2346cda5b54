/*
 * Tests the control side's node-request helpers against the real render and storage route trees,
 * with one echo handler added on the render tree at /render/echo. echo copies what it saw into the
 * global seen, which SetUp resets, so each test checks the method, body, length, query and
 * controller that reached the handler, as well as the status, body and headers that came back.
 */
#include "Api/StorageRequestProcessor.h"
#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Node/NodeDispatcher.h"
#include "Node/NodeRequests.h"
#include "Render/RequestProcessor.h"
#include "Threading/MethodController.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

// What the target handler saw of the request it was given.
struct Seen
{
    // 0 means the handler never ran, as the short-body test relies on.
    int method = 0;
    QByteArray body;
    qint64 contentLength = -1;
    QString query;
    HttpRequestController *controller = nullptr;
};
Seen seen;

// Answers 201 with "echo " plus the body and a marker header, so the test can tell the handler's
// answer reached the caller.
void echo(HttpResponse &response, HttpRequestParser &request)
{
    seen.method = request.method();
    seen.controller = request.controller();
    QByteArray body;
    request.readBody(body);
    seen.body = body;
    seen.contentLength = request.contentLength();
    seen.query = request.query().toString(QUrl::FullyDecoded);
    response.set(201, "echo " + body, "X-Role: render\r\n");
}

class NodeRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // seen is global, so a test must not see an earlier test's values.
        seen = Seen();
        Render::registerRoutes();
        Storage::registerRoutes();
        // Both methods go to echo, so the method that arrives shows how the helper chose it.
        HttpRoute(&Render::routeTree(), QStringLiteral("/render/echo")).add(Http::Get, echo).add(Http::Post, echo);
    }

    void TearDown() override
    {
        Render::clearRoutes();
        Storage::clearRoutes();
    }
};

TEST_F(NodeRequests, BodyDecidesTheMethodAndNodeIdIsIgnored)
{
    // Both node ids must give the same results, since the node id is not used.
    for (quint32 nodeId : {1u, 7u}) {
        QByteArray body, headers;
        // An empty body is sent as GET, and the answer is "echo " with nothing after it.
        EXPECT_EQ(Control::renderNodeRequest(nodeId, QStringLiteral("/render/echo"), QUrlQuery(), {}, body, headers,
                                             nullptr), 201);
        EXPECT_EQ(seen.method, Http::Get);
        EXPECT_EQ(body, "echo ");

        QUrlQuery query;
        query.addQueryItem(QStringLiteral("id"), QStringLiteral("42"));
        // A body "frame" makes it a POST whose content length is 5.
        EXPECT_EQ(Control::renderNodeRequest(nodeId, QStringLiteral("/render/echo"), query, "frame", body, headers,
                                             nullptr), 201);
        EXPECT_EQ(seen.method, Http::Post);
        EXPECT_EQ(seen.body, "frame");
        EXPECT_EQ(seen.contentLength, 5);
        EXPECT_EQ(seen.query, QStringLiteral("id=42"));
        EXPECT_EQ(body, "echo frame");
        EXPECT_EQ(headers, "X-Role: render\r\n");
    }
}

TEST_F(NodeRequests, PathsWithoutRouteAreUnknownOnEitherRole)
{
    QByteArray body, headers;
    // /render/none has no route on the render tree.
    EXPECT_EQ(Control::renderNodeRequest(1, QStringLiteral("/render/none"), QUrlQuery(), {}, body, headers, nullptr), 400);
    EXPECT_EQ(body, "unknown request");
    // /render/echo exists only on the render tree, so the storage tree does not know it.
    EXPECT_EQ(Control::storageNodeRequest(1, QStringLiteral("/render/echo"), QUrlQuery(), {}, body, headers, nullptr), 400);
    EXPECT_EQ(body, "unknown request");
}

TEST_F(NodeRequests, ForwardedRequestsShareTheBrowsersController)
{
    Tessal::MethodController method;
    HttpRequestController controller(&method);
    HttpRequestParser browserRequest(&controller, Http::Post, QUrl(QStringLiteral("/render/x/render")), "jpeg please",
                                     QByteArray());
    HttpResponse browserResponse(1, &browserRequest);
    // The browser's body, "jpeg please", is passed on as the forwarded body.
    Control::forwardBodyToRenderNode(3, QStringLiteral("/render/echo"), QUrlQuery(), browserRequest, browserResponse);
    EXPECT_EQ(browserResponse.status(), 201);
    EXPECT_EQ(browserResponse.body(), "echo jpeg please");
    // The handler sees the browser request's own controller object.
    EXPECT_EQ(seen.controller, &controller);
}

TEST_F(NodeRequests, ShortBrowserBodyIsNotForwarded)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(server.waitForNewConnection(5000));
    QTcpSocket *accepted = server.nextPendingConnection();
    // Content-Length claims 100 bytes, but only the 10 bytes of "only ten b" follow before the
    // client disconnects.
    client.write("POST /render/x/render HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nonly ten b");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    client.disconnectFromHost();

    HttpRequestParser browserRequest(accepted, nullptr);
    HttpReply failure;
    // The head is complete, so only reading the body can fail.
    ASSERT_TRUE(browserRequest.readHead(failure));
    HttpResponse browserResponse(1, &browserRequest);
    Control::forwardBodyToRenderNode(1, QStringLiteral("/render/echo"), QUrlQuery(), browserRequest, browserResponse);
    EXPECT_EQ(browserResponse.status(), 400);
    EXPECT_EQ(browserResponse.body(), "failed to read request body");
    // The body read failed, so nothing was forwarded and echo never ran.
    EXPECT_EQ(seen.method, 0);
}

TEST_F(NodeRequests, UrlCarriesOnlyPathAndQuery)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("session"), QStringLiteral("5"));
    const QUrl url = Control::nodeRequestUrl(QStringLiteral("/storage/a b"), query);
    EXPECT_TRUE(url.scheme().isEmpty());
    EXPECT_TRUE(url.host().isEmpty());
    EXPECT_EQ(url.path(), QStringLiteral("/storage/a b"));
    // The space is percent-encoded only in the encoded form; path() keeps it raw.
    EXPECT_EQ(url.toEncoded(), "/storage/a%20b?session=5");
}

} // namespace
