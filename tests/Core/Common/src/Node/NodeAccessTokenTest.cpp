/*
 * Tests the node access token: a query holding an id, taken as a millisecond timestamp, and a
 * 64-character hash made from that id and the configured key. Each test starts with the key "first
 * key" and a 60000 ms timeout, and the configuration is reset afterwards so that a key change
 * inside one test does not reach the others.
 */
#include "Node/NodeAccessToken.h"
#include "Query/QueryItems.h"
#include "Settings/Configuration.h"

#include <QDateTime>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

class NodeAccessTokenTest : public ::testing::Test
{
protected:
    void SetUp() override { configure(QStringLiteral("first key"), 60000); }
    void TearDown() override { Configuration::resetToDefaults(); }

    static void configure(const QString &key, qint64 timeout)
    {
        // The timeout is passed as a double because JSON numbers are doubles.
        readNodeAccessConfiguration(QJsonObject{{QStringLiteral("nodeAccessKey"), key},
                                                {QStringLiteral("nodeAccessTimeout"), double(timeout)}});
    }

    static QUrlQuery token(qint64 id, const QByteArray &hash)
    {
        return makeUrlQuery({{QStringLiteral("id"), id}, {QStringLiteral("hash"), QString::fromLatin1(hash)}});
    }
};

TEST_F(NodeAccessTokenTest, AcceptsFreshTokensOfTheSameKey)
{
    EXPECT_EQ(checkIdHash(nodeAccessQuery()).kind, Result::Ok);
    // A token 50 s old is inside the 60 s timeout; nodeAccessQuery builds a current token by
    // itself.
    const qint64 id = QDateTime::currentMSecsSinceEpoch() - 50000;
    EXPECT_EQ(checkIdHash(token(id, nodeAccessHash(id))).kind, Result::Ok);
    // A sender whose clock runs a little ahead is accepted.
    const qint64 ahead = QDateTime::currentMSecsSinceEpoch() + 2000;
    EXPECT_EQ(checkIdHash(token(ahead, nodeAccessHash(ahead))).kind, Result::Ok);
}

TEST_F(NodeAccessTokenTest, RefusesMissingStaleForeignAndUpperCaseTokens)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QByteArray ownHash = nodeAccessHash(now);
    // The foreign hash needs the other key configured for a moment, and the first key is restored
    // before any check runs.
    configure(QStringLiteral("other key"), 60000);
    const QByteArray foreignHash = nodeAccessHash(now);
    configure(QStringLiteral("first key"), 60000);

    struct Case { const char *name; QUrlQuery query; };
    // Stale means 70 s old against a 60 s timeout. The truncated hash keeps 63 of its 64
    // characters, and the upper-case case shows the comparison is exact on lower-case text.
    const Case cases[] = {
        {"no token", QUrlQuery()},
        {"stale", token(now - 70000, nodeAccessHash(now - 70000))},
        // Stamped ahead, such a token would stay valid until its time came.
        {"far ahead", token(now + 3600000, nodeAccessHash(now + 3600000))},
        {"other key", token(now, foreignHash)},
        {"upper case", token(now, ownHash.toUpper())},
        {"hash of another id", token(now + 1, ownHash)},
        {"truncated hash", token(now, ownHash.left(63))},
    };
    for (const Case &c : cases) {
        const Result result = checkIdHash(c.query);
        EXPECT_EQ(result.kind, Result::Forbidden) << c.name;
        EXPECT_EQ(result.httpStatus(), 403) << c.name;
        // Every refusal is a bare 403 with no body.
        EXPECT_TRUE(result.body.isEmpty()) << c.name;
    }
}

TEST_F(NodeAccessTokenTest, HashCoversConstantIdAndKey)
{
    const QByteArray hash = nodeAccessHash(1);
    EXPECT_EQ(hash.size(), 64);
    // For id 1 the hash is 64 lower-case characters.
    EXPECT_EQ(hash, hash.toLower());
    EXPECT_NE(hash, nodeAccessHash(2));
    EXPECT_NE(hash, nodeAccessHash(qint64(1) << 32)); // all eight id bytes count
}

} // namespace
