/*
 * Drives the storage role through the control role's own request builders, in process. It creates
 * a node session, grants it one study with anonymization flags, opens and closes a page context
 * and closes the session, checking the storage role's context registry after each call.
 */
#include "Sessions/StorageRoleFixture.h"

#include "Node/NodeRequests.h"
#include "Session/NodeSessions.h"
#include "Session/PageContext.h"
#include "Session/StudyViewSessionFeatures.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionManager.h"

#include <QJsonDocument>

namespace Nimbra::Storage::Testing {

namespace {

using ControlSessionCallsTest = StorageRoleTest;

// The calls the control role makes for a login, a study view and a page,
// built by its own code, reach the storage role's routes.
TEST_F(ControlSessionCallsTest, LoginStudyAndPageCallsOfTheControlRole)
{
    const Control::NodeSession nodeSession(1, 31);
    EXPECT_EQ(Control::createStorageNodeSession(nullptr, 7, nodeSession, nullptr).kind, Result::Created);
    // The control call reports a second create for session 31 as an internal error, not as the
    // route's 400 status.
    const Result again = Control::createStorageNodeSession(nullptr, 7, nodeSession, nullptr);
    EXPECT_EQ(again.kind, Result::InternalError);

    const DataSource foreign(QStringLiteral("storage"), 2);
    const QJsonObject study = Control::studyViewStorageParameters("1.2.3", foreign, true, false, true);
    QByteArray body, headers;
    ASSERT_EQ(Control::storageNodeRequest(1, QStringLiteral("/session/study"), Control::sessionQuery(31),
                                          QJsonDocument(study).toJson(QJsonDocument::Indented), body, headers, nullptr),
              200);
    const auto session =
        std::dynamic_pointer_cast<UserSession>(ContextManager::findContext(Session::staticTypeName(), 31));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->userId(), 7);
    // Access is granted only for the study named in the parameters; 1.2.4 from the same data
    // source is refused.
    EXPECT_TRUE(session->canAccessStudy("1.2.3", foreign, nullptr));
    EXPECT_FALSE(session->canAccessStudy("1.2.4", foreign, nullptr));
    // The three booleans given to studyViewStorageParameters come back in the same order as the
    // study's anonymization flags.
    EXPECT_EQ(session->studyAnonymization("1.2.3", foreign), AnonymizationFlags(true, false, true));

    const QUrlQuery page = Control::pageContextQuery(Control::NodePageContext(nodeSession, 4));
    EXPECT_EQ(Control::storageNodeRequest(1, QStringLiteral("/pageContext/create"), page, {}, body, headers, nullptr),
              201);
    EXPECT_TRUE(PageContext::find(4));
    EXPECT_EQ(Control::storageNodeRequest(1, QStringLiteral("/pageContext/close"), page, {}, body, headers, nullptr),
              200);
    // Closing the page context removes it from lookup before the session itself is closed.
    EXPECT_FALSE(PageContext::find(4));
    EXPECT_EQ(Control::storageNodeRequest(1, QStringLiteral("/session/close"), Control::sessionQuery(31), {}, body,
                                          headers, nullptr),
              200);
    EXPECT_FALSE(ContextManager::findContext(Session::staticTypeName(), 31));
}

} // namespace

} // namespace Nimbra::Storage::Testing
