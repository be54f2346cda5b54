/*
 * Tests the users table and its side tables. It covers creating users with salted password hashes
 * and education rows, refusing taken logins, hiding the administrator row with id 0, exact login
 * lookup, merging updates, paging user lists and removing users with their rows. It also covers
 * password changes, one session row per user, education progress, and binding a route argument to
 * a stored user. newUser builds an unsaved user with id -1 and a fresh salt; errorWord pulls the
 * error field out of a JSON error body.
 */
#include "Control/EducationTable.h"
#include "Control/PasswordHash.h"
#include "Control/UserSessionTable.h"
#include "Control/UserTable.h"

#include "ControlFixture.h"

#include <QJsonDocument>

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

UserInfo newUser(const QString &login, const QString &password, int storageNode = 1)
{
    // The arguments are id, login, status and storage node; id -1 marks a user not yet stored, and
    // createUser fills in the real id.
    UserInfo user(-1, login, 1, storageNode);
    // The salt is assigned before setPassword because the stored hash is later checked against
    // passwordHash of the password with this same salt.
    user.passwordSalt = generatePasswordSalt();
    user.setPassword(password);
    return user;
}

QByteArray errorWord(const Result &result)
{
    return ApiError::fromJson(result.body).error.toUtf8();
}

class UserTable : public ControlTableTest
{
};

TEST_P(UserTable, CreatedUserReadsBackWithFourOpenEducationSteps)
{
    UserInfo user = newUser(QStringLiteral("anna"), QStringLiteral("secret"), 1);
    const Result created = Database::createUser(user);
    ASSERT_EQ(created.kind, Result::Created) << created.body.toStdString();
    // Ids 0 and 1 are taken by the administrator and the seeded "user", so a new id is above 1.
    EXPECT_GT(user.id, 1);

    UserInfo read;
    ASSERT_FALSE(Database::findUserById(user.id, read).isError());
    EXPECT_EQ(read.login, QStringLiteral("anna"));
    EXPECT_EQ(read.passwordHash, passwordHash(QStringLiteral("secret"), read.passwordSalt));
    EXPECT_EQ(read.storageNodeId, 1);
    // A user with no open session reads back with sessionId -1.
    EXPECT_EQ(read.sessionId, -1);

    QHash<QString, bool> progress;
    ASSERT_FALSE(Database::educationProgress(user.id, progress).isError());
    const QHash<QString, bool> fresh{{"welcomeScreen", false}, {"mainPage", false}, {"viewPage", false},
                                     {"settingsPage", false}};
    EXPECT_EQ(progress, fresh);
}

TEST_P(UserTable, TakenLoginsAreRefusedWithoutWriting)
{
    const int users = count("USERS");
    const int steps = count("USER_EDUCATION_SETTINGS");
    // Both the seeded user's login and the hidden administrator's login count as taken. The
    // refusal is a BadRequest with an exact JSON body, no rows are added and nothing is logged.
    for (const char *login : {"user", "admin"}) {
        UserInfo user = newUser(QString::fromLatin1(login), QStringLiteral("x"));
        const Result result = Database::createUser(user);
        EXPECT_EQ(result.kind, Result::BadRequest) << login;
        EXPECT_EQ(result.body, QByteArray(R"({"error":"userAlreadyExists"})")) << login;
    }
    EXPECT_EQ(count("USERS"), users);
    EXPECT_EQ(count("USER_EDUCATION_SETTINGS"), steps);
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_P(UserTable, FailedEducationRowsUndoTheUser)
{
    const int users = count("USERS");
    // With the education table gone, the user insert can run but the education rows cannot, and
    // the unchanged user count shows the user row is undone.
    ASSERT_TRUE(exec("drop table USER_EDUCATION_SETTINGS"));
    UserInfo user = newUser(QStringLiteral("bert"), QStringLiteral("x"));
    const Result result = Database::createUser(user);
    EXPECT_EQ(result.kind, Result::InternalError);
    EXPECT_EQ(errorWord(result), "databaseError");
    EXPECT_EQ(count("USERS"), users);
    EXPECT_TRUE(logged(QStringLiteral("failed to init education for user #")));
}

TEST_P(UserTable, AdministratorRowIsInvisibleToUserOperations)
{
    UserInfo user;
    // Id 0 is reported NotFound by lookup and update, while removeUser answers BadRequest with
    // "userNotFound", and the row itself stays in place.
    EXPECT_EQ(Database::findUserById(0, user).kind, Result::NotFound);
    EXPECT_EQ(Database::findUserByLogin(QStringLiteral("admin"), user).kind, Result::NotFound);
    UserInfo change(0, QStringLiteral("boss"), 1, 1);
    EXPECT_EQ(Database::updateUser(change).kind, Result::NotFound);
    const Result removed = Database::removeUser(0);
    EXPECT_EQ(removed.kind, Result::BadRequest);
    EXPECT_EQ(errorWord(removed), "userNotFound");
    EXPECT_EQ(column("select LOGIN from USERS where ID = 0"), QStringList{"admin"});

    // ... but the administrator's login is still taken.
    UserInfo rename(1, QStringLiteral("admin"), 1, 1);
    const Result renamed = Database::updateUser(rename);
    EXPECT_EQ(renamed.kind, Result::BadRequest);
    EXPECT_EQ(errorWord(renamed), "userAlreadyExists");
}

TEST_P(UserTable, LoginLookupMatchesByteForByte)
{
    UserInfo user;
    ASSERT_FALSE(Database::findUserByLogin(QStringLiteral("user"), user).isError());
    EXPECT_EQ(user.id, 1);
    // A trailing space or a change of case is enough to miss, so the stored login must match
    // exactly.
    for (const char *login : {"user ", "USER", "User"})
        EXPECT_EQ(Database::findUserByLogin(QString::fromLatin1(login), user).kind, Result::NotFound) << login;
}

TEST_P(UserTable, UpdateMergesOnlyWhatTheChangeCarries)
{
    UserInfo user = newUser(QStringLiteral("carl"), QStringLiteral("pw"), 1);
    ASSERT_EQ(Database::createUser(user).kind, Result::Created);

    // An empty login and storage node 0 leave the stored values as they were, but status 0 is
    // written: afterwards status reads 0 while login and storage node keep "carl" and 1.
    UserInfo change(user.id, QString(), 0, 0);
    ASSERT_FALSE(Database::updateUser(change).isError());
    UserInfo read;
    ASSERT_FALSE(Database::findUserById(user.id, read).isError());
    EXPECT_EQ(read.login, QStringLiteral("carl"));
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.storageNodeId, 1);
    EXPECT_EQ(read.passwordHash, user.passwordHash);

    change = UserInfo(user.id, QStringLiteral("carla"), 1, 2);
    ASSERT_FALSE(Database::updateUser(change).isError());
    ASSERT_FALSE(Database::findUserById(user.id, read).isError());
    EXPECT_EQ(read.login, QStringLiteral("carla"));
    EXPECT_EQ(read.storageNodeId, 2);

    // The same login skips the conflict check.
    EXPECT_FALSE(Database::updateUser(change).isError());
    // An id with no row gives NotFound rather than an error.
    EXPECT_EQ(Database::updateUser(UserInfo(9999, QStringLiteral("x"), 1, 1)).kind, Result::NotFound);
}

TEST_P(UserTable, ListPagesThroughUsersOnly)
{
    for (int i = 0; i < 12; ++i) {
        // Zero-padding to two digits makes text order match number order, u00 to u11, and "user"
        // sorts after "u11" because "s" follows "1".
        UserInfo user = newUser(QStringLiteral("u%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("pw"));
        ASSERT_EQ(Database::createUser(user).kind, Result::Created);
    }
    // 13 users ("user" and u00..u11), never the administrator.
    QList<UserInfo> users;
    // Sorted by login ascending, offset 3 and limit 10 give u03 to u11 plus "user", positions 3 to
    // 12 of 13.
    Result page = Database::findUsers(3, 10, Database::UserSortKey::Login, true, users);
    ASSERT_FALSE(page.isError());
    ASSERT_EQ(users.size(), 10);
    EXPECT_EQ(users.first().login, QStringLiteral("u03"));
    EXPECT_EQ(users.last().login, QStringLiteral("user"));
    EXPECT_EQ(page.rangeStart, 3);
    EXPECT_EQ(page.rangeEnd, 12);
    EXPECT_EQ(page.rangeTotal, 13);

    users.clear();
    // A limit of -1 returns all 13, and with ids descending the seeded user 1 comes last.
    page = Database::findUsers(0, -1, Database::UserSortKey::Id, false, users);
    ASSERT_EQ(users.size(), 13);
    EXPECT_EQ(users.last().id, 1);
    EXPECT_EQ(page.rangeTotal, 13);

    users.clear();
    // An offset equal to the total is RangeNotSatisfiable and leaves the list empty.
    EXPECT_EQ(Database::findUsers(13, 10, Database::UserSortKey::Id, true, users).kind, Result::RangeNotSatisfiable);
    EXPECT_TRUE(users.isEmpty());

    // Only the administrator row survives, because its IS_ADMIN is set; an empty list is then Ok
    // with total 0 and no range at all.
    ASSERT_TRUE(exec("delete from USERS where IS_ADMIN is null"));
    page = Database::findUsers(0, 10, Database::UserSortKey::None, true, users);
    EXPECT_EQ(page.kind, Result::Ok);
    EXPECT_EQ(page.rangeTotal, 0);
    EXPECT_FALSE(page.hasRange());
}

TEST_P(UserTable, RemovedUserTakesItsRowsAlong)
{
    UserInfo user = newUser(QStringLiteral("dora"), QStringLiteral("pw"));
    ASSERT_EQ(Database::createUser(user).kind, Result::Created);
    // A session and the education rows must both go with the user; removing the same id again
    // answers BadRequest.
    ASSERT_TRUE(Database::addUserSession(user.id, 77));
    EXPECT_FALSE(Database::removeUser(user.id).isError());
    EXPECT_EQ(count("USER_SESSION"), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from USER_EDUCATION_SETTINGS where USER_ID = %1").arg(user.id))
                  .toInt(),
              0);
    EXPECT_EQ(Database::removeUser(user.id).kind, Result::BadRequest);
}

TEST_P(UserTable, PasswordChangeChecksTheOldPassword)
{
    UserInfo user = newUser(QStringLiteral("emil"), QStringLiteral("old"));
    ASSERT_EQ(Database::createUser(user).kind, Result::Created);

    // A wrong old password is Forbidden with "invalidPassword", and neither hash nor salt changes.
    const Result refused = Database::changeUserPassword(user.id, QStringLiteral("wrong"), QStringLiteral("new"), true);
    EXPECT_EQ(refused.kind, Result::Forbidden);
    EXPECT_EQ(errorWord(refused), "invalidPassword");
    UserInfo read;
    ASSERT_FALSE(Database::findUserById(user.id, read).isError());
    EXPECT_EQ(read.passwordHash, user.passwordHash);
    EXPECT_EQ(read.passwordSalt, user.passwordSalt);

    ASSERT_FALSE(Database::changeUserPassword(user.id, QStringLiteral("old"), QStringLiteral("new"), true).isError());
    ASSERT_FALSE(Database::findUserById(user.id, read).isError());
    // A successful change draws a new salt and stores the hash of the new password with it.
    EXPECT_NE(read.passwordSalt, user.passwordSalt);
    EXPECT_EQ(read.passwordHash, passwordHash(QStringLiteral("new"), read.passwordSalt));

    EXPECT_EQ(Database::changeUserPassword(9999, QStringLiteral("a"), QStringLiteral("b"), true).kind,
              Result::NotFound);
}

TEST_P(UserTable, JsonCarriesTheOpenSession)
{
    UserInfo user;
    ASSERT_FALSE(Database::findUserById(1, user).isError());
    EXPECT_FALSE(user.toJson().contains(QStringLiteral("sessionId")));

    // 2^40 + 5 = 1099511627781 needs more than 32 bits, so the expected JSON shows the full 64-bit
    // id survives storage and output.
    const qint64 session = (qint64(1) << 40) + 5;
    ASSERT_TRUE(Database::addUserSession(1, session));
    ASSERT_FALSE(Database::findUserById(1, user).isError());
    // QJsonObject keeps its keys sorted, so the compact text has a fixed key order and can be
    // compared byte for byte.
    EXPECT_EQ(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"id":1,"login":"user","sessionId":1099511627781,"status":1,"storageNodeId":1})"));
}

TEST_P(UserTable, SessionRowsOnePerUser)
{
    // Removing when no session row exists returns false, yet logs nothing.
    EXPECT_FALSE(Database::removeUserSessions(1));
    EXPECT_TRUE(log.messages().isEmpty());

    ASSERT_TRUE(Database::addUserSession(1, 10));
    // A second session for the same user is refused and logged, so each user has at most one
    // session row until it is removed.
    EXPECT_FALSE(Database::addUserSession(1, 11));
    EXPECT_TRUE(logged(QStringLiteral("failed to execute sql query to add user #1 session #11: ")));

    EXPECT_TRUE(Database::removeUserSessions(1));
    ASSERT_TRUE(Database::addUserSession(1, 12));
    // clearUserSessions removes every user's session rows at once.
    EXPECT_TRUE(Database::clearUserSessions());
    EXPECT_EQ(count("USER_SESSION"), 0);
}

TEST_P(UserTable, EducationUpdateTouchesNamedStepsOnly)
{
    // "noSuchStep" is ignored rather than failing the update, and an empty change is also
    // accepted; only mainPage ends up true.
    const QHash<QString, bool> change{{"mainPage", true}, {"noSuchStep", true}};
    ASSERT_FALSE(Database::updateEducationProgress(1, change).isError());
    EXPECT_FALSE(Database::updateEducationProgress(1, {}).isError());
    QHash<QString, bool> progress;
    ASSERT_FALSE(Database::educationProgress(1, progress).isError());
    const QHash<QString, bool> expected{{"welcomeScreen", false}, {"mainPage", true}, {"viewPage", false},
                                        {"settingsPage", false}};
    EXPECT_EQ(progress, expected);

    QStringList names;
    ASSERT_FALSE(Database::educationStepNames(names).isError());
    names.sort();
    EXPECT_EQ(names, (QStringList{"mainPage", "settingsPage", "viewPage", "welcomeScreen"}));
}

INSTANTIATE_FOR_EVERY_DIALECT(UserTable);

} // namespace

#include "Control/UserInfoArgument.h"

namespace {

TEST_P(UserTable, RouteArgumentLoadsTheUser)
{
    UserInfo user;
    // The route text is parsed as an integer user id and the user is loaded. Non-numeric text
    // answers BadRequest with a plain-text body, and id 0, the hidden administrator, answers
    // NotFound.
    ASSERT_FALSE(HttpArgument<UserInfo>::bind(QStringLiteral("1"), 0, user).isError());
    EXPECT_EQ(user.login, QStringLiteral("user"));
    const Result text = HttpArgument<UserInfo>::bind(QStringLiteral("x1"), 0, user);
    EXPECT_EQ(text.kind, Result::BadRequest);
    EXPECT_EQ(text.body, QByteArray("integer user ID expected"));
    EXPECT_EQ(HttpArgument<UserInfo>::bind(QStringLiteral("0"), 0, user).kind, Result::NotFound);
}

} // namespace
