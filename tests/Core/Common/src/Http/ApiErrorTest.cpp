/*
 * Tests ApiError's JSON form. toJson writes "error" in every case shown and adds "message",
 * "details" and "nestedError" only when they hold something, fromJson accepts both bytes and an
 * object, and a written error read back must compare equal. Input that is not an object, or
 * members of the wrong type, must read as empty members instead of failing. The Errors builders
 * are checked for the code word they put in "error".
 */
#include "Http/ApiError.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using Nimbra::ApiError;

namespace {

QByteArray compact(const ApiError &error)
{
    // Compact output has no whitespace and QJsonObject keeps its keys sorted, which is why
    // "details" comes before "error" in the expected strings.
    return QJsonDocument(error.toJson()).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(ApiErrorTest, OmitsEmptyMembersButKeepsZeroAndFalse)
{
    // A null string and an undefined value both count as no details, but 0 and false are kept, so
    // emptiness here is not falsiness.
    const struct { ApiError error; const char *json; } cases[] = {
        {ApiError(), "{\"error\":\"\"}"},
        {ApiError("userNotFound"), "{\"error\":\"userNotFound\"}"},
        {ApiError("e", "", QJsonValue(QString())), "{\"error\":\"e\"}"},
        {ApiError("e", "", QJsonValue(QJsonValue::Undefined)), "{\"error\":\"e\"}"},
        {ApiError("e", "", QJsonValue(0)), "{\"details\":0,\"error\":\"e\"}"},
        {ApiError("e", "", QJsonValue(false)), "{\"details\":false,\"error\":\"e\"}"},
        {ApiError("e", "m"), "{\"error\":\"e\",\"message\":\"m\"}"},
        {ApiError("e", "", QJsonValue(), QJsonObject{{"error", "inner"}}),
         "{\"error\":\"e\",\"nestedError\":{\"error\":\"inner\"}}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compact(c.error), QByteArray(c.json));
}

TEST(ApiErrorTest, ReadsBackWhatItWrites)
{
    const ApiError original("blocked", "too many tries", QJsonObject{{"seconds", 300}},
                            ApiError("inner", "x").toJson());
    // The round trip goes through compact bytes, so equality also covers the details object and
    // the nested error.
    const ApiError read = ApiError::fromJson(original.toCompactJson());
    EXPECT_EQ(read, original);
    EXPECT_EQ(read.details.toObject().value("seconds").toInt(), 300);

    const ApiError bare = ApiError::fromJson(ApiError("only").toCompactJson());
    // Missing details must read as undefined, not null; otherwise the bare error would not compare
    // equal to ApiError("only").
    EXPECT_TRUE(bare.details.isUndefined());
    EXPECT_EQ(bare, ApiError("only"));
}

TEST(ApiErrorTest, ReadingSomethingElseGivesEmptyError)
{
    // Invalid text, a JSON array and empty bytes all lead to the same empty error.
    for (const QByteArray &bytes : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray()}) {
        const ApiError error = ApiError::fromJson(bytes);
        EXPECT_TRUE(error.error.isEmpty());
        EXPECT_TRUE(error.message.isEmpty());
        EXPECT_TRUE(error.details.isUndefined());
        EXPECT_TRUE(error.nestedError.isEmpty());
    }
}

TEST(ApiErrorTest, WrongTypedMembersReadAsEmpty)
{
    // Only "error" has the right type here; the numeric message and the string nestedError are
    // dropped without failing the whole read.
    const ApiError error = ApiError::fromJson(QJsonObject{{"error", "e"}, {"message", 5}, {"nestedError", "x"}});
    EXPECT_EQ(error.error, "e");
    EXPECT_TRUE(error.message.isEmpty());
    EXPECT_TRUE(error.nestedError.isEmpty());
}

TEST(ApiErrorTest, BuildersFixTheCodeWord)
{
    EXPECT_EQ(compact(Nimbra::Errors::userNotFound()), "{\"error\":\"userNotFound\"}");
    EXPECT_EQ(compact(Nimbra::Errors::userAlreadyExists()), "{\"error\":\"userAlreadyExists\"}");
}
