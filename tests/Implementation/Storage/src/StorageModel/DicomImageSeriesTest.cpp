/*
 * Tests DicomImageSeries built from image objects and, when given, a list of image identities. A
 * series with fewer identities than frames is partial. It keeps only identities of known objects,
 * orders them by Instance Number, then UID, then frame, and groups them per object for upload. A
 * DicomSeries leaves videos and images with unread tags out of its image series.
 */
#include "StorageModel/DicomImageSeries.h"

#include "Dicom/Model/Image/DicomSeriesImageIndexData.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/TagFixtures.h"

#include <gtest/gtest.h>

using namespace Nimbra;
using namespace Nimbra::Storage;
using Tessal::Dicom::DicomSeriesImageIndexData;

namespace {

const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");

std::shared_ptr<DicomImageObject> imageObject(const QString &uid, int frames, const QString &instanceNumber = {})
{
    // Stored CT objects have a frame count given directly; the Instance Number is set only when
    // one is passed.
    auto object = DicomImageObject::create(uid, ctClass, frames, ObjectState(ObjectState::Stored));
    if (!instanceNumber.isEmpty())
        object->updateInstanceNumber(instanceNumber);
    return object;
}

int numberOf(const DicomImageSeries &series, const QString &uid, int frame)
{
    // The image number is looked up through the index key made from UID and frame.
    return series.imageNumber(DicomSeriesImageIndexData::makeIndex(uid, frame));
}

} // namespace

TEST(StorageImageSeries, PartialOnlyWhenFewerImagesThanFrames)
{
    const QVector<std::shared_ptr<DicomImageObject>> objects = {imageObject("1.1", 1), imageObject("1.2", 1),
                                                                imageObject("1.3", 10)};
    // The identities of a whole series are not looked at, even when they name nothing.
    const QVector<DicomImageUid> twelve(12, DicomImageUid("9.9", 0));
    // The objects hold 1 + 1 + 10 = 12 frames and 12 identities are given, so the series is whole
    // and all 12 frames are its images.
    const DicomImageSeries whole(objects, twelve);
    EXPECT_FALSE(whole.isPartial());
    EXPECT_EQ(whole.images().size(), 12);

    // 5 identities for 12 frames makes the series partial.
    const DicomImageSeries partial(objects, QVector<DicomImageUid>(5, DicomImageUid("1.3", 2)));
    EXPECT_TRUE(partial.isPartial());
}

TEST(StorageImageSeries, PartialSeriesOrdersByInstanceNumberThenUidThenFrame)
{
    const auto a = imageObject("1.5", 2, "1");
    const auto b = imageObject("1.4", 2, "2");
    // Same Instance Number as b: the UID decides.
    const auto c = imageObject("1.3", 2, "2");
    // Instance 1 puts a's frame 1 first, at number 1. c and b share instance 2, and UID "1.3"
    // sorts before "1.4", so c's frame 1 is 2 and b's frames 0 and 1 are 3 and 4. "7.7" names no
    // object and is dropped.
    const DicomImageSeries series({a, b, c}, {DicomImageUid("1.4", 0), DicomImageUid("1.5", 1),
                                              DicomImageUid("1.4", 1), DicomImageUid("7.7", 0),
                                              DicomImageUid("1.3", 1)});
    ASSERT_TRUE(series.isPartial());
    EXPECT_EQ(series.images().size(), 4) << "the identity of an unknown object is left out";
    EXPECT_EQ(numberOf(series, "1.5", 1), 1);
    EXPECT_EQ(numberOf(series, "1.3", 1), 2);
    EXPECT_EQ(numberOf(series, "1.4", 0), 3);
    EXPECT_EQ(numberOf(series, "1.4", 1), 4);
    // No pixels are loaded, so no image data is available.
    EXPECT_FALSE(series.pixData(DicomSeriesImageIndexData::makeIndex("1.4", 0)).hasData());

    // One upload list per object, each with its chosen frames only.
    const DicomImageSeries::UploadGroups groups = series.uploadGroups(Tessal::ImageSeries::SeriesOrder);
    QVector<QVector<DicomImageUid>> expected = {
        {DicomImageUid("1.5", 1)}, {DicomImageUid("1.4", 0), DicomImageUid("1.4", 1)}, {DicomImageUid("1.3", 1)}};
    EXPECT_EQ(groups, expected);
}

TEST(StorageImageSeries, UploadGroupsFollowTheLayoutsImageLists)
{
    const DicomImageSeries series(QVector<std::shared_ptr<DicomImageObject>>{imageObject("1.1", 3, "1"),
                                                                             imageObject("1.2", 2, "2")});
    // A whole series gives one group per object, holding every frame.
    const DicomImageSeries::UploadGroups groups = series.uploadGroups(Tessal::ImageSeries::SeriesOrder);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.at(0), (QVector<DicomImageUid>{{"1.1", 0}, {"1.1", 1}, {"1.1", 2}}));
    EXPECT_EQ(groups.at(1), (QVector<DicomImageUid>{{"1.2", 0}, {"1.2", 1}}));
    // Frames without geometry make no volume.
    EXPECT_TRUE(series.uploadGroups(Tessal::ImageSeries::Volume).isEmpty());
}

// The core image series would take any object with tags; a video has tags
// but no frames, and an image whose tags are unread has neither.
TEST(StorageImageSeries, SeriesImagesLeaveOutVideosAndUnreadImages)
{
    const auto series = DicomSeries::create("1.2.3", -1);
    const auto video = DicomImageObject::create("1.2.3.1", "1.2.840.10008.5.1.4.1.1.77.1.1.1", 0, ObjectState());
    ASSERT_TRUE(video->setTags(imageTags("1.2.3.1", "1.2.840.10008.1.2.4.102")));
    ASSERT_TRUE(video->isVideo());
    ASSERT_TRUE(series->addObject(video));
    // Created with 0 frames and no tags: an unread image, left out of the image series.
    ASSERT_TRUE(series->addObject(DicomImageObject::create("1.2.3.2", ctClass, 0, ObjectState())));
    ASSERT_TRUE(series->addObject(imageObject("1.2.3.3", 2, "3")));

    const auto images = std::dynamic_pointer_cast<DicomImageSeries>(series->imageSeries());
    ASSERT_TRUE(images);
    EXPECT_EQ(images->images().size(), 2);
    EXPECT_EQ(images->imageReference(DicomSeriesImageIndexData::makeIndex("1.2.3.3", 1)).sopInstanceUid, "1.2.3.3");
    EXPECT_TRUE(images->imageReference(DicomSeriesImageIndexData::makeIndex("1.2.3.1", 0)).sopInstanceUid.isEmpty());
}
