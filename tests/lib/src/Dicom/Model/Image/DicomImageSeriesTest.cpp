/*
 * Tests DicomImageSeries. It checks how keys of uid and frame compare and hash, how single- and
 * multi-frame objects are numbered, and how SeriesOrder, InstanceOrder and Volume layouts group
 * images into slices and phases. Most cases build a TestDicomImageSeries straight from generated
 * tags via entriesOf; the rest add pydicom sample files, or files written with DCMTK, to an
 * ImageTestSeries and use its built image series. Answers for unknown keys, window averaging,
 * temporal positions, and pixel loading with its signals are checked too.
 */
#include "ImageSeriesFixtures.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Threading/MethodController.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace ImageSeriesFixtures;

namespace {

// Positions top, top-1, ... for count frames; falling(4, 10.0) gives 10, 9, 8, 7.
QVector<double> falling(int count, double top)
{
    QVector<double> positions;
    for (int i = 0; i < count; ++i)
        positions.append(top - i);
    return positions;
}

// Image numbers of keys from imageNumber with no layout argument, in the order the keys are given.
QVector<int> numbers(const DicomImageSeries &series, const QVector<SeriesImageIndex> &keys)
{
    QVector<int> result;
    for (const SeriesImageIndex &key : keys)
        result.append(series.imageNumber(key));
    return result;
}

// Numbers each image gets within layout kind, in the layout's own image order.
QVector<int> layoutNumbers(const DicomImageSeries &series, int kind)
{
    QVector<int> result;
    for (const SeriesImageIndex &key : series.images(kind))
        result.append(series.imageNumber(kind, key));
    return result;
}

} // namespace

TEST(DicomImageSeriesTest, KeysOfEqualFramesAreEqualAndHashAlike)
{
    // Keys are made from uid and frame; equal inputs give equal keys and hashes, and a default key
    // yields frame -1 and an empty uid.
    const SeriesImageIndex a = DicomSeriesImageIndexData::makeIndex("1.2.7", 3);
    const SeriesImageIndex b = DicomSeriesImageIndexData::makeIndex("1.2.7", 3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, DicomSeriesImageIndexData::makeIndex("1.2.7", 4));
    EXPECT_NE(a, DicomSeriesImageIndexData::makeIndex("1.2.8", 3));
    EXPECT_NE(a, SeriesImageIndex());
    EXPECT_EQ(dicomImageFrame(a), 3);
    EXPECT_EQ(dicomImageUid(a), QStringLiteral("1.2.7"));
    EXPECT_EQ(dicomImageFrame(SeriesImageIndex()), -1);
    EXPECT_TRUE(dicomImageUid(SeriesImageIndex()).isEmpty());
}

TEST(DicomImageSeriesTest, NumbersSingleFramesByInstanceNumberOrElseByRunningCount)
{
    struct Case
    {
        const char *name;
        QVector<int> instanceNumbers;
        QVector<int> imageNumbers;  // in input order
        QStringList instanceOrder;  // groups of the InstanceOrder layout
    };
    // Instance numbers belong to a, b, c in that order. All numbered: image numbers equal them,
    // and InstanceOrder sorts 3, 5, 9 as b, a, c. With b unnumbered, b sorts first and counting
    // gives b 1, a 2, c 3, so input order reads 2, 1, 3.
    const Case cases[] = {
        {"all numbered", {5, 3, 9}, {5, 3, 9}, {"b:0", "a:0", "c:0"}},
        // A missing number sorts first and switches to counting.
        {"one missing", {5, -1, 9}, {2, 1, 3}, {"b:0", "a:0", "c:0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVector<GeneratedImage> images;
        const QStringList uids{"a", "b", "c"};
        for (int i = 0; i < 3; ++i)
            images.append(GeneratedImage{uids.at(i), c.instanceNumbers.at(i), {double(i)}});
        const TestDicomImageSeries series(entriesOf(images));

        QVector<SeriesImageIndex> inputOrder;
        for (const QString &uid : uids)
            inputOrder.append(series.image(uid, 0));
        EXPECT_EQ(numbers(series, inputOrder), c.imageNumbers);
        EXPECT_EQ(groupTexts(series.layout(ImageSeries::SeriesOrder)), (QStringList{"a:0", "b:0", "c:0"}));
        // Inside a layout images are numbered by their place, here 1, 2, 3 in both layouts
        // whatever their image numbers.
        EXPECT_EQ(layoutNumbers(series, ImageSeries::SeriesOrder), (QVector<int>{1, 2, 3}));
        EXPECT_EQ(groupTexts(series.layout(ImageSeries::InstanceOrder)), c.instanceOrder);
        EXPECT_EQ(layoutNumbers(series, ImageSeries::InstanceOrder), (QVector<int>{1, 2, 3}));
        // Three distinct z positions give three Volume images.
        EXPECT_EQ(series.imageCount(ImageSeries::Volume), 3);
    }
}

TEST(DicomImageSeriesTest, LoneEnhancedObjectGetsOneInstanceGroupPerFrame)
{
    const TestDicomImageSeries series(
        entriesOf({GeneratedImage{"e", 1, falling(40, 100.0), enhancedCtClass}}));
    ASSERT_EQ(series.imageCount(ImageSeries::SeriesOrder), 40);
    EXPECT_EQ(series.imageNumber(series.image("e", 0)), 1);
    EXPECT_EQ(series.imageNumber(series.image("e", 39)), 40);
    EXPECT_EQ(series.groupCount(ImageSeries::SeriesOrder), 1);
    // Frame 6 is seventh in SeriesOrder, so it is number 7.
    EXPECT_EQ(series.imageNumber(ImageSeries::SeriesOrder, series.image("e", 6)), 7);
    // InstanceOrder splits a lone enhanced object into one group per frame.
    EXPECT_EQ(series.groupCount(ImageSeries::InstanceOrder), 40);
    EXPECT_EQ(series.groupImageCount(ImageSeries::InstanceOrder, 39), 1);
    EXPECT_EQ(series.imageAt({ImageSeries::InstanceOrder, 5, 0}), series.image("e", 5));
    // A lone spatial stack is a volume of one phase, top slice first.
    EXPECT_EQ(series.groupCount(ImageSeries::Volume), 40);
    EXPECT_EQ(series.indexCount(ImageSeries::Volume), 1);
    EXPECT_EQ(series.imageAt({ImageSeries::Volume, 0, 0}), series.image("e", 0));
}

TEST(DicomImageSeriesTest, SpatialStacksBecomePhasesOfOneVolume)
{
    struct Case
    {
        const char *name;
        QVector<double> positions;
        int topFrame;
    };
    // The falling stack runs 50 down to 31 with its top at frame 0; the rising case gets 0, 2.5,
    // ... 47.5 below, so its top is frame 19.
    for (const Case &c : {Case{"falling", falling(20, 50.0), 0}, Case{"rising", {}, 19}}) {
        SCOPED_TRACE(c.name);
        QVector<double> positions = c.positions;
        if (positions.isEmpty())
            for (int i = 0; i < 20; ++i)
                positions.append(i * 2.5);
        // p1 is listed first but has instance number 2, so p0 becomes phase 0.
        const TestDicomImageSeries series(entriesOf({GeneratedImage{"p1", 2, positions, ctClass},
                                                     GeneratedImage{"p0", 1, positions, ctClass}}));
        ASSERT_EQ(series.groupCount(ImageSeries::Volume), 20);
        EXPECT_EQ(series.indexCount(ImageSeries::Volume), 2);
        EXPECT_EQ(series.groupImageCount(ImageSeries::Volume, 3), 1);
        // Phases follow instance numbers; slices run from the top down.
        EXPECT_EQ(keyTexts(series.layout(ImageSeries::Volume).groups.first()),
                  (QStringList{QStringLiteral("p0:%1").arg(c.topFrame), QStringLiteral("p1:%1").arg(c.topFrame)}));
        // The bottom frame has the lowest z: 19 when falling, 0 when rising.
        const int bottom = 19 - c.topFrame;
        // Numbers run slice by slice with two phases each, slice s and phase p giving s*2+p+1: p1
        // on bottom slice 19 is 19*2+1+1 = 40, on top slice 0 it is 2.
        EXPECT_EQ(series.imageNumber(ImageSeries::Volume, series.image("p1", bottom)), 19 * 2 + 1 + 1);
        EXPECT_EQ(series.imageNumber(ImageSeries::Volume, series.image("p1", c.topFrame)), 2);
        // Metadata exists for phases 0 and 1; phase 2 is past indexCount.
        EXPECT_TRUE(series.layoutMetaData(ImageSeries::Volume, 1).isValid());
        EXPECT_FALSE(series.layoutMetaData(ImageSeries::Volume, 2).isValid());
        // Twenty slices have 19 distances between neighbours.
        EXPECT_EQ(series.sliceDistances(ImageSeries::Volume, 0).size(), 19);
    }
}

TEST(DicomImageSeriesTest, StacksThatDoNotConformAreLeftToTheGenericVolume)
{
    // A cine run (one position) and a stack with a different frame count.
    const TestDicomImageSeries cine(entriesOf({GeneratedImage{"c", 1, QVector<double>(5, 7.0), ctClass, {5, 4, 3, 2, 1}}}));
    // A single position makes one slice group, whose five frames become five phases; frame 4
    // carries temporal index 1 and so leads.
    ASSERT_EQ(cine.groupCount(ImageSeries::Volume), 1);
    EXPECT_EQ(cine.indexCount(ImageSeries::Volume), 5);
    // The phases of the one slice follow the temporal positions.
    EXPECT_EQ(keyTexts(cine.layout(ImageSeries::Volume).groups.first()),
              (QStringList{"c:4", "c:3", "c:2", "c:1", "c:0"}));

    // s has four frames at 10 to 7 and t three at 10 to 8; with unequal frame counts no phases
    // form, so all seven images share one index.
    const TestDicomImageSeries mixed(entriesOf({GeneratedImage{"s", 1, falling(4, 10.0)},
                                                GeneratedImage{"t", 2, falling(3, 10.0)}}));
    // Generic layout: slices at 10, 9, 8 hold two images, 7 only one.
    EXPECT_EQ(mixed.groupCount(ImageSeries::Volume), 4);
    EXPECT_EQ(mixed.indexCount(ImageSeries::Volume), 1);
}

TEST(DicomImageSeriesTest, TemporalPositionsComeFromTheIndexWhenEveryFrameHasOne)
{
    QVector<GeneratedImage> images;
    for (int i = 0; i < 3; ++i) {
        // Single-frame images at z 0 with instance numbers 1, 2, 3; t0, t1, t2 get temporal
        // indexes 30, 29, 28 and only t1 a temporal identifier, 77.
        GeneratedImage image{QStringLiteral("t%1").arg(i), i + 1, {0.0}};
        image.temporalIndexes = {30 - i};
        image.temporalIdentifier = i == 1 ? 77 : -1;
        images.append(image);
    }
    const TestDicomImageSeries indexed(entriesOf(images));
    // With an index on every frame the position is that index: 30 for t0, 28 for t2.
    EXPECT_EQ(indexed.temporalPosition(indexed.image("t0", 0)), 30.0);
    EXPECT_EQ(indexed.temporalPosition(indexed.image("t2", 0)), 28.0);

    // Identifiers on only some images and no index: the image numbers.
    for (GeneratedImage &image : images)
        image.temporalIndexes.clear();
    const TestDicomImageSeries numbered(entriesOf(images));
    // Without indexes t1's lone identifier is not used; its instance number 2 gives the position.
    EXPECT_EQ(numbered.temporalPosition(numbered.image("t1", 0)), 2.0);
}

TEST(DicomImageSeriesTest, UnknownImagesGiveEmptyAnswers)
{
    // Three positions make one three-frame object m, so only frames 0 to 2 exist.
    const TestDicomImageSeries series(entriesOf({GeneratedImage{"m", 1, {1.0, 2.0, 3.0}}}));
    EXPECT_TRUE(series.image("m", 2).isValid());
    EXPECT_FALSE(series.image("m", 3).isValid());
    EXPECT_FALSE(series.image("m", -1).isValid());
    EXPECT_FALSE(series.image("x", 0).isValid());
    // A reference with frame -1 resolves to frame 0.
    EXPECT_EQ(series.image(ImageReference(InstanceReference("m", ctClass), -1)), series.image("m", 0));
    EXPECT_EQ(series.imageReference(series.image("m", 2)).frame, 2);

    // A well-formed key for an object the series does not hold: every query gives an empty or
    // neutral answer, such as slope 1, the empty range (1, 0), frame -1 and number 0.
    const SeriesImageIndex stranger = DicomSeriesImageIndexData::makeIndex("x", 0);
    EXPECT_FALSE(series.metaData(stranger).isValid());
    EXPECT_EQ(series.metaData(stranger).rescaleSlope(), 1.0f);
    EXPECT_EQ(series.pixelValueRange(stranger), StoredValueRange(1, 0));
    EXPECT_EQ(series.frameTags(stranger).frame(), -1);
    EXPECT_TRUE(series.windows(stranger).isEmpty());
    EXPECT_TRUE(series.imageReference(stranger).sopInstanceUid.isEmpty());
    EXPECT_EQ(series.imageReference(stranger).frame, -1);
    EXPECT_TRUE(series.overlayIds(stranger).isEmpty());
    EXPECT_FALSE(series.overlayPlacement(stranger, 0).isValid());
    EXPECT_EQ(series.imageNumber(stranger), 0);

    // An empty series has no layout of kind 0, 1 or 2 and no valid series metadata.
    const TestDicomImageSeries empty(QVector<DicomImageSeries::ImageObjectEntry>{});
    for (int kind : {0, 1, 2})
        EXPECT_FALSE(empty.hasLayout(kind));
    EXPECT_FALSE(empty.seriesMetaData().isValid());
}

TEST(DicomImageSeriesTest, AveragesWindowPresetsOverALayout)
{
    GeneratedImage a{"a", 1, {0.0}};
    // a has two presets and b one; averaging goes by preset position.
    a.windows = {{40, 400}, {500, 1000}};
    GeneratedImage b{"b", 2, {1.0}};
    b.windows = {{100, 100}};
    const TestDicomImageSeries series(entriesOf({a, b}));
    const QVector<Window> averaged = series.layoutWindows();
    ASSERT_EQ(averaged.size(), 2);
    // Lower ends -160 and 50, upper ends 240 and 150.
    EXPECT_DOUBLE_EQ(averaged.at(0).lower(), -55.0);
    // Each bound is averaged: (-160 + 50) / 2 = -55 and (240 + 150) / 2 = 195.
    EXPECT_DOUBLE_EQ(averaged.at(0).upper(), 195.0);
    // Only a has a second preset, so it passes through with center 500.
    EXPECT_DOUBLE_EQ(averaged.at(1).center(), 500.0);
    EXPECT_EQ(series.layoutWindows(ImageSeries::Volume, 0).size(), 2);
    // Volume has only phase 0 here, so phase 1 gives no windows.
    EXPECT_TRUE(series.layoutWindows(ImageSeries::Volume, 1).isEmpty());
    // Group 1 of SeriesOrder is b, with its one preset.
    EXPECT_EQ(series.windows(ImageSeriesAddress{ImageSeries::SeriesOrder, 1, 0}).size(), 1);

    GeneratedImage bare{"c", 3, {2.0}};
    const TestDicomImageSeries withBare(entriesOf({a, b, bare}));
    // One image without any preset leaves the layout with no averaged windows at all.
    EXPECT_TRUE(withBare.layoutWindows(ImageSeries::SeriesOrder).isEmpty());
}

TEST(DicomImageSeriesTest, IndexesTheSampleFilesOfASeries)
{
    // Series over two pydicom sample files, a single-frame CT and a 15-frame dose.
    auto series = std::make_shared<ImageTestSeries>("1.2.99");
    const auto ct = sampleObject("CT_small.dcm");
    const auto dose = sampleObject("rtdose.dcm");
    ASSERT_TRUE(ct && dose);
    ASSERT_TRUE(series->addObject(ct));
    ASSERT_TRUE(series->addObject(dose));
    const std::shared_ptr<DicomTagImageSeries> built = series->imageSeries();
    const auto *images = dynamic_cast<const DicomImageSeries *>(built.get());
    ASSERT_NE(images, nullptr);

    ASSERT_EQ(dose->frameCount(), 15);
    EXPECT_EQ(images->imageCount(ImageSeries::SeriesOrder), 16);
    // The dose has no instance number, so it sorts first and is counted first.
    EXPECT_EQ(images->imageNumber(images->image(dose->uid(), 14)), 15);
    EXPECT_EQ(images->imageNumber(images->image(ct->uid(), 0)), 16);
    // A single-frame object's reference carries frame -1; frames of a multi-frame object keep
    // their index.
    EXPECT_EQ(images->imageReference(images->image(ct->uid(), 0)).frame, -1);
    EXPECT_EQ(images->imageReference(images->image(dose->uid(), 4)).frame, 4);
    EXPECT_EQ(images->metaData(images->image(ct->uid(), 0)).size(), QSize(128, 128));
    // The image series carries the same series instance UID as the series it was built from.
    EXPECT_EQ(images->seriesTags().stringValue(TagKey(0x0020, 0x000E)), series->tags().stringValue(TagKey(0x0020, 0x000E)));
    EXPECT_EQ(images->frameTags(images->image(dose->uid(), 2)).frame(), 2);
}

TEST(DicomImageSeriesTest, LoadsTheFramesOfALayoutAndCountsThem)
{
    auto series = std::make_shared<ImageTestSeries>("1.2.99");
    const auto dose = sampleObject("rtdose.dcm");
    const auto ct = sampleObject("CT_small.dcm");
    ASSERT_TRUE(dose && ct);
    series->addObject(dose);
    series->addObject(ct);
    const std::shared_ptr<DicomTagImageSeries> built = series->imageSeries();
    auto *images = dynamic_cast<DicomImageSeries *>(built.get());
    ASSERT_NE(images, nullptr);

    QVector<int> counts;
    QStringList ranges;
    QObject context;
    // DirectConnection runs the lambdas at emit time, so the vectors are filled by the time
    // loadPixelData returns.
    QObject::connect(images, &DicomImageSeries::loadedImageCountChanged, &context,
                     [&](int count) { counts.append(count); }, Qt::DirectConnection);
    QObject::connect(images, &DicomImageSeries::imagePixelValueRangeComputed, &context,
                     [&](const QString &uid, int frame) { ranges.append(QStringLiteral("%1:%2").arg(uid).arg(frame)); },
                     Qt::DirectConnection);

    // One count signal per loaded image: 15 dose frames plus the CT, the last reporting 16.
    ASSERT_TRUE(images->loadPixelData(ImageSeries::SeriesOrder, nullptr));
    EXPECT_EQ(counts.size(), 16);
    EXPECT_EQ(counts.last(), 16);
    EXPECT_EQ(dose->loaded, (QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    // The single-frame CT loads as frame 0.
    EXPECT_EQ(ct->loaded, QVector<int>{0});
    // Each TestImageObject load emits pixelValueRangeComputed, which the series forwards with the
    // object's uid.
    EXPECT_TRUE(ranges.contains(QStringLiteral("%1:14").arg(dose->uid())));

    // The range forwarding ends with the load; a failing load reports false.
    ranges.clear();
    // Every dose frame now fails.
    dose->failing = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_FALSE(images->loadPixelData(ImageSeries::SeriesOrder, nullptr));
    // Emitted by hand after the load: no longer forwarded.
    emit dose->pixelValueRangeComputed(3);
    EXPECT_TRUE(ranges.isEmpty());

    // A controller already told to stop makes the load return false even with no failing frames.
    MethodController stopped;
    stopped.stopMethod();
    dose->failing.clear();
    EXPECT_FALSE(images->loadPixelData(ImageSeries::SeriesOrder, &stopped));
    // Layout kind 7 is not one the series has, so loading fails.
    EXPECT_FALSE(images->loadPixelData(7, nullptr));
}

TEST(DicomImageSeriesTest, OrdersEnhancedStacksWrittenToFiles)
{
    // Two enhanced stacks whose frames rise, written with our own tag writer
    // and read back through DCMTK.
    QTemporaryDir folder;
    QVector<double> rising;
    // Frames at z -30, -27.5, ... -17.5.
    for (int i = 0; i < 6; ++i)
        rising.append(-30.0 + 2.5 * i);
    auto series = std::make_shared<ImageTestSeries>("1.2.3.1");
    // 1.2.3.1.2 has instance number 2 and temporal index 1 on each frame; 1.2.3.1.1 has instance
    // number 1 and index 2, and is listed second.
    for (const GeneratedImage &image : {GeneratedImage("1.2.3.1.2", 2, rising, enhancedCtClass, {1, 1, 1, 1, 1, 1}),
                                        GeneratedImage("1.2.3.1.1", 1, rising, enhancedCtClass, {2, 2, 2, 2, 2, 2})}) {
        // Each stack is written through a DcmtkFileFormatContainer's tag writer, copied to a file,
        // and read back by fileObject.
        DcmtkFileFormatContainer container(std::make_shared<DcmFileFormat>());
        const std::shared_ptr<DicomTagWriter> writer = container.tagWriter(QString());
        ASSERT_TRUE(writer && writer->writeTags(generatedTags(image).dataset, false));
        const QString path = folder.filePath(image.uid + QStringLiteral(".dcm"));
        ASSERT_TRUE(container.copyTo(path));
        const auto object = fileObject(path);
        ASSERT_TRUE(object);
        ASSERT_EQ(object->frameCount(), 6);
        ASSERT_TRUE(series->addObject(object));
    }
    const auto images = std::dynamic_pointer_cast<DicomImageSeries>(series->imageSeries());
    ASSERT_TRUE(images);
    // Both stacks share six positions: six slices of two phases.
    ASSERT_EQ(images->groupCount(ImageSeries::Volume), 6);
    EXPECT_EQ(images->indexCount(ImageSeries::Volume), 2);
    // The top slice is frame 5 at z -17.5 and the last group is frame 0; in each slice 1.2.3.1.1
    // leads by instance number, though its temporal index is larger.
    EXPECT_EQ(keyTexts(images->layout(ImageSeries::Volume).groups.first()),
              (QStringList{"1.2.3.1.1:5", "1.2.3.1.2:5"}));
    EXPECT_EQ(keyTexts(images->layout(ImageSeries::Volume).groups.last()),
              (QStringList{"1.2.3.1.1:0", "1.2.3.1.2:0"}));
    EXPECT_DOUBLE_EQ(images->metaData(images->imageAt({ImageSeries::Volume, 0, 0})).origin().z, -17.5);
    // With tolerance 0.01 the equal 2.5 spacing forms one cluster.
    EXPECT_EQ(images->sliceSpacingClusters(ImageSeries::Volume, 1, 0.01).size(), 1);
    // Enhanced objects are counted, not numbered by instance number.
    EXPECT_EQ(images->imageNumber(images->image("1.2.3.1.1", 0)), 1);
    // 1.2.3.1.1 takes numbers 1 to 6, so frame 0 of the other stack is 7.
    EXPECT_EQ(images->imageNumber(images->image("1.2.3.1.2", 0)), 7);
    // Temporal position comes from the per-frame temporal index, 2 for every frame of 1.2.3.1.1.
    EXPECT_EQ(images->temporalPosition(images->image("1.2.3.1.1", 3)), 2.0);
}
