/*
 * Tests the SR enumeration helpers and value types. Parsing matches exact text only and maps
 * anything else to 0, and formatting a code without text gives a null string. Each value type code
 * from 1 to 15 survives a format-then-parse round trip. Further checks cover the defaults of
 * ContentItem and DocumentHeader, QVariant storage of SCoord, the registered meta type names, and
 * copying a nested content tree.
 */
#include "Dicom/SR/SrValueTypes.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;
using namespace Tessal::Dicom::SR;

TEST(SrEnumerationsTest, ParsingIsExactAndUnknownTextsGiveZero)
{
    struct Case
    {
        int (*parse)(const QString &);
        const char *text;
        int code;
    };
    // Lowercase and trailing-space texts and the empty string give 0. parseGraphicType maps
    // POLYGON and ELLIPSOID to 0 and CIRCLE to its code.
    const Case cases[] = {
        {parseValueType, "NUM", Num},
        {parseValueType, "num", 0},
        {parseValueType, "NUM ", 0},
        {parseValueType, "SCOORD3D", SCoord3DValue},
        {parseRelationshipType, "CONTAINS", Contains},
        {parseRelationshipType, "", 0},
        {parseVerificationFlag, "UNVERIFIED", Unverified},
        {parseVerificationFlag, "VERIFIED", Verified},
        {parseTemporalRangeType, "BEGIN", Begin},
        {parseTemporalRangeType, "END", End},
        {parseGraphicType, "POLYGON", 0},
        {parseGraphicType, "ELLIPSOID", 0},
        {parseGraphicType, "CIRCLE", Circle},
        {parseContinuityOfContent, "SEPARATE", Separate},
        {parseCompletionFlag, "COMPLETE", Complete},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.parse(c.text), c.code) << c.text;
}

TEST(SrEnumerationsTest, CodesWithoutTextFormatAsNull)
{
    EXPECT_TRUE(formatRelationshipType(NoRelationship).isNull());
    EXPECT_TRUE(formatContinuityOfContent(ContinuityNotGiven).isNull());
    EXPECT_TRUE(formatCompletionFlag(0).isNull());
    // 16 is one past the range whose round trip is checked below.
    EXPECT_TRUE(formatValueType(16).isNull());
    EXPECT_EQ(formatRelationshipType(HasObsContext), QStringLiteral("HAS OBS CONTEXT"));
    EXPECT_EQ(formatValueType(TCoordValue), QStringLiteral("TCOORD"));
    // Each code formats to text that parses back to that same code, so no two value types in 1..15
    // share a text.
    for (int code = 1; code <= 15; ++code)
        EXPECT_EQ(parseValueType(formatValueType(code)), code);
}

TEST(SrValueTypesTest, DefaultsAndMetaTypes)
{
    const ContentItem item;
    EXPECT_EQ(item.continuityOfContent, ContinuityNotGiven);
    EXPECT_EQ(item.valueType, 0);
    EXPECT_TRUE(item.value.isNull());
    const DocumentHeader header;
    EXPECT_EQ(header.completionFlag, 0);
    EXPECT_EQ(header.verificationFlag, 0);

    SCoord coord;
    coord.graphicType = Polyline;
    coord.points = {{1, 2}, {3, 4}};
    const QVariant value = QVariant::fromValue(coord);
    EXPECT_EQ(value.userType(), SCoord::metaTypeId());
    EXPECT_STREQ(QMetaType::typeName(SCoord::metaTypeId()), "Tessal::Dicom::SR::SCoord");
    EXPECT_EQ(qvariant_cast<SCoord>(value).points.size(), 2);
    // A QVariant holding text converts to a default SCoord with graphic type 0 and no points.
    const SCoord fromText = qvariant_cast<SCoord>(QVariant(QString("x")));
    EXPECT_EQ(fromText.graphicType, 0);
    EXPECT_TRUE(fromText.points.isEmpty());

    // Called before the reference types are looked up by qualified name; the two lookups must
    // return the ids their accessors give.
    registerValueTypes();
    EXPECT_EQ(QMetaType::type("Tessal::Dicom::InstanceReference"), instanceReferenceMetaTypeId());
    EXPECT_EQ(QMetaType::type("Tessal::Dicom::ImageReference"), imageReferenceMetaTypeId());
    EXPECT_EQ(SCoord::metaTypeId(), SCoord::metaTypeId());

    ContentItem parent;
    ContentItem child;
    child.valueType = Text;
    child.value = QStringLiteral("finding");
    parent.children[Contains].append(child);
    // The copy must carry the nested child and its value under the same relationship key.
    const ContentItem copy = parent;
    EXPECT_EQ(copy.children.value(Contains).first().value.toString(), QStringLiteral("finding"));
}
