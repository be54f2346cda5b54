/*
 * Checks the session and page-context routes by calling the render role's dispatch in process,
 * without a socket: binding errors, id uniqueness, ownership across sessions, the cascade on
 * close, and reset. Each test starts from the fresh routes and context managers that
 * RenderRoleTest registers. The static find methods of Session and PageContext show what the
 * managers still hold after each request.
 */
#include "RenderRequest.h"

#include "Render/PageContext.h"
#include "Render/Session.h"

#include <gtest/gtest.h>

namespace {

using namespace RenderTest;
using Nimbra::Http::Get;
using Nimbra::Http::Post;

using SessionRoutesTest = RenderRoleTest;

TEST_F(SessionRoutesTest, BindingFailuresAndUnknownRoutes)
{
    ASSERT_EQ(get("/session/create?id=1").status, 201);
    struct Case
    {
        int method;
        const char *request;
        int status;
        const char *body;
    };
    // A non-numeric session such as x1 reads as no session at all, while bad ids are quoted back
    // in the parse error; a missing session is checked before a missing id.
    const Case cases[] = {
        {Get, "/session/create", 400, "query item expected: id"},
        {Get, "/session/create?id=abc", 400, "unable to convert request param #0: abc to long integer"},
        {Get, "/session/close", 400, "no storage session specified"},
        {Get, "/session/close?session=x1", 400, "no storage session specified"},
        {Get, "/session/close?session=99", 400, "session not found"},
        {Get, "/pageContext/create?id=5&session=99", 400, "session not found"},
        {Get, "/pageContext/create?session=1", 400, "query item expected: id"},
        {Get, "/pageContext/close?id=five&session=1", 400,
         "unable to convert request param #0: five to long integer"},
        // Only "/session/create" answers POST.
        {Post, "/session/close?session=1", 400, "unknown request"},
        {Post, "/pageContext/create?id=5&session=1", 400, "unknown request"},
        {Post, "/ping", 400, "unknown request"},
        {Get, "/no/such/route", 400, "unknown request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        // Every case sends "{}" as its body, so GET and POST cases differ only in method.
        expectReply(renderRequest(c.method, QString::fromLatin1(c.request), "{}"), c.status, c.body);
    }
    // None of the refusals touched the session.
    expectReply(get("/pageContext/create?id=5&session=1"), 201, "");
}

TEST_F(SessionRoutesTest, SessionIdsAreTakenOnce)
{
    // Negative ids are accepted; the POST body is ignored, and a taken id is refused whatever the
    // method.
    expectReply(get("/session/create?id=-7"), 201, "");
    expectReply(renderRequest(Post, "/session/create?id=-7", "ignored"), 400, "session with such id already exists");
    expectReply(renderRequest(Post, "/session/create?id=8", "ignored"), 201, "");
    expectReply(get("/pageContext/create?id=1&session=-7"), 201, "");
    expectReply(get("/session/close?session=-7"), 200, "");
    expectReply(get("/session/close?session=-7"), 400, "session not found");
    // A closed id can be used again.
    expectReply(get("/session/create?id=-7"), 201, "");
}

TEST_F(SessionRoutesTest, PageContextsBelongToOneSession)
{
    get("/session/create?id=1");
    get("/session/create?id=2");
    expectReply(get("/pageContext/create?id=10&session=1"), 201, "");
    // Ids are unique across sessions.
    expectReply(get("/pageContext/create?id=10&session=2"), 400, "page context already exists");
    expectReply(get("/pageContext/close?id=10&session=2"), 403, "foreign session page context");
    ASSERT_TRUE(Nimbra::Render::PageContext::find(10));
    EXPECT_EQ(Nimbra::Render::PageContext::find(10)->ownerId(), 1);
    expectReply(get("/pageContext/close?id=10&session=1"), 200, "");
    // Page-context close answers 404 for an unknown id, whereas session close answers 400.
    expectReply(get("/pageContext/close?id=10&session=1"), 404, "page context not found");
}

TEST_F(SessionRoutesTest, ClosingASessionTakesItsPageContexts)
{
    get("/session/create?id=1");
    get("/session/create?id=2");
    get("/pageContext/create?id=10&session=1");
    get("/pageContext/create?id=11&session=1");
    get("/pageContext/create?id=20&session=2");
    // A weak pointer shows whether anything outside the manager kept the context alive after the
    // cascade.
    std::weak_ptr<Nimbra::Render::PageContext> held = Nimbra::Render::PageContext::find(11);

    expectReply(get("/session/close?session=1"), 200, "");
    // Context 10 went with session 1, so session 2 now gets 404 instead of the 403 for a foreign
    // context.
    expectReply(get("/pageContext/close?id=10&session=2"), 404, "page context not found");
    EXPECT_FALSE(Nimbra::Render::PageContext::find(11));
    EXPECT_TRUE(held.expired());
    // The other session's page context stays.
    expectReply(get("/pageContext/close?id=20&session=2"), 200, "");
}

TEST_F(SessionRoutesTest, PageContextOfASessionClosedMeanwhileIsRefused)
{
    get("/session/create?id=1");
    // This shared pointer keeps the Session object alive after close, which is the case that
    // create must refuse.
    const std::shared_ptr<Nimbra::Render::Session> session = Nimbra::Render::Session::find(1);
    get("/session/close?session=1");
    // The handler still holds the session; its manager no longer does.
    EXPECT_FALSE(Nimbra::Render::PageContext::create(10, session));
    EXPECT_FALSE(Nimbra::Render::PageContext::find(10));
}

TEST_F(SessionRoutesTest, ResetDropsEveryContextAndKeepsServing)
{
    get("/session/create?id=1");
    get("/pageContext/create?id=10&session=1");
    // /reset drops sessions and page contexts but keeps the routes, so id 1 can be created again
    // and /ping still answers.
    expectReply(get("/reset"), 200, "");
    EXPECT_FALSE(Nimbra::Render::PageContext::find(10));
    expectReply(get("/session/close?session=1"), 400, "session not found");
    expectReply(get("/session/create?id=1"), 201, "");
    expectReply(get("/ping"), 200, "");
}

} // namespace
