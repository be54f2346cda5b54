/*
 * Tests the decimal text helpers: formatting a double as the shortest text within a digit limit,
 * formatting decimal strings of at most 16 characters and 4x4 matrices, parsing a strict decimal
 * grammar, and splitting a double into sign, decimal digits and exponent. Table cases fix exact
 * outputs, and a seeded random sweep checks that formatted values parse back.
 */
#include "Dicom/Dcmtk/DecimalNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

using namespace Tessal::Dicom;

namespace {

// formatDecimal writes into the buffer and returns the length used, and the text is cut to that
// length.
QByteArray formatted(double value, int maxDigits)
{
    char buffer[64];
    const int length = formatDecimal(value, buffer, maxDigits);
    return QByteArray(buffer, length);
}

} // namespace

TEST(DecimalNumberTextTest, FormatsTheShortestTextWithinTheDigitLimit)
{
    struct Case
    {
        double value;
        int maxDigits;
        const char *text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // With 16 digits 0.1 + 0.2 shortens to 0.3, while 17 keep its exact nearest value. 0.125 and
    // 0.375 are exact ties and go to the even digit, 2 and 8. 99999.5 at 5 digits rounds up to
    // 100000, which needs six digits, so it is written 1e+5. Plain notation holds for
    // 1250000000000000 and -0.00000015; exponent form appears for 1e+20 and 1.25e+17.
    const Case cases[] = {
        {1.0, 16, "1"},
        {0.5, 16, "0.5"},
        {-2.25, 16, "-2.25"},
        {1e20, 16, "1e+20"},
        {5000, 16, "5000"},
        {0.0001, 16, "0.0001"},
        {1.5e-20, 16, "1.5e-20"},
        {1.0 / 3.0, 16, "0.3333333333333333"},
        {0.1 + 0.2, 16, "0.3"},
        {0.1 + 0.2, 17, "0.30000000000000004"},
        {-0.0, 16, "0"},
        {-inf, 16, "-inf"},
        {inf, 16, "inf"},
        {std::nan(""), 16, "nan"},
        {123.456, 16, "123.456"},
        {9007199254740992.0, 16, "9007199254740992"},
        {1.25e17, 16, "1.25e+17"},
        {1.25e15, 16, "1250000000000000"},
        // Rounding half to even on the decimal digits, with a carry.
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {9.96, 2, "10"},
        {99999.5, 5, "1e+5"},
        {1234.5678, 6, "1234.57"},
        {-1.5e-7, 16, "-0.00000015"},
        {1e-300, 16, "1e-300"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatted(c.value, c.maxDigits), QByteArray(c.text)) << c.text;
}

TEST(DecimalNumberTextTest, DecimalStringsFitSixteenCharactersAndReadBack)
{
    // 1/3 gives "0." plus 14 threes, which is 16 characters; the negative value keeps its sign, 3
    // integer digits, the point and 11 decimals, again 16.
    EXPECT_EQ(formatDecimalString(1.0 / 3.0), QByteArray("0.33333333333333"));
    EXPECT_EQ(formatDecimalString(-123.45678901234567), QByteArray("-123.45678901235"));
    EXPECT_EQ(formatDecimalString(0.25), QByteArray("0.25"));
    // Seed 7 keeps the sweep repeatable; each value lies within ±1e6 scaled by 10 to a power from
    // -20 to 19.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> range(-1e6, 1e6);
    for (int i = 0; i < 2000; ++i) {
        const double value = range(random) * std::pow(10.0, int(random() % 40) - 20);
        const QByteArray text = formatDecimalString(value);
        ASSERT_LE(text.size(), 16) << text.constData();
        double back = 0;
        ASSERT_TRUE(parseDecimal(text.constData(), text.size(), &back)) << text.constData();
        // The 16-character form may drop digits, so the read-back only has to agree to a relative
        // 1e-9.
        EXPECT_NEAR(back, value, std::fabs(value) * 1e-9) << text.constData();
        // The full-precision form reads back exactly.
        char buffer[64];
        formatDecimal(value, buffer, 17);
        EXPECT_EQ(std::strtod(buffer, nullptr), value) << buffer;
    }
    // The sixteen values are joined by backslashes in array order, and 0.1 + 0.2 shows that
    // entries use the shortened form.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 12.5, -3, 0.1 + 0.2, 1};
    EXPECT_EQ(formatDecimalMatrix(identity), QStringLiteral("1\\0\\0\\0\\0\\1\\0\\0\\0\\0\\1\\0\\12.5\\-3\\0.3\\1"));
}

TEST(DecimalNumberTextTest, ParsesOnlyTheStrictGrammar)
{
    struct Case
    {
        const char *text;
        bool valid;
        double value;
    };
    // A sign may only be '-' and no surrounding spaces are allowed. A mantissa of 17 digits passes
    // while 18 fail. Exponent 400 overflows to infinity and -400 underflows to 0, yet both count
    // as valid.
    const Case cases[] = {
        {"1.5E-3", true, 0.0015}, {"-0.25", true, -0.25},  {"12.", true, 12},        {"e5", true, 0},
        {".", true, 0},           {"+1", false, 0},        {"1.2.3", false, 0},      {"1e12345", false, 0},
        {"", false, 0},           {" 1", false, 0},        {"1 ", false, 0},         {"-", false, 0},
        {"1e400", true, std::numeric_limits<double>::infinity()},                    {"1e-400", true, 0},
        {"123456789012345678", false, 0},                  {"12345678901234567", true, 12345678901234567.0},
    };
    for (const Case &c : cases) {
        // Starting at -99 means a valid parse has to overwrite the value to match.
        double value = -99;
        EXPECT_EQ(parseDecimal(c.text, int(std::strlen(c.text)), &value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(DecimalNumberTextTest, DecomposesIntoShortestDigits)
{
    int negative = 0;
    uint64_t digits = 0;
    int exponent = 0;
    // The result is value = digits × 10^exponent: 5000 stays 5000 × 10^0, -0.015625 becomes 15625
    // × 10^-6 with negative set, and 1e300 becomes 1 × 10^300.
    EXPECT_EQ(decomposeDouble(5000, &negative, &digits, &exponent), DecimalKind::Finite);
    EXPECT_EQ(digits, 5000u);
    EXPECT_EQ(exponent, 0);
    EXPECT_EQ(decomposeDouble(-0.015625, &negative, &digits, &exponent), DecimalKind::Finite);
    EXPECT_EQ(negative, 1);
    EXPECT_EQ(digits, 15625u);
    EXPECT_EQ(exponent, -6);
    EXPECT_EQ(decomposeDouble(1e300, &negative, &digits, &exponent), DecimalKind::Finite);
    EXPECT_EQ(digits, 1u);
    EXPECT_EQ(exponent, 300);
    // Zero, infinity and NaN return their own kinds instead of digits, and negative is still set
    // for minus infinity.
    EXPECT_EQ(decomposeDouble(0.0, &negative, &digits, &exponent), DecimalKind::Zero);
    EXPECT_EQ(decomposeDouble(-std::numeric_limits<double>::infinity(), &negative, &digits, &exponent),
              DecimalKind::Infinity);
    EXPECT_EQ(negative, 1);
    EXPECT_EQ(decomposeDouble(std::nan(""), &negative, &digits, &exponent), DecimalKind::NotANumber);
    EXPECT_EQ(scpecgCodingScheme(), QStringLiteral("SCPECG"));
}
