/*
 * Exercises the context managers: SetUp registers a session manager, a page manager under it and a
 * render manager under the page, and each test adds contexts whose owners must already be
 * registered one level up. Each context carries a use count, with one use for its registration and
 * one per retain, findAndRetain, ContextManagerReference or addReference, and it leaves its
 * manager once the count reaches zero. TracedContext writes its hooks and its destructor into the
 * fixture's trace, so tests can check when onAdded, onRemoved and destruction happen. TearDown
 * unregisters the three managers in the reverse order of SetUp.
 */
#include "Context/ContextManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Nimbra;

namespace {

// The manager kinds. TestSession and TracedContext report their kind through contextTypeName, and
// ContextManagerReference<TracedContext>(2) finds id 2 in the page manager.
const QString sessionKind = QStringLiteral("TestSession");
const QString pageKind = QStringLiteral("TestPageContext");
const QString renderKind = QStringLiteral("TestRenderContext");

// Records the hooks so tests can see when and how often they ran.
class TracedContext : public Context
{
public:
    // m_trace is not owned; it points at the fixture's trace, which must outlive every
    // TracedContext, including those still held by a manager until TearDown.
    TracedContext(qint64 id, const std::shared_ptr<Context> &owner, std::vector<QString> *trace)
        : Context(id, owner), m_trace(trace) {}
    ~TracedContext() override { m_trace->push_back(QStringLiteral("destroyed %1").arg(id())); }
    void onAdded() override { m_trace->push_back(QStringLiteral("added %1").arg(id())); }
    void onRemoved() override { m_trace->push_back(QStringLiteral("removed %1").arg(id())); }
    static QString contextTypeName() { return pageKind; }

private:
    std::vector<QString> *m_trace;
};

class TestSession : public Session
{
public:
    using Session::Session;
    static QString contextTypeName() { return sessionKind; }
};

class ContextManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each manager names its parent kind: page under session, render under page, and the
        // session with none. Registering a kind a second time fails, as
        // AddRefusesDuplicatesAndOrphans checks.
        ASSERT_TRUE(ContextManager::registerManager(sessionKind, ContextManager::create(sessionKind, {})));
        ASSERT_TRUE(ContextManager::registerManager(pageKind, ContextManager::create(pageKind, sessionKind)));
        ASSERT_TRUE(ContextManager::registerManager(renderKind, ContextManager::create(renderKind, pageKind)));
    }

    void TearDown() override
    {
        ContextManager::unregisterManager(renderKind);
        ContextManager::unregisterManager(pageKind);
        ContextManager::unregisterManager(sessionKind);
    }

    // managerFor is dereferenced unchecked, so these helpers are valid only between SetUp and
    // TearDown.
    static ContextManager &sessions() { return *ContextManager::managerFor(sessionKind); }
    static ContextManager &pages() { return *ContextManager::managerFor(pageKind); }
    static ContextManager &renders() { return *ContextManager::managerFor(renderKind); }

    std::shared_ptr<Context> addSession(qint64 id)
    {
        return sessions().add(std::make_shared<TestSession>(id));
    }

    std::shared_ptr<Context> addPage(qint64 id, const std::shared_ptr<Context> &owner)
    {
        return pages().add(std::make_shared<TracedContext>(id, owner, &trace));
    }

    std::vector<QString> trace;
};

TEST_F(ContextManagerTest, IdsFollowTheOwnershipChain)
{
    auto session = addSession(10);
    auto page = addPage(20, session);
    ASSERT_TRUE(page);
    // A session has owner id 0 and is its own session; id 10 then passes down through the page to
    // the render context 30.
    EXPECT_EQ(session->ownerId(), 0);
    EXPECT_EQ(session->sessionId(), 10);
    EXPECT_EQ(page->ownerId(), 10);
    EXPECT_EQ(page->sessionId(), 10);
    const auto render = renders().add(std::make_shared<Context>(30, page));
    EXPECT_EQ(render->sessionId(), 10);
    EXPECT_EQ(session->children(pageKind).size(), 1);
    EXPECT_TRUE(session->children(QStringLiteral("NoSuchKind")).isEmpty());
    // Removing an id that is not a child returns false.
    EXPECT_FALSE(session->removeChild(pageKind, 99));
}

TEST_F(ContextManagerTest, AddRefusesDuplicatesAndOrphans)
{
    auto session = addSession(1);
    auto first = addPage(2, session);
    // A duplicate id is refused and the first context stays findable; a page whose owner was never
    // added to the session manager is refused too.
    EXPECT_FALSE(addPage(2, session));
    EXPECT_EQ(pages().find(2), first);

    auto unregistered = std::make_shared<TestSession>(5);
    EXPECT_FALSE(addPage(6, unregistered));
    EXPECT_FALSE(pages().find(6));
    EXPECT_FALSE(ContextManager::registerManager(sessionKind, ContextManager::create(sessionKind, {})));
}

TEST_F(ContextManagerTest, UseCountsDecideRemoval)
{
    auto session = addSession(1);
    auto page = addPage(2, session);
    // The registration counts as one use. findAndRetain raises the count to 2, and each release,
    // by pointer or by id, takes one away. At zero the context leaves the manager and onRemoved
    // runs, but it is not destroyed because page still holds it, so a third release returns false.
    EXPECT_EQ(pages().useCount(2), 1);
    EXPECT_EQ(pages().findAndRetain(2), page);
    EXPECT_EQ(pages().useCount(2), 2);
    EXPECT_TRUE(pages().release(page));
    EXPECT_EQ(pages().useCount(2), 1);
    EXPECT_TRUE(pages().release(2));
    EXPECT_FALSE(pages().find(2));
    EXPECT_EQ(trace, (std::vector<QString>{QStringLiteral("added 2"), QStringLiteral("removed 2")}));
    EXPECT_FALSE(pages().release(2));
}

TEST_F(ContextManagerTest, ReleasingTheIdWhileARequestHoldsAUse)
{
    auto session = addSession(1);
    auto page = addPage(2, session);
    {
        // The request holds a use for its scope. Releasing the id drops only the registration's
        // use and detaches the page from its owner's children, so a second release finds no
        // registration and fails. The page goes when the request ends.
        ContextManagerReference<TracedContext> request(2);
        ASSERT_TRUE(request);
        EXPECT_TRUE(pages().release(2));
        EXPECT_EQ(pages().useCount(2), 1);
        EXPECT_TRUE(session->children(pageKind).isEmpty());
        EXPECT_FALSE(pages().release(2));
        EXPECT_EQ(pages().useCount(2), 1);
    }
    EXPECT_FALSE(pages().find(2));

    ContextManagerReference<TracedContext> missing(99);
    EXPECT_FALSE(missing);
    // A reference whose type does not match the manager kind of id 2 stays empty.
    ContextManagerReference<TestSession> wrongType(2);
    EXPECT_FALSE(wrongType);
}

TEST_F(ContextManagerTest, ReleasingAnIdWhoseOwnerIsGone)
{
    auto session = addSession(1);
    auto page = addPage(2, session);
    // The owner leaves its manager but still exists (a request holds it).
    ASSERT_TRUE(sessions().release(session));
    EXPECT_TRUE(pages().release(2));
    EXPECT_FALSE(pages().find(2));
}

TEST_F(ContextManagerTest, DestroyingASessionClosesItsTree)
{
    auto session = addSession(1);
    std::weak_ptr<Context> page = addPage(2, session);
    std::weak_ptr<Context> render = renders().add(std::make_shared<Context>(3, page.lock()));
    std::shared_ptr<Context> heldPage = pages().findAndRetain(2); // a running request

    // Dropping the session's registration and last pointer closes its tree. The page leaves its
    // manager and is marked closed, but it lives while the request holds it, and the render
    // context lives with it until heldPage goes.
    sessions().release(1);
    session.reset();
    EXPECT_FALSE(pages().find(2));
    ASSERT_TRUE(heldPage);
    EXPECT_TRUE(heldPage->isClosed());
    EXPECT_FALSE(render.expired()); // the page still lives, so its children do
    heldPage.reset();
    EXPECT_TRUE(page.expired());
    EXPECT_TRUE(render.expired());
    EXPECT_FALSE(renders().find(3));
}

TEST_F(ContextManagerTest, DestroyedContextGivesBackAllItsUses)
{
    auto session = addSession(1);
    auto page = addPage(2, session);
    auto render = renders().add(std::make_shared<Context>(3, page));
    {
        auto user = std::make_shared<Context>(50, 0, 50);
        // Each retain is paired with an addReference, so the count is 1 for the registration plus
        // 3, which gives 4. Destroying user gives all three back.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(renders().retain(render));
            user->addReference(renderKind, 3);
        }
        EXPECT_EQ(renders().useCount(3), 4);
    }
    EXPECT_EQ(renders().useCount(3), 1);

    auto user = std::make_shared<Context>(51, 0, 51);
    renders().retain(render);
    user->addReference(renderKind, 3);
    // After the registration is released, the user's one use keeps 3 findable until user is
    // destroyed.
    renders().release(3); // the registration goes; the user's use keeps it
    EXPECT_TRUE(renders().find(3));
    user.reset();
    EXPECT_FALSE(renders().find(3));
}

TEST_F(ContextManagerTest, ReferenceCountsPerKindAndId)
{
    Context context(1, 0, 1);
    // Counts are kept per kind and id. After two adds, the first removeReference returns false
    // while one remains, the second returns true as the last goes, and a third returns false.
    EXPECT_TRUE(context.addReference(renderKind, 7));
    EXPECT_TRUE(context.addReference(renderKind, 7));
    EXPECT_FALSE(context.removeReference(renderKind, 7));
    EXPECT_TRUE(context.removeReference(renderKind, 7));
    EXPECT_FALSE(context.removeReference(renderKind, 7));
}

TEST_F(ContextManagerTest, ClearDropsEverythingWithoutHooks)
{
    auto session = addSession(1);
    std::weak_ptr<Context> page = addPage(2, session);
    trace.clear();
    // clear destroys contexts without running onRemoved, so the trace holds only the destructor
    // entry.
    pages().clear();
    EXPECT_TRUE(page.expired());
    EXPECT_EQ(trace, (std::vector<QString>{QStringLiteral("destroyed 2")}));
}

TEST_F(ContextManagerTest, ConcurrentRequestsKeepCountsExact)
{
    auto session = addSession(1);
    auto page = addPage(2, session);
    std::vector<std::thread> threads;
    // 8 threads each take and drop 2000 references at once. Every reference gives back its use, so
    // only the registration's use remains.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                ContextManagerReference<TracedContext> request(2);
                ASSERT_TRUE(request);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(pages().useCount(2), 1);
}

} // namespace
