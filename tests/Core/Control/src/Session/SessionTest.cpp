/*
 * Checks the control server's sessions: their keys, their bindings to page contexts and to
 * storage, render and foreign storage node sessions, and the features recorded for each data
 * source. `LinkFeatures` is a feature set for these checks whose `merge` keeps a source anonymised
 * only while every registered link is anonymised, and allows export once any link allows it.
 * Registering a second feature set for the same source merges it into the first, so the first
 * object stays the one returned. Destroying a session sends one close call for each node session
 * bound to it.
 */
#include "Session/Session.h"
#include "Session/SessionFeatures.h"

#include "RecordingLog.h"
#include "SessionFixture.h"

#include <QRegularExpression>

using namespace Nimbra;
using TestSupport::LogRecorder;

namespace {

// A study link's features: anonymized unless widened by a later link.
class LinkFeatures : public Control::StudyViewSessionFeatures
{
public:
    // The study, series and instance identifiers passed to the base are fixed, so these checks
    // depend only on the two flags and the source.
    LinkFeatures(bool anonymized, bool exportAllowed, const DataSource &source = DataSource())
        : StudyViewSessionFeatures(QStringLiteral("1.2.3"), QString(), QStringLiteral("1.2.3.4"))
        , anonymized(anonymized), exportAllowed(exportAllowed), source(source)
    {
    }
    bool isAnonymized() const override { return anonymized; }
    bool allowsStudyExport() const override { return exportAllowed; }
    DataSource dataSource() const override { return source; }
    // Merging narrows anonymisation with AND and widens export with OR. For example, {anonymized
    // true, export false} merged with {false, true} becomes {false, true}. A feature set of any
    // other type is refused with false and leaves this one unchanged.
    bool merge(const SessionFeatures &other) override
    {
        auto link = dynamic_cast<const LinkFeatures *>(&other);
        if (!link)
            return false;
        anonymized = anonymized && link->anonymized;
        exportAllowed = exportAllowed || link->exportAllowed;
        return true;
    }
    bool anonymized;
    bool exportAllowed;
    DataSource source;
};

class SessionTest : public SessionTestBase
{
};

} // namespace

// Two sessions built from the same id must still get different keys, so a key cannot be derived
// from the id alone.
TEST_F(SessionTest, KeysAreHexDigestsThatDifferForTheSameSeed)
{
    TestStudyViewSession a(Control::nextSessionId());
    TestStudyViewSession b(a.id());
    // A key is exactly 64 lowercase hex characters, with nothing before or after them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(a.key())).hasMatch());
    EXPECT_NE(a.key(), b.key());
}

TEST_F(SessionTest, NodeBindingsAndLookups)
{
    // The session belongs to user 7 and is bound to storage node 3, which the lookups below fall
    // back to.
    TestUserSession session(Control::nextSessionId(), 7, 3);
    EXPECT_TRUE(session.setPageContextId(5));
    // A page context binds only once: the second call is refused and the first id stays.
    EXPECT_FALSE(session.setPageContextId(6));
    EXPECT_EQ(session.pageContextId(), 5);

    session.setStorageNodeOfUser(9, 4);
    // User 0 and the session's own user 7 both resolve to the session's own node 3. User 9
    // resolves to node 4 only after being set, and an unknown user such as 10 gives -1.
    EXPECT_EQ(session.storageNodeOfUser(0), 3);
    EXPECT_EQ(session.storageNodeOfUser(7), 3);
    EXPECT_EQ(session.storageNodeOfUser(9), 4);
    EXPECT_EQ(session.storageNodeOfUser(10), -1);

    // With no override, a data source resolves to the session's node. Removing an override
    // restores that fallback rather than leaving -1.
    EXPECT_EQ(session.storageNodeForDataSource("storage", 2), 3);
    session.setStorageNodeForDataSource(8, "storage", 2);
    EXPECT_EQ(session.storageNodeForDataSource("storage", 2), 8);
    session.removeStorageNodeForDataSource("storage", 2);
    EXPECT_EQ(session.storageNodeForDataSource("storage", 2), 3);

    EXPECT_EQ(session.foreignStorageSession(4), -1);
    session.addForeignStorageSession({4, 11});
    EXPECT_EQ(session.foreignStorageSession(4), 11);
}

TEST_F(SessionTest, RegisteredLinksOnlyWidenPermissions)
{
    const DataSource source(QStringLiteral("storage"), 1);
    // Both registration orders must end with personal data and export allowed, because merging
    // only ever widens the permissions.
    for (bool anonymizedFirst : {true, false}) {
        TestStudyViewSession session(Control::nextSessionId());
        EXPECT_FALSE(session.hasPersonalDataAccess(0, "storage", source));
        EXPECT_FALSE(session.hasStudyExportAccess(0, "storage", source));
        auto first = std::make_shared<LinkFeatures>(anonymizedFirst, false);
        session.registerDataSource(0, "storage", source, first);
        session.registerDataSource(0, "storage", source, std::make_shared<LinkFeatures>(!anonymizedFirst, true));
        // The first feature set is returned, which shows that the second one was merged into it
        // rather than replacing it.
        EXPECT_EQ(session.dataSourceFeatures(0, "storage", source), first);
        EXPECT_TRUE(session.hasPersonalDataAccess(0, "storage", source));
        EXPECT_TRUE(session.hasStudyExportAccess(0, "storage", source));
    }
}

TEST_F(SessionTest, UserSessionAnswersItsOwnFeaturesForItsOwnData)
{
    const DataSource source(QStringLiteral("storage"), 1);
    TestUserSession session(Control::nextSessionId(), 7);
    // The owner's id 7, and also 0 and -1, count as the session's own data. For these ids the
    // session's own features are returned, whatever was registered.
    for (int own : {7, 0, -1}) {
        session.registerDataSource(own, "storage", source, std::make_shared<LinkFeatures>(true, false));
        EXPECT_EQ(session.dataSourceFeatures(own, "storage", source), session.features());
    }
    // Another user's source has no features until one is registered.
    EXPECT_EQ(session.dataSourceFeatures(8, "storage", source), nullptr);
    session.registerDataSource(8, "storage", source, std::make_shared<LinkFeatures>(true, false));
    // User 8's source has only an anonymised link, while the owner's source uses the session's own
    // features and so allows personal data.
    EXPECT_FALSE(session.hasPersonalDataAccess(8, "storage", source));
    EXPECT_TRUE(session.hasPersonalDataAccess(7, "storage", source));
}

TEST_F(SessionTest, DestructionClosesEveryNodeSession)
{
    LogRecorder log;
    {
        TestUserSession session(Control::nextSessionId(), 7, 2);
        session.setRenderNodeSession(1, 21);
        session.setStorageSessionId(22);
        session.addForeignStorageSession({5, 23});
    }
    // The closes come in this order: the render node session, then the session's storage session,
    // then each foreign storage session.
    EXPECT_EQ(NodeStandIns::calls(), (QStringList{"render /session/close session=21", "storage /session/close session=22",
                                                   "storage /session/close session=23"}));
    // The recorded calls are cleared so the next check sees only the unbound session's calls.
    NodeStandIns::clearCalls();
    { TestStudyViewSession unbound(Control::nextSessionId()); }
    EXPECT_TRUE(NodeStandIns::calls().isEmpty());
    EXPECT_TRUE(log.contains(Tessal::Log::Debug, QStringLiteral("destroying session contexts...")));
}
