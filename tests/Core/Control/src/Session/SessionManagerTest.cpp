#include "Session/SessionManager.h"

#include "RecordingLog.h"
#include "Settings/Configuration.h"
#include "SessionFixture.h"

#include <QElapsedTimer>
#include <QThread>

using namespace Nimbra;
using TestSupport::LogRecorder;

namespace {

class SessionManagerTest : public SessionTestBase
{
protected:
    // The singleton the fixture's addUserSession registers into, so both see the same sessions.
    Control::SessionManager &manager() { return *Control::SessionManager::instance(); }

    // Release threads drop the last reference some time after the close.
    static bool waitUntilDestroyed(const std::weak_ptr<Control::Session> &session)
    {
        QElapsedTimer timer;
        timer.start();
        // Polls every 5 ms for up to 5000 ms.
        while (!session.expired() && timer.elapsed() < 5000)
            QThread::msleep(5);
        return session.expired();
    }
};

} // namespace

TEST_F(SessionManagerTest, SecondLoginOfAUserReplacesTheFirst)
{
    LogRecorder log;
    // Only a weak pointer is kept, so the manager holds the sole strong reference once the
    // returned shared pointer is dropped.
    std::weak_ptr<Control::Session> first = addUserSession(7);
    const qint64 firstId = first.lock()->id();
    const qint64 firstRenderSession = first.lock()->renderSessionId();
    // Same user id 7, so this add closes the first session and logs the warning checked below.
    auto second = addUserSession(7);

    EXPECT_TRUE(log.contains(Tessal::Log::Warning, QStringLiteral("user #7 session already exists - closing...")));
    EXPECT_EQ(manager().findSession(firstId), nullptr);
    EXPECT_EQ(manager().findSession(second->id()), second);
    // The new session's hook removes the user's rows, the old one's rows with them.
    EXPECT_EQ(second->removed, 1);
    EXPECT_EQ(second->added, 1);
    EXPECT_TRUE(waitUntilDestroyed(first));
    // The reference is gone as the destructor begins; its close request follows.
    EXPECT_TRUE(NodeStandIns::waitForCall(QStringLiteral("render /session/close session=%1").arg(firstRenderSession)));
}

TEST_F(SessionManagerTest, OnlySingleSessionsReplaceEachOther)
{
    auto viewerA = std::make_shared<TestStudyViewSession>(Control::nextSessionId());
    auto viewerB = std::make_shared<TestStudyViewSession>(Control::nextSessionId());
    EXPECT_EQ(manager().addSession(viewerA).kind, Result::Created);
    EXPECT_EQ(manager().addSession(viewerB).kind, Result::Created);
    auto user = addUserSession(3);
    EXPECT_EQ(manager().findSession(viewerA->id()), viewerA);
    EXPECT_EQ(manager().findSession(viewerB->id()), viewerB);
    EXPECT_EQ(manager().findSession(user->id()), user);

    // A new object with viewerA's id is refused rather than replacing viewerA.
    const Result duplicate = manager().addSession(std::make_shared<TestStudyViewSession>(viewerA->id()));
    EXPECT_EQ(duplicate.kind, Result::InternalError);
    EXPECT_EQ(duplicate.body, "duplicate session id");
}

TEST_F(SessionManagerTest, IdleSessionsExpireOnTheNextAccessOnly)
{
    LogRecorder log;
    // The checks below hold only if a timeout of 10 spans 10000 ticks of the injected clock: gaps
    // of 6000 keep a session, and 12000 or 10001 drop it.
    Configuration::setSessionTimeout(10);
    qint64 now = 5000000;
    manager().setClock([&now] { return now; });
    auto idle = addUserSession(1);
    auto busy = addUserSession(2);

    // At 5006000 busy is touched; idle was last seen at 5000000.
    now += 6000;
    EXPECT_EQ(manager().findSession(busy->id()), busy); // moves to the tail
    now += 6000;
    // Nothing expires without an access; the next access drops the idle one.
    EXPECT_EQ(idle->removed, 0);
    // At 5012000 idle is 12000 ticks old, so this lookup closes it and returns null; busy is only
    // 6000 old.
    EXPECT_EQ(manager().findSession(idle->id()), nullptr);
    EXPECT_EQ(idle->removed, 1);
    EXPECT_TRUE(log.contains(Tessal::Log::Info, QStringLiteral("closing expired session #%1...").arg(idle->id())));
    EXPECT_EQ(manager().findSession(busy->id()), busy);

    now += 10001;
    // At 5022001 busy is 10001 ticks past its last access at 5012000, so adding the newcomer drops
    // it.
    auto newcomer = addUserSession(3);
    EXPECT_EQ(manager().findSession(busy->id()), nullptr);
    EXPECT_EQ(manager().findSession(newcomer->id()), newcomer);
}

TEST_F(SessionManagerTest, ClosingRunsTheHookOnceAndReleasesOnAThreadOfItsOwn)
{
    // Closing an unknown id must not disturb the later steps.
    manager().closeSession(123456789);
    auto session = addUserSession(4);
    const qint64 storageSession = session->storageSessionId();
    manager().closeSession(session->id());
    // The second close of the same id must not run onRemoved again.
    manager().closeSession(session->id());
    EXPECT_EQ(session->removed, 1);
    EXPECT_EQ(manager().findSession(session->id()), nullptr);

    // The test still holds the session: the node closes wait for the last reference.
    EXPECT_FALSE(NodeStandIns::waitForCall(QStringLiteral("storage /session/close session=%1").arg(storageSession),
                                           std::chrono::milliseconds(50)));
    std::weak_ptr<Control::Session> weak = session;
    // Dropping the test's reference lets the release thread finish and send the storage close.
    session.reset();
    EXPECT_TRUE(waitUntilDestroyed(weak));
    EXPECT_TRUE(NodeStandIns::waitForCall(QStringLiteral("storage /session/close session=%1").arg(storageSession)));
}
