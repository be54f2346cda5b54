/*
 * Tests FixedDecimal, a decimal held as an integer count of 10^-digits units, with sentinel values
 * for NaN, the infinities and undefined. The tests cover rounding on construction, parsing and
 * printing, comparisons, and arithmetic.
 */
#include "Imaging/2D/FixedDecimal.h"

#include <gtest/gtest.h>

#include <cmath>

using Tessal::FixedDecimal;

TEST(FixedDecimal, ConstructionRoundsHalvesUpwardsAndSaturates)
{
    // Two at 3 digits is stored as 2000, with a scale of 1000.
    const FixedDecimal two(2, 3);
    EXPECT_EQ(two.value(), 2000);
    EXPECT_EQ(two.scale(), 1000);
    EXPECT_EQ(two.toString(), "2");
    // Halves round towards plus infinity: 1.5 units becomes 2, and -1.5 units becomes -1.
    EXPECT_EQ(FixedDecimal(0.0015, 3).value(), 2);
    EXPECT_EQ(FixedDecimal(0.0015, 3).toString(), "0.002");
    EXPECT_EQ(FixedDecimal(-0.0015, 3).value(), -1);
    EXPECT_EQ(FixedDecimal(-0.0015, 3).toString(), "-0.001");
    // 0 and 19 digits are not accepted and give NaN.
    EXPECT_EQ(FixedDecimal(1.0, 0).toString(), "NaN");
    EXPECT_TRUE(std::isnan(FixedDecimal(1.0, 19).toDouble()));
    // 1e15 × 1000 does not fit in the finite range, so it saturates to plusInfinity.
    EXPECT_EQ(FixedDecimal(1e15, 3).value(), FixedDecimal::plusInfinity);
    EXPECT_EQ(FixedDecimal(-1e15, 3).value(), FixedDecimal::minusInfinity);
    EXPECT_EQ(FixedDecimal(std::nan(""), 3).toString(), "NaN");
}

TEST(FixedDecimal, TextForms)
{
    struct Case { qint64 value; const char *text; };
    // Printing drops trailing zeros, so 12300 units prints as "12.3".
    for (const Case &c : {Case{12345, "12.345"}, Case{12300, "12.3"}, Case{12000, "12"}, Case{5, "0.005"},
                          Case{500, "0.5"}, Case{-1500, "-1.5"}}) {
        FixedDecimal d(3);
        d.assign(QString::fromLatin1(c.text));
        EXPECT_EQ(d.value(), c.value) << c.text;
        EXPECT_EQ(d.toString(), QString::fromLatin1(c.text));
    }
    struct Parse { const char *text; qint64 value; };
    // Extra digits are cut rather than rounded, so "1.2345" is 1234. A lone "." or "-" is 0.
    // Exponents, a leading "+" on digits, empty text and a second point all give NaN. "+inf" and
    // "undef" are keywords, and too many integer digits give plusInfinity.
    for (const Parse &p : {Parse{"1.2345", 1234}, Parse{"1.", 1000}, Parse{".", 0}, Parse{"-", 0},
                           Parse{"1.5e3", FixedDecimal::notANumber}, Parse{"+5", FixedDecimal::notANumber},
                           Parse{"007", 7000}, Parse{"", FixedDecimal::notANumber}, Parse{"1..2", FixedDecimal::notANumber},
                           Parse{"+inf", FixedDecimal::plusInfinity}, Parse{"undef", FixedDecimal::undefined},
                           Parse{"1000000000000000", FixedDecimal::plusInfinity},
                           Parse{"99999999999999999999", FixedDecimal::plusInfinity}})
        EXPECT_EQ(FixedDecimal::fromString(QString::fromLatin1(p.text), 3).value(), p.value) << p.text;
    EXPECT_EQ(FixedDecimal::fromString("12.3456", 2).value(), 1234);
    // Truncation is towards zero: -12.3456 at 2 digits gives -1234.
    EXPECT_EQ(FixedDecimal::fromString("-12.3456", 2).value(), -1234);
    EXPECT_EQ(FixedDecimal::fromString("+inf", 3).toString(), "+inf");
}

TEST(FixedDecimal, ComparisonsAndArithmetic)
{
    const FixedDecimal nan = FixedDecimal::fromString("NaN", 3);
    // Values of different precision compare equal when they denote the same number.
    EXPECT_TRUE(FixedDecimal(1.5, 3) == FixedDecimal(1.5, 2));
    // NaN is neither equal nor unequal to itself; only isIdentical treats it as the same.
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan != nan);
    EXPECT_TRUE(nan.isIdentical(nan));
    EXPECT_FALSE(FixedDecimal::fromString("+inf", 3) < FixedDecimal(1, 3));
    const FixedDecimal inf = FixedDecimal::fromString("+inf", 3);
    // inf - inf is undefined, while inf + NaN stays +inf.
    EXPECT_EQ((inf - inf).toString(), "undef");
    EXPECT_EQ((inf + nan).toString(), "+inf");
    EXPECT_EQ((FixedDecimal(1.5, 3) + FixedDecimal(2.25, 3)).toString(), "3.75");
    // Adding operands with different digits gives NaN with 0 digits, instead of converting one
    // operand.
    const FixedDecimal mixed = FixedDecimal(1.5, 3) + FixedDecimal(1.5, 2);
    EXPECT_EQ(mixed.digits(), 0);
    EXPECT_EQ(mixed.value(), FixedDecimal::notANumber);
    // Multiplying by a double yields a double.
    EXPECT_DOUBLE_EQ(FixedDecimal(1.5, 3) * 2.0, 3.0);
}
