/*
 * Tests lenient QVariant converters, which return the given default when a value is missing or
 * cannot be converted. It also tests byte-order hooks that log an error instead of swapping.
 */
#include "Dicom/Tags/TypedValues.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

TEST(TypedValuesTest, IntegerConversion)
{
    EXPECT_EQ(toInt(QVariant(QString("12")), -1), 12);
    // A backslash-separated multi-value string is not one integer, so the default is returned.
    EXPECT_EQ(toInt(QVariant(QString("1\\2")), -1), -1);
    EXPECT_EQ(toInt(QVariant(7), -1), 7);
    EXPECT_EQ(toInt(QVariant(), -1), -1);
    EXPECT_EQ(toInt(QString("x"), 4), 4);
    EXPECT_DOUBLE_EQ(toDouble(QString("2.5"), 0), 2.5);
    int out = 0;
    EXPECT_FALSE(tryToInt(QVariant(), out));
    EXPECT_TRUE(tryToInt(QVariant(uint(9)), out));
    EXPECT_EQ(out, 9);
}

TEST(TypedValuesTest, TextAndSequenceConversions)
{
    EXPECT_EQ(toText(QVariant(QString("a")), "d"), QStringLiteral("a"));
    EXPECT_EQ(toText(QVariant(), "d"), QStringLiteral("d"));
    const TagSequence fallback = TagSequence::fromTags(TagList());
    // A non-sequence value returns the fallback itself, sharing its data.
    EXPECT_TRUE(toTagSequence(QVariant(3), fallback).sharesDataWith(fallback));
    EXPECT_EQ(toByteArray(QVariant(), "z"), QByteArray("z"));
}

TEST(TypedValuesTest, ByteOrderHooksOnlyReport)
{
    TestSupport::LogRecorder log;
    uint16_t samples[2] = {0x0102, 0x0304};
    toHostOrderU16(samples, 2, false);
    EXPECT_TRUE(log.messages().isEmpty());
    // Asking for a swap logs one error and leaves the samples unchanged.
    toHostOrderU16(samples, 2, true);
    ASSERT_EQ(log.messages(Tessal::Log::Error).size(), 1);
    EXPECT_TRUE(log.messages().first().endsWith(" conversion required"));
    EXPECT_EQ(samples[0], 0x0102);
    int8_t bytes[1] = {5};
    // Single-byte values need no swap, so nothing more is logged.
    toHostOrderS8(bytes, 1, true);
    EXPECT_EQ(log.messages().size(), 1);
}
