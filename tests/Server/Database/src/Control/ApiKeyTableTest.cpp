/*
 * Tests the Database API-key functions against the API_KEY and API_KEY_REQUESTS tables, once for
 * each SQL dialect. Each test adds keys together with their per-request permission grants. It then
 * checks lookups, updates and removals through the returned Result kind and body and through the
 * fixture's row counts.
 */
#include "Control/ApiKeyTable.h"

#include "ControlFixture.h"

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

// Sets only the key value and user; addApiKey fills in id on success, as KeysMatchExactly checks.
ApiKeyInfo key(const QString &value, int userId = -1)
{
    ApiKeyInfo info;
    info.key = value;
    info.userId = userId;
    return info;
}

// An empty subclass that gives these tests their own suite name while using ControlTableTest's
// count and exec helpers.
class ApiKeyTable : public ControlTableTest
{
};

TEST_P(ApiKeyTable, UnknownRequestLeavesNoKey)
{
    ApiKeyInfo info = key(QStringLiteral("k-1"));
    // One valid and one unknown request name are given, and the whole add is refused, so neither
    // the key nor the valid grant is stored.
    const Result result = Database::addApiKey(info, {{"create_link", QJsonObject{{"a", 1}}}, {"nope", QJsonObject()}});
    EXPECT_EQ(result.kind, Result::BadRequest);
    EXPECT_EQ(result.body, QByteArray("unknown request name: nope"));
    EXPECT_EQ(count("API_KEY"), 0);
    EXPECT_EQ(count("API_KEY_REQUESTS"), 0);
}

TEST_P(ApiKeyTable, KeysMatchExactly)
{
    ApiKeyInfo info = key(QStringLiteral("Secret-Key"), 1);
    info.description = QStringLiteral("robot");
    ASSERT_FALSE(Database::addApiKey(info, {{"create_link", QJsonObject{{"days", 7}}}}).isError());
    EXPECT_GT(info.id, 0);

    ApiKeyInfo found;
    ASSERT_FALSE(Database::findApiKey(QStringLiteral("Secret-Key"), found).isError());
    EXPECT_EQ(found.toJson(), (QJsonObject{{"id", info.id}, {"key", "Secret-Key"}, {"userId", 1}, {"description", "robot"}}));
    // Lookup is exact, so a trailing space, a different case, a prefix or an empty string each
    // miss.
    for (const char *presented : {"Secret-Key ", "secret-key", "Secret-Ke", ""})
        EXPECT_EQ(Database::findApiKey(QString::fromLatin1(presented), found).body, QByteArray("api key not found"))
            << '"' << presented << '"';

    QJsonObject permissions;
    ASSERT_FALSE(Database::findApiKeyRequest(info.id, "create_link", permissions).isError());
    EXPECT_EQ(permissions, (QJsonObject{{"days", 7}}));
    EXPECT_EQ(Database::findApiKeyRequest(info.id, "other", permissions).body, QByteArray("api key request not found"));
}

TEST_P(ApiKeyTable, EmptyOrTakenKeysAreRefused)
{
    ApiKeyInfo empty = key(QString());
    const Result refused = Database::addApiKey(empty, {});
    EXPECT_EQ(refused.kind, Result::BadRequest);
    // An empty key is refused with a JSON error body, unlike the plain-text not-found bodies.
    EXPECT_EQ(refused.body, QByteArray(R"({"error":"invalidBody"})"));

    ApiKeyInfo first = key(QStringLiteral("same"));
    ASSERT_FALSE(Database::addApiKey(first, {}).isError());
    ApiKeyInfo second = key(QStringLiteral("same"));
    EXPECT_EQ(Database::addApiKey(second, {}).body, QByteArray(R"({"error":"apiKeyAlreadyExists"})"));
    EXPECT_EQ(count("API_KEY"), 1);

    // A key keeps its own value through an update.
    first.description = QStringLiteral("x");
    // Updating a key with its own value must not count as a clash with itself.
    EXPECT_FALSE(Database::updateApiKey(first, {}).isError());
}

TEST_P(ApiKeyTable, UpdateReplacesGrantsOneByOne)
{
    ApiKeyInfo info = key(QStringLiteral("k-2"), 1);
    info.description = QStringLiteral("first");
    ASSERT_FALSE(Database::addApiKey(info, {{"create_link", QJsonObject{{"v", 1}}}}).isError());

    ApiKeyInfo change;
    change.id = info.id;
    // change has only id set. Its empty key keeps the stored value, while user and description are
    // overwritten with unset values, so toJson shows only id and key.
    ASSERT_FALSE(Database::updateApiKey(change, {{"create_link", QJsonObject{{"v", 2}}}}).isError());
    QVector<ApiKeyInfo> keys;
    ASSERT_FALSE(Database::findApiKeys(keys).isError());
    ASSERT_EQ(keys.size(), 1);
    // The empty key kept the value; user and description were replaced.
    EXPECT_EQ(keys.first().toJson(), (QJsonObject{{"id", info.id}, {"key", "k-2"}}));
    QHash<QString, QJsonObject> grants;
    ASSERT_FALSE(Database::findApiKeyRequests(info.id, grants).isError());
    EXPECT_EQ(grants, (QHash<QString, QJsonObject>{{"create_link", QJsonObject{{"v", 2}}}}));

    // A null value for a request name deletes that grant, and an object adds or replaces it.
    ASSERT_FALSE(Database::updateApiKey(change, {{"create_link", QJsonValue()}}).isError());
    EXPECT_EQ(count("API_KEY_REQUESTS"), 0);
    ASSERT_FALSE(Database::updateApiKey(change, {{"create_link", QJsonObject{{"v", 3}}}}).isError());
    EXPECT_EQ(count("API_KEY_REQUESTS"), 1);

    // Corrupt permissions text still counts as found, and the output object is cleared rather than
    // left with its stale contents.
    ASSERT_TRUE(exec(QStringLiteral("update API_KEY_REQUESTS set REQUEST_PERMISSIONS = 'not json'")));
    QJsonObject permissions{{"stale", true}};
    ASSERT_FALSE(Database::findApiKeyRequest(info.id, "create_link", permissions).isError());
    EXPECT_TRUE(permissions.isEmpty());

    ApiKeyInfo missing;
    missing.id = 9999;
    EXPECT_EQ(Database::updateApiKey(missing, {}).body, QByteArray("api key not found"));
    // Removing a key also removes its grants, and a second removal reports not found.
    EXPECT_FALSE(Database::removeApiKey(info.id).isError());
    EXPECT_EQ(count("API_KEY_REQUESTS"), 0);
    EXPECT_EQ(Database::removeApiKey(info.id).body, QByteArray("api key not found"));
}

// Runs every test above once for each SQL dialect.
INSTANTIATE_FOR_EVERY_DIALECT(ApiKeyTable);

} // namespace
