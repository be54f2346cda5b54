/*
 * Tests the RT structure set model in three ways. The static reader functions parse Contour Data
 * text and ROI contour sequence items built in memory. The decimal text grammar they rely on is
 * checked directly. RtStructureSetObject answers ROI queries from its tags and keeps those answers
 * through clone(). The helpers below build TagEntry lists so that each case controls one field.
 * The last two tests read the pydicom sample rtstruct.dcm and skip when it is absent; they show
 * that Contour Data stays unread among the model's tags and is fetched per contour through a
 * reader or the object's container. LogRecorder captures log output so that error and warning
 * counts can be asserted.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Threading/MethodController.h"
#include "Dicom/Dcmtk/DecimalNumberText.h"
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetObject.h"
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetReader.h"
#include "Dicom/Tables/TagRecord.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cmath>

using namespace Tessal::Dicom;

namespace {

// Shorthand for a TagEntry keyed by group and element. The VR defaults to UN, and the fourth
// argument is -1 for every entry built here.
TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr = UN)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

// One contour item with the geometric type text and two IS values that are both set to points. No
// Contour Data is added, so only the contour headers can be read from it.
TagList contour(const QString &type, int points)
{
    return {entry(0x3006, 0x0042, type, CS), entry(0x3006, 0x0046, QString::number(points), IS),
            entry(0x3006, 0x0048, QString::number(points), IS)};
}

// One ROI Contour item holding the referenced ROI number, the display colour text and a nested
// contour sequence built from contours.
TagList roiContours(int roiNumber, const QString &color, const QVector<TagList> &contours)
{
    return {entry(0x3006, 0x0084, QString::number(roiNumber), IS), entry(0x3006, 0x002A, color, IS),
            entry(0x3006, 0x0040, TagSequence::fromItems(contours).toVariant(), SQ)};
}

} // namespace

TEST(RtContourDataTest, ParsesPointsAndRejectsMalformedText)
{
    TestSupport::LogRecorder log;
    // The second and third arguments only appear in messages, shown one-based: 1 and 2 print as
    // ROI #2 and Contour Data #3 below. This case also shows that an exponent and a leading dot
    // are accepted: 1e2 gives 100 and .25 gives 0.25.
    EXPECT_EQ(RtStructureSetReader::parseContourData("1e2\\-0.5\\.25", 0, 0, 1),
              (QVector<RtPoint>{RtPoint{100, -0.5, 0.25}}));
    // Six values with a count of 2 give two points of three values each.
    EXPECT_EQ(RtStructureSetReader::parseContourData("1\\2\\3\\4\\5\\6", 0, 0, 2).size(), 2);
    // Blanks around a value are padding, not part of the number.
    EXPECT_EQ(RtStructureSetReader::parseContourData(" 1\\2 \\3", 0, 0, 1), (QVector<RtPoint>{RtPoint{1, 2, 3}}));
    // None of the valid texts may log anything.
    EXPECT_TRUE(log.messages().isEmpty());

    struct Case
    {
        const char *text;
        const char *message;
    };
    // The declared count of 5 does not decide these cases. Each text fails on its own, either
    // because its items do not form whole x, y, z triples or because one item is not a decimal
    // number. Each case must produce an empty result and one error, and the expected text is
    // matched as the end of that error message.
    const Case failures[] = {
        {"1\\2\\3\\", "invalid ROI #2 Contour Data #3: invalid number of value items: "},
        {"1\\2", "invalid ROI #2 Contour Data #3: invalid number of value items: 1\\2"},
        {"", "invalid ROI #2 Contour Data #3: invalid number of value items: "},
        {"1\\x\\3", "invalid ROI #2 Contour Data #3: invalid number format: x"},
        {"1\\+2\\3", "invalid ROI #2 Contour Data #3: invalid number format: +2"},
        {"1\\\\3", "invalid ROI #2 Contour Data #3: invalid number format: "},
        {"1\\2.2.2\\3", "invalid ROI #2 Contour Data #3: invalid number format: 2.2.2"},
    };
    for (const Case &c : failures) {
        // The log is cleared per case so that the single-error assertion counts only this text.
        log.clear();
        EXPECT_TRUE(RtStructureSetReader::parseContourData(c.text, 1, 2, 5).isEmpty()) << c.text;
        ASSERT_EQ(log.messages(Tessal::Log::Error).size(), 1) << c.text;
        EXPECT_TRUE(log.messages().first().endsWith(QString::fromLatin1(c.message))) << c.text;
    }
}

TEST(RtContourDataTest, ForgedPointCountDoesNotSizeTheResult)
{
    // A declared count of two billion with one triple of data gives one point. The declared count
    // does not size the result either: the capacity stays below 100.
    const QVector<RtPoint> points = RtStructureSetReader::parseContourData("1\\2\\3", 0, 0, 2000000000);
    ASSERT_EQ(points.size(), 1);
    EXPECT_LT(points.capacity(), 100);
}

TEST(DecimalTextTest, GrammarOfDecimalNumbers)
{
    double value = 0;
    // textToDouble takes a text, its length and an output. Leading zeros and a signed exponent are
    // accepted: -0012.5e+03 gives -12500.
    EXPECT_TRUE(textToDouble("-0012.5e+03", 11, &value));
    EXPECT_DOUBLE_EQ(value, -12500.0);
    // Overflow to infinity and underflow to zero both count as success.
    EXPECT_TRUE(textToDouble("1e400", 5, &value));
    EXPECT_TRUE(std::isinf(value));
    EXPECT_TRUE(textToDouble("1e-400", 6, &value));
    EXPECT_EQ(value, 0.0);
    // Rejected inputs are an empty text, a lone sign or dot, an exponent without digits, a
    // five-digit exponent, eighteen digits, a comma and a leading exponent.
    for (const char *bad : {"", "-", ".", "1e", "1e12345", "123456789012345678", "1,5", "e5"})
        EXPECT_FALSE(textToDouble(bad, int(strlen(bad)), &value)) << bad;
    // Twenty characters pass here while eighteen digits fail above, so leading zeros do not count
    // against the digit limit.
    EXPECT_TRUE(textToDouble("00000000000000000001", 20, &value));
}

TEST(RtStructureSetReaderTest, ContourHeadersColoursAndTypes)
{
    TestSupport::LogRecorder log;
    // There are three ROI items. ROI 7 has four contours, three of them with an unknown type and
    // one with 0 points. ROI 8 has a two-component colour. ROI 9 has a component of 300.
    const TagSequence sequence = TagSequence::fromItems({
        roiContours(7, "255\\0\\0", {contour("closed_planar", 4), contour("BOGUS", 1), contour("BOGUS", 5),
                                      contour("BOGUS", 0)}),
        roiContours(8, "255\\0", {contour("POINT", 1)}),
        roiContours(9, "300\\0\\0", {contour("OPEN_PLANAR", 2)}),
    });
    const RtRoiContours first = RtStructureSetReader::roiContours(sequence, 0);
    EXPECT_EQ(first.referencedRoiNumber, 7);
    EXPECT_EQ(first.displayColor, QColor(255, 0, 0));
    // contourCount counts all four sequence items even though one contour is dropped from
    // contours.
    EXPECT_EQ(first.contourCount, 4);
    ASSERT_EQ(first.contours.size(), 3);
    // Lower-case closed_planar is accepted. An unknown type is replaced by Point when the contour
    // has 1 point and by ClosedPlanar when it has 5. With 0 points the contour is dropped with a
    // warning naming item #1 contour #4, and each BOGUS still logs one error.
    EXPECT_EQ(first.contours.at(0).geometricType, ClosedPlanar);
    EXPECT_TRUE(first.contours.at(0).isClosed());
    EXPECT_EQ(first.contours.at(1).geometricType, Point);
    EXPECT_EQ(first.contours.at(2).geometricType, ClosedPlanar);
    EXPECT_EQ(log.messages(Tessal::Log::Error).filter("geometric type: BOGUS").size(), 3);
    EXPECT_EQ(log.messages(Tessal::Log::Warning).filter("ROI contours sequence item #1 contour #4 reading error").size(), 1);

    log.clear();
    // A colour with two components logs a warning and leaves the colour invalid. A component of
    // 300 also gives an invalid colour, but nothing is logged.
    EXPECT_FALSE(RtStructureSetReader::roiContours(sequence, 1).displayColor.isValid());
    EXPECT_EQ(log.messages(Tessal::Log::Warning).filter("invalid ROI Display Color format: 255\\0").size(), 1);
    log.clear();
    EXPECT_FALSE(RtStructureSetReader::roiContours(sequence, 2).displayColor.isValid());
    EXPECT_TRUE(log.messages().isEmpty());
    // An index past the end or a negative index gives defaults: referenced ROI number -1 and
    // contour count 0.
    EXPECT_EQ(RtStructureSetReader::roiContours(sequence, 3).referencedRoiNumber, -1);
    EXPECT_EQ(RtStructureSetReader::roiContours(sequence, -1).contourCount, 0);
}

TEST(RtStructureSetObjectTest, RoisComeFromTheTagsAndSurviveCloning)
{
    auto object = std::make_shared<RtStructureSetObject>("1.2.3", RtStructureSetObject::sopClassUid());
    // Before setTags the counts are -1 rather than 0, and roi(0) is invalid.
    EXPECT_EQ(object->roiCount(), -1);
    EXPECT_EQ(object->roiContoursCount(), -1);
    EXPECT_FALSE(object->roi(0).isValid());

    ObjectTags tags;
    // The Structure Set ROI Sequence has one item: ROI number 7, the name, the volume as DS text
    // 12.5 and the generation algorithm as text. The ROI Contour Sequence refers to ROI 7 with one
    // point contour.
    tags.dataset = {
        entry(0x0008, 0x0018, QString("1.2.3"), UI),
        entry(0x3006, 0x0020,
              TagSequence::fromItems({{entry(0x3006, 0x0022, QString("7"), IS), entry(0x3006, 0x0026, QString("lung"), LO),
                                       entry(0x3006, 0x002C, QString("12.5"), DS),
                                       entry(0x3006, 0x0036, QString("manual"), CS)}})
                  .toVariant(),
              SQ),
        entry(0x3006, 0x0039, TagSequence::fromItems({roiContours(7, "1\\2\\3", {contour("POINT", 1)})}).toVariant(),
              SQ),
    };
    ASSERT_TRUE(object->setTags(tags));
    EXPECT_EQ(object->roiCount(), 1);
    EXPECT_EQ(object->roiContoursCount(), 1);
    const RtRoi roi = object->roi(0);
    EXPECT_EQ(roi.number, 7);
    EXPECT_EQ(roi.name, QStringLiteral("lung"));
    EXPECT_DOUBLE_EQ(roi.volume, 12.5);
    EXPECT_EQ(roi.generationAlgorithm, Manual);
    // Index -1 and an index past the single ROI both give an invalid RtRoi.
    EXPECT_FALSE(object->roi(-1).isValid());
    EXPECT_FALSE(object->roi(1).isValid());

    // clone() returns an Object pointer. qobject_cast shows the copy is still an
    // RtStructureSetObject, and the copy carries the same ROIs.
    const std::shared_ptr<Object> copy = object->clone();
    auto *structureSet = qobject_cast<RtStructureSetObject *>(copy.get());
    ASSERT_NE(structureSet, nullptr);
    EXPECT_EQ(structureSet->roiCount(), 1);
    EXPECT_EQ(structureSet->roi(0).name, QStringLiteral("lung"));
    EXPECT_TRUE(RtStructureSetObject::isRtStructureSet("1.2.840.10008.5.1.4.1.1.481.3"));
    EXPECT_EQ(RtStructureSetObject::modalityCode(), QStringLiteral("RTSTRUCT"));
}

TEST(RtStructureSetObjectTest, SampleFileRoisWithContourPointCounts)
{
    const QString path = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/rtstruct.dcm");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "sample files not installed";
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good());
    // A DCMTK-backed tag reader over the loaded dataset. The contour headers and points further
    // down are read through it rather than through the model object.
    const auto reader = std::make_shared<DcmtkDicomTagReader>(file.getDataset(), "default");

    // What the model keeps: Contour Data stays unread.
    ObjectTags tags;
    tags.dataset = reader->readAllTags(nullptr, defaultTagLists());
    auto object = std::make_shared<RtStructureSetObject>(tags.value(Dataset, TagKey(0x0008, 0x0018)).toString(),
                                                         RtStructureSetObject::sopClassUid());
    ASSERT_TRUE(object->setTags(tags));
    ASSERT_EQ(object->roiCount(), 3);
    EXPECT_EQ(object->roi(0).name, QStringLiteral("patient"));
    EXPECT_EQ(object->roi(2).name, QStringLiteral("Isocenter 2"));
    EXPECT_EQ(object->roi(1).generationAlgorithm, Manual);

    ASSERT_EQ(RtStructureSetReader::roiContoursCount(reader), 3);
    // The expected point count of each contour per ROI: ROI 1 has three contours of 5, 6 and 6
    // points, and ROIs 2 and 3 have one single-point contour each.
    const QVector<QVector<int>> pointCounts{{5, 6, 6}, {1}, {1}};
    const QVector<QColor> colors{QColor(220, 160, 120), QColor(255, 64, 255), QColor(255, 64, 255)};
    for (int i = 0; i < 3; ++i) {
        const RtRoiContours contours = RtStructureSetReader::roiContours(reader, i);
        EXPECT_EQ(contours.referencedRoiNumber, i + 1);
        EXPECT_EQ(contours.displayColor, colors.at(i));
        ASSERT_EQ(contours.contours.size(), pointCounts.at(i).size());
        for (int j = 0; j < contours.contours.size(); ++j) {
            EXPECT_EQ(contours.contours.at(j).pointCount, pointCounts.at(i).at(j));
            // readContourPoints parses Contour Data on demand, so its size must equal the point
            // count header of every contour.
            EXPECT_EQ(RtStructureSetReader::readContourPoints(reader, i, j).size(), pointCounts.at(i).at(j));
        }
    }
    // roiContours also accepts the object's ObjectTags and gives the same geometric type as the
    // reader path.
    EXPECT_EQ(RtStructureSetReader::readContourPoints(reader, 0, 0).first(), (RtPoint{-200.0, 150.0, -200.0}));
    EXPECT_EQ(RtStructureSetReader::roiContours(object->tags(), 1)
                  .contours.first()
                  .geometricType,
              Point);
}

TEST(RtStructureSetObjectTest, LoadsFromItsFileAndAssemblesRoisWithPoints)
{
    const QString path = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/rtstruct.dcm");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "sample files not installed";
    // Before a container is set, rois() has nothing to read and returns empty.
    auto object = std::make_shared<RtStructureSetObject>("1.2.826.0.1.3680043.8.498.2010020400001",
                                                         RtStructureSetObject::sopClassUid());
    EXPECT_TRUE(object->rois(nullptr).isEmpty());
    object->setContainer(std::make_unique<DcmtkObjectFile>(path));
    // No payload: asking for it fails, reading the tags succeeds.
    EXPECT_FALSE(object->load(nullptr, true, true, QStringLiteral("default")));
    ASSERT_TRUE(object->hasTags());
    // Contour points are not kept among the tags.
    const TagSequence contours
        = object->tags().sequence(TagKey(0x3006, 0x0039)).itemSequence(0, TagKey(0x3006, 0x0040));
    // The first contour's Contour Data (3006,0050) is held as an unread marker value, not as text.
    EXPECT_TRUE(isUnreadTagValue(contours.itemMap(0).value(TagKey(0x3006, 0x0050)).value));

    // rois() joins each ROI with its contours and reads their points through the container, giving
    // the same counts as the reader path.
    const QVector<RtStructureSetRoi> rois = object->rois(nullptr);
    ASSERT_EQ(rois.size(), 3);
    EXPECT_EQ(rois.at(0).name, QStringLiteral("patient"));
    ASSERT_EQ(rois.at(0).contours.size(), 3);
    EXPECT_EQ(rois.at(0).contours.at(0).points.size(), 5);
    EXPECT_EQ(rois.at(0).contours.at(1).points.size(), 6);
    EXPECT_EQ(rois.at(2).contours.at(0).points.size(), 1);
    EXPECT_EQ(object->roiContours(1, nullptr).contours.first().points.size(), 1);

    Tessal::MethodController controller;
    // A controller stopped before the call makes rois() return empty, so the method polls the
    // controller.
    controller.stopMethod();
    EXPECT_TRUE(object->rois(&controller).isEmpty());
}
