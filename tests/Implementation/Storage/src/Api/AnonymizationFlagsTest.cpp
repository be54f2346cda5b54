/*
 * Tests how AnonymizationFlags reads its three flags from JSON, writes them back, merges two sets
 * and packs them into a bit mask.
 */
#include "Api/AnonymizationFlags.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(AnonymizationFlagsTest, ReadsOnlyRequiredTrueObjects)
{
    struct Case
    {
        const char *json;
        AnonymizationFlags flags;
        const char *writtenBack;
    };
    // Only {"required": true} with a real boolean sets a flag; a bare true, the string "true", the
    // number 1 or an empty object leave it false, and toJson writes back set flags only.
    const Case cases[] = {
        {R"({"study":{"required":true},"tags":{}})", {true, false, false}, R"({"study":{"required":true}})"},
        {R"({"series":true})", {}, "{}"},
        {R"({"series":{"required":"true"},"tags":{"required":1}})", {}, "{}"},
        {R"({"study":{"required":true},"series":{"required":true},"tags":{"required":true}})", {true, true, true},
         R"({"study":{"required":true},"series":{"required":true},"tags":{"required":true}})"},
        {"{}", {}, "{}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const AnonymizationFlags read = AnonymizationFlags::fromJson(object(c.json));
        EXPECT_EQ(read, c.flags);
        EXPECT_EQ(read.toJson(), object(c.writtenBack));
    }
}

TEST(AnonymizationFlagsTest, MergeKeepsOnlyWhatBothRequire)
{
    AnonymizationFlags flags(true, false, true);
    // Merge keeps a flag only where both sets have it: (1,0,1) with (1,1,0) gives (1,0,0), and
    // merging with an all-false set clears everything.
    flags.merge(AnonymizationFlags(true, true, false));
    EXPECT_EQ(flags, AnonymizationFlags(true, false, false));
    flags.merge(AnonymizationFlags());
    EXPECT_EQ(flags, AnonymizationFlags());

    // The second flag alone gives 2, and all three together give 7.
    EXPECT_EQ(AnonymizationFlags(true, true, true).mask(), 7);
    EXPECT_EQ(AnonymizationFlags(false, true, false).mask(), 2);
    EXPECT_EQ(AnonymizationFlags().mask(), 0);
}

} // namespace

} // namespace Nimbra::Storage
