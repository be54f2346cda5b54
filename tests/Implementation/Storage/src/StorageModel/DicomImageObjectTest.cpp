/*
 * Tests DicomImageObject on three things. It checks how a video is told from an image by SOP class
 * together with transfer syntax, and how display data presets frames when there are no pixels. It
 * also checks how a frame is read from a real CT file with its pixel value range computed only
 * once. Tag-only objects are built from the imageTags fixture, while real pixels come from the
 * sample CT file, whose tags are loaded through a MethodController.
 */
#include "StorageModel/DicomImageObject.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/ObjectContainer.h"
#include "Threading/MethodController.h"


#include "StorageModel/TagFixtures.h"

#include <gtest/gtest.h>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Tessal::Dicom;

namespace {

const QString ctSmall = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm");
const QString ctUid = QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322");
const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
const QString endoscopic = QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1");

std::shared_ptr<DicomImageObject> ctObject()
{
    // Created with 0 frames; the frame count comes from the tags loaded below, and the next test
    // expects 1.
    auto object = DicomImageObject::create(ctUid, ctClass, 0, ObjectState(ObjectState::Imported));
    object->setContainer(openObjectFile(ctSmall));
    Tessal::MethodController controller;
    EXPECT_TRUE(object->loadTags(&controller, "default"));
    return object;
}

TEST(DicomImageObject, VideosAreToldByClassAndTransferSyntax)
{
    struct Case
    {
        QString sopClass;
        const char *syntax;
        VideoCodec codec;
        int frames;
    };
    // With the endoscopic class, the first syntax gives H264 with 0 frames, so the object is not
    // ready, while the second syntax gives an image of one frame. With the CT class, the first
    // syntax still gives an image, so both the class and the syntax decide.
    const Case cases[] = {
        {endoscopic, "1.2.840.10008.1.2.4.102", VideoCodec::H264, 0},
        {endoscopic, "1.2.840.10008.1.2.1", VideoCodec::None, 1},
        {ctClass, "1.2.840.10008.1.2.4.102", VideoCodec::None, 1},
    };
    for (const Case &c : cases) {
        const auto object = DicomImageObject::create("1.2.3", c.sopClass, 0, ObjectState());
        ASSERT_TRUE(object->setTags(imageTags("1.2.3", c.syntax))) << c.syntax;
        EXPECT_EQ(object->videoCodec(), c.codec) << c.syntax;
        EXPECT_EQ(object->frameCount(), c.frames) << c.syntax;
        EXPECT_EQ(object->isReady(), c.frames > 0) << c.syntax;
    }
    const auto video = DicomImageObject::create("1.2.3", endoscopic, 0, ObjectState(ObjectState::Stored));
    ASSERT_TRUE(video->setTags(imageTags("1.2.3", "1.2.840.10008.1.2.4.100")));
    // The clone keeps the codec and the object state.
    const std::shared_ptr<Object> clone = video->clone();
    EXPECT_EQ(static_cast<DicomImageObject *>(clone.get())->videoCodec(), VideoCodec::Mpeg2);
    EXPECT_EQ(objectState(*clone), ObjectState(ObjectState::Stored));
}

TEST(DicomImageObject, StoredDisplayDataPresetsFrames)
{
    ImageDisplayMetaData data;
    data.imageMetaData = Tessal::ImageMetaData(QSize(8, 8), 5, 1.0f, -1024.0f);
    data.windows = {Tessal::Window(40, 400, 0)};
    data.valueRangeMinimum = -1000;
    data.valueRangeMaximum = 2000;

    const auto fresh = DicomImageObject::create("1.2.3", ctClass, 0, ObjectState());
    // Two frames come from the list; the default-constructed second entry gives a largest value of
    // 0.
    ASSERT_TRUE(fresh->setFramesDisplayData({data, ImageDisplayMetaData()}));
    EXPECT_EQ(fresh->frameCount(), 2);
    EXPECT_EQ(fresh->frameWindows(0).size(), 1);
    EXPECT_EQ(fresh->pixelValueRange(0).largest, 2000);
    EXPECT_EQ(fresh->pixelValueRange(1).largest, 0);
    // Once the frames are set, another call returns false.
    EXPECT_FALSE(fresh->setFramesDisplayData({data}));

    // Instance number text "7", 3 frames and a container at the file, with no tags read.
    const auto stored = DicomImageObject::createStored("1.2.3", ctClass, ObjectState(ObjectState::Stored), "7", 3, ctSmall);
    EXPECT_EQ(stored->frameCount(), 3);
    EXPECT_EQ(stored->instanceNumber(), 7);
    EXPECT_TRUE(stored->container());
    EXPECT_FALSE(stored->setFramesDisplayData({data}));
    // Frame 5 lies outside 0..2 and is ignored; only frame 1 gets data, and frame 0 stays invalid.
    stored->setFrameDisplayData(5, data);
    stored->setFrameDisplayData(1, data);
    EXPECT_FALSE(stored->frameMetaData(0).isValid());
    EXPECT_EQ(stored->frameMetaData(1).size(), QSize(8, 8));
    EXPECT_EQ(stored->displayMetaData(1).valueRangeMinimum, -1000);
    // The image UID pairs the object UID with the frame index.
    EXPECT_EQ(stored->displayMetaData(1).imageUid, DicomImageUid("1.2.3", 1));
    EXPECT_FALSE(stored->isValidFrame(3));

    // Pixels are never kept: loading frames reports failure and loads none.
    int loaded = 0;
    QObject::connect(stored.get(), &ImageObject::frameLoaded, [&] { ++loaded; });
    EXPECT_FALSE(stored->loadPayload(stored->container().get(), nullptr));
    EXPECT_EQ(loaded, 0);
}

TEST(DicomImageObject, ReadsAFrameAndItsRangeOnce)
{
    const auto object = ctObject();
    ASSERT_EQ(object->frameCount(), 1);
    EXPECT_EQ(object->photometric(0), PhotometricMonochrome2);
    const std::unique_ptr<ObjectContainer> container = object->container();
    int computed = 0;
    QObject::connect(object.get(), &ImageObject::pixelValueRangeComputed, [&] { ++computed; });

    // The first read computes the range and signals once; the second read of the same frame does
    // not signal again.
    const Tessal::PixData pixels = object->readFrame(container.get(), 0);
    ASSERT_TRUE(pixels.hasData());
    EXPECT_EQ(pixels.size(), QSize(128, 128));
    EXPECT_EQ(computed, 1);
    const PixelValueRange range = object->pixelValueRange(0);
    EXPECT_LE(range.smallest, range.largest);
    EXPECT_TRUE(object->readFrame(container.get(), 0).hasData());
    EXPECT_EQ(computed, 1);

    // An index past the last frame, or no container, gives empty pixel data.
    EXPECT_FALSE(object->readFrame(container.get(), 1).hasData());
    EXPECT_FALSE(object->readFrame(nullptr, 0).hasData());

    const ImageDisplayMetaData data = object->displayMetaData(0);
    EXPECT_EQ(data.valueRangeMaximum, range.largest);
    EXPECT_EQ(data.frameTime, -1.0f);
    // A 128 by 128 frame is rendered at the requested 150 by 150.
    const QImage thumbnail = DicomImageObject::renderThumbnail(QSize(150, 150), pixels, Tessal::Window(40, 400, 0),
                                                               Tessal::RenderTable());
    EXPECT_EQ(thumbnail.size(), QSize(150, 150));

    const QJsonObject json = object->imageJson(0, true);
    EXPECT_EQ(json.value("uid").toObject().value("frame").toInt(-1), 0);
    EXPECT_EQ(json.value("data").toObject().value("size").toObject().value("w").toInt(), 128);
}

} // namespace
