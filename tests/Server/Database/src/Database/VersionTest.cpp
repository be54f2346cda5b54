/*
 * Checks that Version parses dotted text into four numbers plus a dash-separated suffix list,
 * prints the normalised form back, orders versions by their numbers and then by suffix, and that
 * versionValues writes only the four numbers as SQL column values.
 */
#include "Database/DatabaseVersions.h"
#include "Database/Version.h"

#include <gtest/gtest.h>

using Nimbra::Version;

namespace {

TEST(Version, ParsesAndPrintsTheFourPartsAndTheSuffix)
{
    const struct
    {
        const char *text;
        const char *printed;
        bool valid;
    } cases[] = {
        {"2.11", "2.11.0.0", true},
        {"0.1.2.3", "0.1.2.3", false},
        {"no digits", "0.0.0.0", false},
        {"2.11.1.1104-rW", "2.11.1.1104-rW", true},
        {"2.11.1.1104--rW", "2.11.1.1104-rW", true},
        {"2.11.1.x-y", "2.11.1.0-x-y", true},
        {"2.x.1.5", "2.0.1.5", true},
        {"2.11.0.664.9", "2.11.0.664", true},
    };
    for (const auto &c : cases) {
        const Version version = Version::fromString(QLatin1String(c.text));
        EXPECT_EQ(version.toString(), QLatin1String(c.printed)) << c.text;
        EXPECT_EQ(version.isValid(), c.valid) << c.text;
    }
    // A non-numeric revision leaves revision at 0 and moves all of its text into the suffix, split
    // at each dash.
    const Version suffixOnly = Version::fromString("2.11.1.x-y");
    EXPECT_EQ(suffixOnly.revision, 0);
    EXPECT_EQ(suffixOnly.suffix, QStringList({"x", "y"}));
}

TEST(Version, OrdersByNumbersThenBySuffix)
{
    EXPECT_GT(Version(2, 11, 0, 664), Version(2, 10, 1, 219));
    // The same numbers with a suffix order after the bare numbers, and two suffixes order by their
    // text.
    EXPECT_LT(Version(2, 11, 1, 1104), Version(2, 11, 1, "1104-rW"));
    EXPECT_LT(Version(2, 11, 1, "1104-a"), Version(2, 11, 1, "1104-b"));
    EXPECT_LE(Version(2, 10, 0, 192), Version(2, 10, 0, 192));
    EXPECT_NE(Version(2, 11, 1, 1104), Version(2, 11, 1, "1104-rW"));
    EXPECT_EQ(Version(2, 11, 1, "1104-rW"), Version::fromString("2.11.1.1104-rW"));
}

TEST(Version, ValuesFillTheFourNumberColumns)
{
    EXPECT_EQ(Nimbra::Database::versionValues(Version(2, 11, 0, 664)), "2, 11, 0, 664");
    // The suffix never reaches the columns; a default Version fills all four with 0.
    EXPECT_EQ(Nimbra::Database::versionValues(Version(2, 11, 1, "1104-rW")), "2, 11, 1, 1104");
    EXPECT_EQ(Nimbra::Database::versionValues(Version()), "0, 0, 0, 0");
}

} // namespace
