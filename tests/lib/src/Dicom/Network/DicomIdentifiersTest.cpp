/*
 * Table tests for the checks applied to peer identifiers: isDicomUid accepts only digit components
 * joined by single dots, within a length limit, and isValidAeTitle accepts titles of at most
 * sixteen characters from a restricted repertoire.
 */
#include "Dicom/Network/DicomIdentifiers.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Tessal::Dicom;

TEST(DicomIdentifiers, UidsFromPeersAreCheckedBeforeTheyNameFiles)
{
    // A leading zero in a component passes; the long pair shows the limit: two digits, two dots
    // and sixty digits make 64 characters and pass, one more digit makes 65 and fails.
    const std::pair<const char *, bool> cases[] = {
        {"1.2.840.10008.5.1.4.1.1.2", true},
        {"1.02.3", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../etc", false},
        {"../1.2", false},
        {"1.2/3", false},
        {"1.2 ", false},
        {"1.2a", false},
        {"1..2", false},
        {".1.2", false},
        {"1.2.", false},
        {"1.2.345678901234567890123456789012345678901234567890123456789012", true},
        {"1.2.3456789012345678901234567890123456789012345678901234567890123", false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(isDicomUid(QString::fromLatin1(test.first)), test.second) << test.first;
}

TEST(DicomIdentifiers, AeTitlesKeepToTheirRepertoire)
{
    const std::pair<QString, bool> cases[] = {
        {"ORTHANC", true},
        {"A B-C_1.2", true},
        {"SIXTEEN_LETTERS_", true},
        {"", false},
        {"    ", false},
        {"SEVENTEEN_LETTERS", false},
        {"BACK\\SLASH", false},
        {"TAB\tTITLE", false},
        {QString::fromUtf8("ÄRZTE"), false},
    };
    for (const auto &test : cases)
        EXPECT_EQ(isValidAeTitle(test.first), test.second) << test.first.toStdString();
}
