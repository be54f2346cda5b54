/*
 * Tests the access and anonymization rules of storage sessions directly, without routes. A
 * resolver for the remote data source kind is installed around each test so that a remote
 * context's user can be read from it. Cases cover a user session's own, server, referenced and
 * remote sources, a plain session that sees only its references, and how repeated references
 * change a study's anonymization flags.
 */
#include "Sessions/DataSourceUserId.h"
#include "Sessions/StorageSession.h"

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

const QString study = QStringLiteral("1.2.3");

DataSource source(const char *name, qint64 id)
{
    return DataSource(QString::fromLatin1(name), id);
}

// Stands in for the remote study contexts of the storage role.
class RemoteContext final : public Context
{
public:
    RemoteContext(qint64 id, int userId) : Context(id, 0, id), userId(userId) {}
    const int userId;
};

// Gives the user of a RemoteContext, and -1 for any other context, which no user id matches.
int remoteUser(Context *context)
{
    auto *remote = dynamic_cast<RemoteContext *>(context);
    return remote ? remote->userId : -1;
}

class StorageSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { setDataSourceUserFunction(QStringLiteral("remote"), &remoteUser); }
    // Clearing the resolver keeps it from reaching other tests.
    void TearDown() override { setDataSourceUserFunction(QStringLiteral("remote"), nullptr); }
};

TEST_F(StorageSessionTest, UserSessionAccessByOwnerThenReferences)
{
    UserSession session(1, 7);
    // Storage 8 thus becomes reachable for user 7; the remote 3 reference alone is not enough, as
    // the cases with a missing or wrong context show.
    session.addStudyReference(study, source("storage", 8), AnonymizationFlags());
    session.addStudyReference(study, source("remote", 3), AnonymizationFlags());
    RemoteContext ownRemote(3, 7);
    RemoteContext commonRemote(4, 0);
    RemoteContext foreignRemote(5, 9);
    Session wrongKind(6);

    struct Case
    {
        const char *name;
        DataSource dataSource;
        QString studyUid;
        Context *context;
        bool allowed;
    };
    // Storage ids 7 (the user's own) and 0 pass without references. 0x100000007 is 2^32 + 7 and is
    // refused, so the id is not cut to 32 bits before comparing. Remote sources are decided by the
    // context's user, and user 0 also passes.
    const Case cases[] = {
        {"own storage", source("storage", 7), study, nullptr, true},
        {"server storage", source("storage", 0), study, nullptr, true},
        {"referenced storage of another user", source("storage", 8), study, nullptr, true},
        {"other study of that user", source("storage", 8), "1.2.4", nullptr, false},
        {"unreferenced storage of another user", source("storage", 9), study, nullptr, false},
        {"storage id beyond int", source("storage", 0x100000007LL), study, nullptr, false},
        {"own remote context", source("remote", 3), "9.9", &ownRemote, true},
        {"common remote context", source("remote", 4), "9.9", &commonRemote, true},
        {"foreign remote context", source("remote", 5), "9.9", &foreignRemote, false},
        {"referenced remote with a context of another kind", source("remote", 3), study, &wrongKind, false},
        {"remote without context", source("remote", 3), study, nullptr, false},
        {"receiver without its resolver", source("receiver", 2), study, &ownRemote, false},
        {"unknown kind", source("elsewhere", 7), study, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session.canAccessStudy(c.studyUid, c.dataSource, c.context), c.allowed);
    }
}

TEST_F(StorageSessionTest, PlainSessionSeesOnlyItsReferences)
{
    Session session(2);
    EXPECT_EQ(session.userId(), 0);
    // Unlike a user session, a plain session with user 0 is refused the server storage 0.
    EXPECT_FALSE(session.canAccessStudy(study, source("storage", 0), nullptr));
    session.addStudyReference(study, source("storage", 8), AnonymizationFlags());
    EXPECT_TRUE(session.canAccessStudy(study, source("storage", 8), nullptr));
    EXPECT_FALSE(session.canAccessStudy(study, source("storage", 9), nullptr));
    EXPECT_FALSE(session.canAccessStudy(study, source("remote", 8), nullptr));
}

TEST_F(StorageSessionTest, ReferencesMergeTheirAnonymization)
{
    Session session(3);
    EXPECT_EQ(session.studyAnonymization(study, source("storage", 8)), AnonymizationFlags());
    session.addStudyReference(study, source("storage", 8), AnonymizationFlags(true, true, false));
    session.addStudyReference(study, source("storage", 9), AnonymizationFlags(false, false, true));
    EXPECT_EQ(session.studyAnonymization(study, source("storage", 8)), AnonymizationFlags(true, true, false));
    session.addStudyReference(study, source("storage", 8), AnonymizationFlags(false, true, false));
    // A later reference for the same study and source replaces the flags rather than combining
    // them, and leaves source 9's flags alone.
    EXPECT_EQ(session.studyAnonymization(study, source("storage", 8)), AnonymizationFlags(false, true, false));
    EXPECT_EQ(session.studyAnonymization(study, source("storage", 9)), AnonymizationFlags(false, false, true));
    // Unreferenced studies get default flags.
    EXPECT_EQ(session.studyAnonymization("1.2.4", source("storage", 8)), AnonymizationFlags());
}

} // namespace

} // namespace Nimbra::Storage
