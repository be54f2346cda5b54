/*
 * Tests CodeDictionary, which maps the code values of one coding scheme to integer ids and back,
 * and the scheme-wide lookups codeNumber and codeDictionary. The tests pin down how duplicate
 * entries resolve. They also show that lookups retry with an upper-cased value but match the
 * scheme name exactly, and that the twelve ECG leads share ids across two schemes.
 */
#include "Dicom/Tables/CodeDictionary.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

namespace {

TEST(CodeDictionaryTest, LaterEntriesReplaceEarlierOnes)
{
    // Entries are (id, code value, meaning). "A" is first given id 1 and then id 2, and id 2 is
    // then given "B". Value-to-id therefore keeps the last id per value, and id-to-value keeps the
    // last value per id, while id 1 still names "A".
    const CodeDictionary dictionary({{1, QStringLiteral("A"), QStringLiteral("first")},
                                     {2, QStringLiteral("A"), QStringLiteral("second")},
                                     {2, QStringLiteral("B"), QStringLiteral("third")}});
    EXPECT_EQ(dictionary.id(QStringLiteral("A")), 2);
    EXPECT_EQ(dictionary.id(QStringLiteral("B")), 2);
    EXPECT_EQ(dictionary.codeValue(2), QStringLiteral("B"));
    EXPECT_EQ(dictionary.codeMeaning(2), QStringLiteral("third"));
    EXPECT_EQ(dictionary.codeValue(1), QStringLiteral("A"));
    // An unknown value gives 0.
    EXPECT_EQ(dictionary.id(QStringLiteral("C")), 0);
}

TEST(CodeDictionaryTest, LookupTriesExactThenUpperCaseSpelling)
{
    // Only the code value is upper-cased on the retry, so a lower-case spelling finds an
    // upper-case entry but not the other way round, as mV and MV show.
    const struct
    {
        const char *scheme;
        const char *value;
        int expected;
    } cases[] = {
        {"SRT", "T-D0050", CodeTissue},
        {"SRT", "t-d0050", CodeTissue},  // upper-case entry found through the retry
        {"UCUM", "uV", CodeMicrovolt},
        {"UCUM", "uv", 0},               // the retry looks for "UV"
        {"UCUM", "mV", CodeMillivolt},
        {"UCUM", "MV", 0},
        {"DCM", "111176", CodeUnspecified},
        {"MDC", "2:61", CodeLeadIII},
        {"SCPECG", "5.6.3-9-0", CodeUnspecifiedLead},
        {"SCPECG", "5.6.3-9-64", CodeLeadAvf},
        {"MDC", "5.6.3-9-64", 0},
        {"scpecg", "5.6.3-9-1", 0},      // designators match exactly
        {"XYZ", "1", 0},
        {"SRT", "", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(codeNumber(QLatin1String(c.scheme), QLatin1String(c.value)), c.expected) << c.scheme << " " << c.value;
}

TEST(CodeDictionaryTest, EveryLeadOfTheSampleEcgHasANumberInBothSchemes)
{
    // The twelve leads carry the same number whichever ECG scheme codes them.
    const char *scpecg[] = {"5.6.3-9-1", "5.6.3-9-2", "5.6.3-9-61", "5.6.3-9-62", "5.6.3-9-63", "5.6.3-9-64",
                            "5.6.3-9-3", "5.6.3-9-4", "5.6.3-9-5", "5.6.3-9-6", "5.6.3-9-7", "5.6.3-9-8"};
    const char *mdc[] = {"2:1", "2:2", "2:61", "2:62", "2:63", "2:64", "2:3", "2:4", "2:5", "2:6", "2:7", "2:8"};
    // Lead ids run consecutively from CodeLeadI in the order of these arrays, so entry i maps to
    // CodeLeadI + i.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(codeNumber(QStringLiteral("SCPECG"), QLatin1String(scpecg[i])), CodeLeadI + i) << scpecg[i];
        EXPECT_EQ(codeNumber(QStringLiteral("MDC"), QLatin1String(mdc[i])), CodeLeadI + i) << mdc[i];
    }
    EXPECT_EQ(codeDictionary(QStringLiteral("SCPECG"))->codeMeaning(CodeLeadAvr), QStringLiteral("aVR"));
    // MDC has no code value for CodeUnspecifiedLead, so codeValue gives an empty string.
    EXPECT_EQ(codeDictionary(QStringLiteral("MDC"))->codeValue(CodeUnspecifiedLead), QString());
}

TEST(CodeDictionaryTest, NumberZeroReadsAsUnknown)
{
    const CodeDictionary dictionary({{0, QStringLiteral("Z"), QStringLiteral("zero")}});
    // Id 0 doubles as the not-found result, so an entry with id 0 cannot be told apart from a
    // missing one.
    EXPECT_EQ(dictionary.id(QStringLiteral("Z")), 0);
}

} // namespace
