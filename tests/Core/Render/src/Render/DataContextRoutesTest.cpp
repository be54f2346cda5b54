/*
 * Checks the data context routes of the render role: creation, closing, and finding a data context
 * from its id alone for upload-style routes. The fixture creates sessions 1 and 2, page contexts
 * 10 and 11 under session 1, and page context 20 under session 2. Each test can therefore create
 * data contexts under page contexts that are owned or foreign. Results are read from the replies
 * and through RenderDataContext::find, which no longer finds a context once it is closed.
 */
#include "RenderRequest.h"

#include "Context/ContextManager.h"
#include "Http/HttpRoute.h"
#include "Render/DataContextArgument.h"
#include "Render/RenderDataContext.h"

#include <gtest/gtest.h>

namespace {

using namespace RenderTest;
using Nimbra::RenderDataContext;

class DataContextRoutesTest : public RenderRoleTest
{
protected:
    void SetUp() override
    {
        RenderRoleTest::SetUp();
        // Each setup request must return 201, or the test stops with the failing request shown.
        for (const char *request : {"/session/create?id=1", "/session/create?id=2", "/pageContext/create?id=10&session=1",
                                    "/pageContext/create?id=11&session=1", "/pageContext/create?id=20&session=2"})
            ASSERT_EQ(get(QString::fromLatin1(request)).status, 201) << request;
    }
};

TEST_F(DataContextRoutesTest, CreationChecksThePageContextAndTheId)
{
    struct Case
    {
        const char *request;
        int status;
        const char *body;
    };
    // Cases run in order, so only the first row creates 100 and later rows meet it; no row creates
    // 101. In the row with two bad numbers, param #1 is the pageContext item.
    const Case cases[] = {
        {"/dataContext/create?id=100&pageContext=10&session=1", 201, ""},
        // Ids are unique across page contexts.
        {"/dataContext/create?id=100&pageContext=11&session=1", 400, "data context with such id already exists"},
        {"/dataContext/create?id=101&pageContext=99&session=1", 500, "page context not found"},
        {"/dataContext/create?id=101&pageContext=20&session=1", 403, "foreign session page context"},
        {"/dataContext/create?id=101&session=1", 400, "query item expected: pageContext"},
        {"/dataContext/create?id=101&pageContext=10", 400, "no storage session specified"},
        {"/dataContext/create?id=101&pageContext=10&session=7", 400, "session not found"},
        // With two bad numbers, the later item is reported.
        {"/dataContext/create?id=x&pageContext=y&session=1", 400,
         "unable to convert request param #1: y to long integer"},
        {"/dataContext/close?session=1", 400, "query item expected: id"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        expectReply(get(QString::fromLatin1(c.request)), c.status, c.body);
    }
    // The context records its page context as owner and the session of the creating request.
    ASSERT_TRUE(RenderDataContext::find(100));
    EXPECT_EQ(RenderDataContext::find(100)->ownerId(), 10);
    EXPECT_EQ(RenderDataContext::find(100)->sessionId(), 1);
    EXPECT_FALSE(RenderDataContext::find(101));
}

TEST_F(DataContextRoutesTest, ClosingChecksTheSession)
{
    get("/dataContext/create?id=100&pageContext=10&session=1");
    // Closing from another session is refused and leaves the context in place.
    expectReply(get("/dataContext/close?id=100&session=2"), 403, "foreign session data context");
    EXPECT_TRUE(RenderDataContext::find(100));
    expectReply(get("/dataContext/close?id=100&session=1"), 200, "");
    // A second close finds nothing and gives 404 with its own message.
    expectReply(get("/dataContext/close?id=100&session=1"), 404, "data context doesn't exists");
}

TEST_F(DataContextRoutesTest, ClosingThePageContextOrSessionTakesItsDataContexts)
{
    get("/dataContext/create?id=100&pageContext=10&session=1");
    get("/dataContext/create?id=101&pageContext=11&session=1");
    get("/dataContext/create?id=200&pageContext=20&session=2");
    // This shared pointer stands for a request still working on the context when its page context
    // closes.
    const std::shared_ptr<RenderDataContext> held = RenderDataContext::find(100);

    get("/pageContext/close?id=10&session=1");
    EXPECT_FALSE(RenderDataContext::find(100));
    // A request that still holds it keeps it alive, closed.
    EXPECT_TRUE(held->isClosed());
    // Closing page context 10 leaves data context 101 of page context 11 alone.
    EXPECT_TRUE(RenderDataContext::find(101));

    get("/session/close?session=1");
    EXPECT_FALSE(RenderDataContext::find(101));
    // Closing session 1 takes only its own data contexts; 200 of session 2 stays until /reset.
    EXPECT_TRUE(RenderDataContext::find(200));
    get("/reset");
    EXPECT_FALSE(RenderDataContext::find(200));
}

// Set by probe to the id of the data context the route handed it; 0 until the route runs.
qint64 probedId = 0;
// A handler whose only parameter is the data context, so the route layer must resolve it from the
// request before calling.
Nimbra::Result probe(std::shared_ptr<RenderDataContext> dataContext)
{
    probedId = dataContext->id();
    return Nimbra::Result::ok();
}

TEST_F(DataContextRoutesTest, UploadRoutesFindTheirDataContextByIdAlone)
{
    // Registered on the render role's route tree for GET; none of the requests below carries a
    // session item.
    Nimbra::HttpRoute(&Nimbra::Render::routeTree(), QStringLiteral("/dataContext/probe")).add(Nimbra::Http::Get, probe);
    get("/dataContext/create?id=100&pageContext=10&session=1");
    struct Case
    {
        const char *request;
        int status;
        const char *body;
    };
    // A non-integer id such as 1e3 is treated like a missing one, and an unknown id gives 404.
    const Case cases[] = {
        {"/dataContext/probe", 400, "invalid data context id or no data context id specified"},
        {"/dataContext/probe?id=1e3", 400, "invalid data context id or no data context id specified"},
        {"/dataContext/probe?id=101", 404, "data context not found"},
        {"/dataContext/probe?id=100", 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        expectReply(get(QString::fromLatin1(c.request)), c.status, c.body);
    }
    // The handler received data context 100.
    EXPECT_EQ(probedId, 100);
}

} // namespace
