/*
 * Checks jsonInteger, which converts a QJsonValue into an optional integer of a chosen type.
 * Fractions are either rejected or truncated, and out-of-range values are either rejected or
 * clamped. Values are parsed from real JSON text, so they arrive as doubles just as in production.
 */
#include "Json/JsonNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using Nimbra::JsonFraction;
using Nimbra::JsonRange;
using Nimbra::jsonInteger;

namespace {

// The value of "v" in a parsed document, so that numbers arrive as the
// parser gives them.
QJsonValue parsed(const char *value)
{
    // Wraps the value in an object, because fromJson accepts only an object or array at the top
    // level.
    const QByteArray text = QByteArray("{\"v\": ") + value + "}";
    return QJsonDocument::fromJson(text).object().value(QStringLiteral("v"));
}

} // namespace

TEST(JsonNumber, ReadsOnlyNumbersAndHonoursTheFractionRule)
{
    struct Case
    {
        const char *value;
        JsonFraction fraction;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"5", JsonFraction::Reject, 5},
        {"-7", JsonFraction::Reject, -7},
        {"2.5", JsonFraction::Reject, std::nullopt},
        {"2.5", JsonFraction::Truncate, 2},
        {"-2.9", JsonFraction::Truncate, -2},
        {"1e3", JsonFraction::Reject, 1000},
        {"\"5\"", JsonFraction::Truncate, std::nullopt},
        {"true", JsonFraction::Truncate, std::nullopt},
        {"null", JsonFraction::Truncate, std::nullopt},
        {"[5]", JsonFraction::Truncate, std::nullopt},
        {"{}", JsonFraction::Truncate, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonInteger<int>(parsed(c.value), c.fraction), c.expected) << c.value;
    // Undefined is rejected just like null.
    EXPECT_EQ(jsonInteger<int>(QJsonValue(QJsonValue::Undefined)), std::nullopt);
}

TEST(JsonNumber, BoundsOfTheTargetTypeAreExactAndClampingIsOnRequest)
{
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
    EXPECT_EQ(jsonInteger<int>(parsed("2147483647")), 2147483647);
    // Values one past either int bound are rejected by default.
    EXPECT_EQ(jsonInteger<int>(parsed("2147483648")), std::nullopt);
    EXPECT_EQ(jsonInteger<int>(parsed("-2147483648")), std::numeric_limits<int>::min());
    EXPECT_EQ(jsonInteger<int>(parsed("-2147483649")), std::nullopt);
    EXPECT_EQ(jsonInteger<int>(parsed("2147483648"), JsonFraction::Reject, JsonRange::Clamp), 2147483647);
    EXPECT_EQ(jsonInteger<quint32>(parsed("-1")), std::nullopt);
    EXPECT_EQ(jsonInteger<quint32>(parsed("4294967295")), 4294967295u);
    // Clamping a negative value into an unsigned type gives 0 rather than wrapping.
    EXPECT_EQ(jsonInteger<quint32>(parsed("-1"), JsonFraction::Reject, JsonRange::Clamp), 0u);

    // 2^63 is the first double beyond 64 bits; its conversion would be undefined.
    EXPECT_EQ(jsonInteger<qint64>(parsed("9223372036854775808")), std::nullopt);
    EXPECT_EQ(jsonInteger<qint64>(parsed("-9223372036854775808")), int64Min);
    // The largest double below 2^63 (2^63 - 1024) converts exactly, which shows the upper bound
    // check is exact.
    EXPECT_EQ(jsonInteger<qint64>(parsed("9223372036854774784")), qint64(9223372036854774784LL));
    EXPECT_EQ(jsonInteger<qint64>(parsed("1e300"), JsonFraction::Truncate, JsonRange::Clamp), int64Max);
    EXPECT_EQ(jsonInteger<qint64>(parsed("-1e300"), JsonFraction::Truncate, JsonRange::Clamp), int64Min);
    // Truncation alone does not permit out-of-range values; only JsonRange::Clamp does.
    EXPECT_EQ(jsonInteger<qint64>(parsed("1e300"), JsonFraction::Truncate), std::nullopt);
}
