/*
 * Tests the DICOM text forms of dates, times and date-times: strict parsing of DA, TM and DT
 * strings, including reduced precision and fractional seconds, and formatting back to text. Parsed
 * date-times come back in local time, and a UTC offset does not change the clock time.
 */
#include "Dicom/Tags/DateTimeText.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

TEST(DateTextTest, ParsesOnlyEightDigitDates)
{
    // Only YYYYMMDD with a real calendar date is accepted; 2024 is a leap year and 2023 is not.
    EXPECT_EQ(parseDate("20240229"), QDate(2024, 2, 29));
    EXPECT_FALSE(parseDate("20230229").isValid());
    EXPECT_FALSE(parseDate("2024-02-29").isValid());
    EXPECT_FALSE(parseDate("2024022").isValid());
    EXPECT_FALSE(parseDate("20241301").isValid());
    EXPECT_FALSE(parseDate("").isValid());
}

TEST(TimeTextTest, ParsesFullAndReducedPrecision)
{
    struct Case
    {
        const char *text;
        QTime expected;
    };
    // Fractions are cut to milliseconds: .5 gives 500, .25 gives 250 and .123456 gives 123, since
    // only the first three digits count. A lone trailing dot, hours only, and hours with minutes
    // are all accepted.
    const Case cases[] = {
        {"093000", QTime(9, 30, 0, 0)},
        {"093000.5", QTime(9, 30, 0, 500)},
        {"093000.25", QTime(9, 30, 0, 250)},
        {"093000.123456", QTime(9, 30, 0, 123)},
        {"093000.", QTime(9, 30, 0, 0)},
        {"0930", QTime(9, 30, 0, 0)},
        {"09", QTime(9, 0, 0, 0)},
        {"235959", QTime(23, 59, 59)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseTime(c.text), c.expected) << c.text;
}

TEST(TimeTextTest, RejectsMalformedTimes)
{
    // Each string fails for one reason: a comma separator, hour 25, minute 60, an odd digit count,
    // a non-digit, a fraction on a reduced time, or trailing text.
    for (const char *text : {"093000,5", "250000", "096000", "093", "9", "", "09a000", "0930.5", "093000.5x"})
        EXPECT_FALSE(parseTime(text).isValid()) << text;
}

TEST(DateTimeTextTest, ParsesFullAndReducedPrecisionInLocalTime)
{
    struct Case
    {
        const char *text;
        QDateTime expected;
    };
    // 09:30 with +0100 and without an offset parse the same. A bare year gives January 1 at
    // midnight, also when it is followed by an offset.
    const Case cases[] = {
        {"20200101093000.25+0100", QDateTime(QDate(2020, 1, 1), QTime(9, 30, 0, 250), Qt::LocalTime)},
        {"20200101093000+0100", QDateTime(QDate(2020, 1, 1), QTime(9, 30, 0), Qt::LocalTime)},
        {"20200101093000", QDateTime(QDate(2020, 1, 1), QTime(9, 30, 0), Qt::LocalTime)},
        {"202001010930", QDateTime(QDate(2020, 1, 1), QTime(9, 30, 0), Qt::LocalTime)},
        {"20200101", QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime)},
        {"2020", QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime)},
        {"2020-0500", QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime)},
    };
    for (const Case &c : cases) {
        const QDateTime parsed = parseDateTime(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text;
        EXPECT_EQ(parsed.timeSpec(), Qt::LocalTime) << c.text;
    }
}

TEST(DateTimeTextTest, RejectsMalformedDateTimes)
{
    // The offset must have four digits, a one-digit seconds part fails, and dates must exist, so
    // February 30 is refused.
    for (const char *text : {"20201301093000", "202", "20200101093000,5", "20200101093000+01", "2020010109300", "",
                             "20200230"})
        EXPECT_FALSE(parseDateTime(text).isValid()) << text;
}

TEST(DateTimeTextTest, FormatsWithMillisecondsOnlyWhenPresent)
{
    // Milliseconds are written only when non-zero and always as three digits, so 60 ms becomes
    // .060.
    EXPECT_EQ(formatTime(QTime(9, 30)), QStringLiteral("093000"));
    EXPECT_EQ(formatTime(QTime(9, 30, 0, 250)), QStringLiteral("093000.250"));
    EXPECT_EQ(formatDate(QDate(2024, 2, 29)), QStringLiteral("20240229"));
    EXPECT_TRUE(formatDate(QDate()).isEmpty());
    EXPECT_TRUE(formatTime(QTime()).isEmpty());
    // Invalid values format as empty strings.
    EXPECT_TRUE(formatDateTime(QDateTime()).isEmpty());
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))), QStringLiteral("20200102030405"));
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 60))),
              QStringLiteral("20200102030405.060"));
    EXPECT_EQ(formatInteger(-12), QStringLiteral("-12"));
    // Decimals keep six significant digits, so 1.23456789 becomes 1.23457.
    EXPECT_EQ(formatDecimal(1.23456789), QStringLiteral("1.23457"));
}
