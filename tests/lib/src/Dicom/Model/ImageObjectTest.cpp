/*
 * Exercises ImageObject's frame list, per-frame metadata, pixel value ranges, overlay planes and
 * frame loading through TestImageObject, a subclass whose loadFrame only records attempts unless
 * it is asked to decode real pixels. Synthetic objects get their tags from imageTags, which adds
 * pixel-module and overlay entries to the ModelFixtures object tags and passes them to setTags.
 * The sample tests instead open pydicom's test files through DcmtkObjectFile and call load, so
 * expected values come from the files. The last test runs a reader thread against repeated
 * re-reads and copies, to check that the frame list is never seen half-built.
 */
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/Model/DicomImageObject.h"
#include "ModelFixtures.h"
#include "Threading/MethodController.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QSet>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace Tessal;
using namespace Tessal::Dicom;
using namespace ModelFixtures;

namespace {

// Folder of pydicom's bundled test files; when a file is not there, loadSample returns nullptr and
// the sample tests fail their first assertion.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");
// SOP class UID given to every synthetic object and expected back from imageReference.
const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");

// Loads frames through the container's image reader and keeps their bytes;
// frames listed in failing fail without reading.
class TestImageObject : public ImageObject
{
public:
    using ImageObject::ImageObject;
    using ImageObject::rangeState;
    using ImageObject::setKnownRange;

    // Pixel and overlay bitmap access are not under test here, so both answer empty values.
    PixData pixData(int) const override { return PixData(); }
    QBitmap overlayBitmap(int, int) const override { return QBitmap(); }
    // Records the frame in attempts before anything else, so frames that fail and frames loaded
    // without reading both show up there.
    bool loadFrame(ObjectContainer *container, int frame) override
    {
        attempts.append(frame);
        if (failing.contains(frame))
            return false;
        // With readPixels off, the frame counts as loaded without touching the container, so
        // synthetic objects can load frames that the attached file does not have.
        if (!readPixels)
            return true;
        // The container is opened and closed around each single frame, so a null container or one
        // that will not open fails only that frame.
        if (!container || !container->open(0))
            return false;
        const std::shared_ptr<DicomImageReader> reader = container->imageReader();
        // The pixel format comes from this object's own tags, not the file's, so the tags must
        // describe the file for the byte count to fit.
        const ImagePixelFormat format = reader ? reader->readPixelFormat(tags()) : ImagePixelFormat();
        const int64_t size = format.frameByteSize();
        // Pads the buffer to an even length (for example, 3 bytes become 4); the padding is
        // trimmed off again before the bytes are kept.
        QByteArray bytes(int(size + (size & 1)), '\0');
        // A missing reader or a byte size of zero or less fails the frame through
        // short-circuiting, without calling readFrame.
        const bool ok = reader && size > 0 && reader->readFrame(frame, format, bytes.data());
        // Closed before the result is checked, so the container is released on success and failure
        // alike.
        container->close();
        if (ok)
            pixels.insert(frame, bytes.left(int(size)));
        return ok;
    }
    // Builds an empty object of the same test type with the same uid and SOP class; the clone test
    // expects the result to cast to ImageObject.
    std::unique_ptr<Object> createInstance() const override
    {
        return std::make_unique<TestImageObject>(uid(), sopClassUid());
    }

    // Off by default, so load and loadFrames exercise only the frame bookkeeping.
    bool readPixels = false;
    // Frames whose loadFrame returns false before any reading is tried.
    QSet<int> failing;
    // Every frame passed to loadFrame, in call order, failures included.
    QVector<int> attempts;
    // Unpadded frame bytes keyed by frame index, filled only while readPixels is on.
    QHash<int, QByteArray> pixels;
};

// Numeric entry, US by default; unlike text, it passes -1 rather than a string length as
// TagEntry's last argument.
TagEntry number(quint16 group, quint16 element, const QVariant &value, Vr vr = US)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

// Pixel module of a synthetic image; columns are fixed at 6 in imageTags, so the frame size is 6
// by rows.
struct ImageSpec
{
    int frames = 0; // 0: no Number of Frames
    int rows = 4;
    int pixelRepresentation = 0;
    bool range = false;
    QVector<TagEntry> extra;
};

ObjectTags imageTags(const ImageSpec &image)
{
    ObjectTags tags = objectTags(ObjectSpec());
    if (image.frames > 0)
        tags.dataset.append(text(0x0028, 0x0008, QString::number(image.frames), IS));
    // DICOM pixel module entries: one sample per pixel, rows, 6 columns, 16 bits allocated, 12
    // stored, high bit 11, then the pixel representation and rescale intercept -1024 with slope 2.
    tags.dataset.append(number(0x0028, 0x0002, 1));
    tags.dataset.append(number(0x0028, 0x0010, image.rows));
    tags.dataset.append(number(0x0028, 0x0011, 6));
    tags.dataset.append(number(0x0028, 0x0100, 16));
    tags.dataset.append(number(0x0028, 0x0101, 12));
    tags.dataset.append(number(0x0028, 0x0102, 11));
    tags.dataset.append(number(0x0028, 0x0103, image.pixelRepresentation));
    tags.dataset.append(text(0x0028, 0x1052, "-1024", DS));
    tags.dataset.append(text(0x0028, 0x1053, "2", DS));
    // Smallest and largest image pixel value, 10 and 300, which every frame takes as its range.
    if (image.range) {
        tags.dataset.append(number(0x0028, 0x0106, 10));
        tags.dataset.append(number(0x0028, 0x0107, 300));
    }
    for (const TagEntry &entry : image.extra)
        tags.dataset.append(entry);
    return tags;
}

// A failing setTags only marks the running test as failed; the object is returned either way.
std::shared_ptr<TestImageObject> makeImage(const ImageSpec &image)
{
    auto object = std::make_shared<TestImageObject>(ObjectSpec().instance, ctClass);
    EXPECT_TRUE(object->setTags(imageTags(image)));
    return object;
}

// One overlay group: the given rows, 9 columns, the frame count as IS text, the one-based image
// frame origin, and an overlay origin of row 3 and column 5, which overlayRect reports zero-based
// as 2 and 4.
QVector<TagEntry> overlay(quint16 group, int rows, int frames, int origin)
{
    return {number(group, 0x0010, rows), number(group, 0x0011, 9), number(group, 0x0015, QString::number(frames), IS),
            number(group, 0x0051, origin), number(group, 0x0050, QVariantList{3, 5}, SS)};
}

// Returns nullptr when the file will not open; otherwise returns an object with the file's SOP
// instance and class UIDs and a container for the same file, but no tags yet, so callers still
// call load.
std::shared_ptr<TestImageObject> loadSample(const QString &name)
{
    // The identity comes from the file itself.
    auto probe = std::make_unique<DcmtkObjectFile>(sampleFolder + name);
    if (!probe->open(0))
        return nullptr;
    // These probe tags are used only to find the two UIDs and are then dropped.
    const ObjectTags tags = Object::loadFromTagReader(probe.get(), "default", nullptr);
    probe->close();
    QString uid;
    QString sopClass;
    for (const TagEntry &entry : tags.dataset) {
        if (entry.key == TagKey(0x0008, 0x0018))
            uid = entry.value.toString();
        if (entry.key == TagKey(0x0008, 0x0016))
            sopClass = entry.value.toString();
    }
    auto object = std::make_shared<TestImageObject>(uid, sopClass);
    // A second DcmtkObjectFile is handed to the object, because the probe is already closed and
    // goes out of scope here.
    object->setContainer(std::make_unique<DcmtkObjectFile>(sampleFolder + name));
    return object;
}

// First 16 hex digits (8 bytes) of the SHA-256 of the bytes, enough to tell frames apart against
// known values.
QString shortHash(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

// Before any tags, accessors answer defaults: an invalid size, slope 1, an empty range written as
// smallest 1 above largest 0, and frame index -1. Both loadFrames overloads fail.
TEST(ImageObjectTest, AnswersEmptyResultsBeforeTheFrameListIsRead)
{
    TestImageObject object("1.2.3.4", ctClass);
    EXPECT_EQ(object.frameCount(), 0);
    EXPECT_FALSE(object.frameMetaData(0).size().isValid());
    EXPECT_EQ(object.frameMetaData(0).rescaleSlope(), 1.0f);
    EXPECT_EQ(object.pixelValueRange(0).smallest, 1);
    EXPECT_EQ(object.pixelValueRange(0).largest, 0);
    EXPECT_EQ(object.rescaledPixelValueRange(0).smallest, 1.0f);
    EXPECT_EQ(object.frame(0).frame(), -1);
    EXPECT_TRUE(object.imageReference(0).sopInstanceUid.isEmpty());
    EXPECT_TRUE(object.frameWindows(0).isEmpty());
    EXPECT_FALSE(object.isReady());
    EXPECT_FALSE(object.loadFrames(0, 3, nullptr));
    const int frames[] = {0};
    EXPECT_FALSE(object.loadFrames(frames, 1, nullptr));
}

// Without Number of Frames the image still has one frame, but its reference carries frame -1;
// index 1 is past the end and gets an empty reference.
TEST(ImageObjectTest, SingleFrameWithoutNumberOfFramesReferencesNoFrame)
{
    const auto single = makeImage(ImageSpec());
    EXPECT_EQ(single->frameCount(), 1);
    EXPECT_EQ(single->imageReference(0).frame, -1);
    EXPECT_EQ(single->imageReference(0).sopInstanceUid, ObjectSpec().instance);
    EXPECT_TRUE(single->imageReference(1).sopInstanceUid.isEmpty());
    EXPECT_TRUE(single->isReady());

    ImageSpec three;
    three.frames = 3;
    const auto multi = makeImage(three);
    EXPECT_EQ(multi->frameCount(), 3);
    EXPECT_EQ(multi->imageReference(2).frame, 2);
    EXPECT_EQ(multi->imageReference(2).sopClassUid, ctClass);
    EXPECT_EQ(multi->frame(2).frame(), 2);
    EXPECT_EQ(multi->frame(3).frame(), -1);
    // Size is columns by rows, 6 by 4, and frame 3 is one past the last of three frames.
    EXPECT_EQ(multi->frameMetaData(2).size(), QSize(6, 4));
    EXPECT_EQ(multi->frameMetaData(2).rescaleSlope(), 2.0f);
    EXPECT_FALSE(multi->frameMetaData(3).size().isValid());
}

// Each bad spec breaks the pixel format, with either zero rows or a pixel representation of -1.
TEST(ImageObjectTest, UnusablePixelFormatFailsAndKeepsThePreviousFrameList)
{
    for (const ImageSpec &bad : {ImageSpec{0, 0, 0, false, {}}, ImageSpec{0, 4, -1, false, {}}}) {
        ImageSpec good;
        good.frames = 5;
        const auto object = makeImage(good);
        // Swaps the bad tags into an object that already lists 5 frames, so the test can check
        // that the failed update leaves the old list.
        object->resetTagsLocked();
        ObjectTags tags = imageTags(bad);
        object->setTagsLocked(TagsHierarchy::create(tags, TagsHierarchy(), object.get()));
        EXPECT_FALSE(object->updateFromTags());
        EXPECT_EQ(object->frameCount(), 5);

        // A fresh object given the same bad tags fails in setTags and lists no frames.
        auto fresh = std::make_shared<TestImageObject>(ObjectSpec().instance, ctClass);
        EXPECT_FALSE(fresh->setTags(tags));
        EXPECT_EQ(fresh->frameCount(), 0);
    }
}

TEST(ImageObjectTest, PixelValueRangeAppliesToEveryFrameAndIsAnnouncedAfterTags)
{
    ImageSpec spec;
    spec.frames = 3;
    spec.range = true;
    auto object = std::make_shared<TestImageObject>(ObjectSpec().instance, ctClass);
    QStringList order;
    // Signals are recorded in emission order, to check that tagsLoaded comes before the per-frame
    // range signals.
    QObject::connect(object.get(), &Object::tagsLoaded, [&] { order.append("tags"); });
    QObject::connect(object.get(), &ImageObject::pixelValueRangeComputed,
                     [&](int frame) { order.append(QString::number(frame)); });
    ASSERT_TRUE(object->setTags(imageTags(spec)));
    // One pixelValueRangeComputed per frame, 0 to 2, all after tagsLoaded.
    EXPECT_EQ(order, (QStringList{"tags", "0", "1", "2"}));
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(object->pixelValueRange(frame).smallest, 10);
        EXPECT_EQ(object->pixelValueRange(frame).largest, 300);
        // Slope 2 and intercept -1024 turn 10 into 10 × 2 − 1024 = −1004 and 300 into −424.
        EXPECT_FLOAT_EQ(object->rescaledPixelValueRange(frame).smallest, 10 * 2 - 1024);
        EXPECT_FLOAT_EQ(object->rescaledPixelValueRange(frame).largest, 300 * 2 - 1024);
    }
    // Frame 3 is past the end and answers the empty range.
    EXPECT_EQ(object->pixelValueRange(3).smallest, 1);

    order.clear();
    // Without the range tags no signal fires, and every frame keeps an empty range.
    const auto noRange = std::make_shared<TestImageObject>(ObjectSpec().instance, ctClass);
    QObject::connect(noRange.get(), &ImageObject::pixelValueRangeComputed, [&](int) { order.append("range"); });
    spec.range = false;
    ASSERT_TRUE(noRange->setTags(imageTags(spec)));
    EXPECT_TRUE(order.isEmpty());
    EXPECT_GT(noRange->pixelValueRange(0).smallest, noRange->pixelValueRange(0).largest);
}

// Tags only claim a range; one computed from the pixels stays when the
// tags are read again, while frames that have none take the tags' again.
TEST(ImageObjectTest, AComputedRangeOutlivesTheTagsReadAgain)
{
    ImageSpec spec;
    spec.frames = 2;
    spec.range = true;
    const auto object = makeImage(spec);
    // Sets a known range of 127 to 2145 on frame 0, which differs from the tags' 10 to 300.
    object->setKnownRange(0, PixelValueRange{127, 2145});
    {
        // updateFromTags is called with the object's mutex held.
        std::lock_guard<std::mutex> locker(*object->mutex());
        ASSERT_TRUE(object->updateFromTags());
    }
    // Frame 0 keeps state 2 and the range from setKnownRange through the re-read; frame 1, in
    // state 1, has the tags' range again.
    EXPECT_EQ(object->rangeState(0), 2);
    EXPECT_EQ(object->pixelValueRange(0).smallest, 127);
    EXPECT_EQ(object->pixelValueRange(0).largest, 2145);
    EXPECT_EQ(object->rangeState(1), 1);
    EXPECT_EQ(object->pixelValueRange(1).largest, 300);
}

TEST(ImageObjectTest, RecordsOnlyValidOverlayPlanesOverTheirFrameSpan)
{
    // Planes are listed by their group's offset from 0x6000 (0x6004 as 4, 0x601E as 0x1E), and
    // only even groups count.
    ImageSpec spec;
    spec.frames = 6;
    spec.extra += overlay(0x6000, 0, 1, 1);  // no rows
    spec.extra += overlay(0x6002, 7, 1, 0);  // frame origin 0
    // Frame origin 3 is one-based, so two frames cover zero-based frames 2 and 3.
    spec.extra += overlay(0x6004, 7, 2, 3);  // frames 2 and 3
    spec.extra += overlay(0x6011, 7, 1, 1);  // odd group: private, not an overlay
    spec.extra += overlay(0x601E, 8, 6, 1);  // the last overlay group
    const auto object = makeImage(spec);

    // Only 0x601E spans all six frames from origin 1; the planes with zero rows, origin 0 or an
    // odd group never appear.
    EXPECT_EQ(object->overlaysOfFrame(0), (QVector<int>{0x1E}));
    EXPECT_EQ(object->overlaysOfFrame(2), (QVector<int>{4, 0x1E}));
    EXPECT_EQ(object->overlaysOfFrame(3), (QVector<int>{4, 0x1E}));
    EXPECT_EQ(object->overlaysOfFrame(4), (QVector<int>{0x1E}));
    // Frame 6 is past the last of six frames.
    EXPECT_TRUE(object->overlaysOfFrame(6).isEmpty());

    // Arguments are frame, then plane: plane 4 on frame 3.
    const OverlayRect rect = object->overlayRect(3, 4);
    ASSERT_TRUE(rect.isValid());
    EXPECT_EQ(rect.originRow, 2);
    EXPECT_EQ(rect.originColumn, 4);
    // Size is columns by rows, 9 by 7.
    EXPECT_EQ(rect.size, QSize(9, 7));
    // Each 9-bit row takes 2 bytes, so 7 rows need 14 bytes.
    EXPECT_EQ(rect.bitmapByteCount(), 2 * 7);
    // Frame 1 lies outside plane 4's frames 2 and 3, and planes 0 and 0x11 were never recorded.
    EXPECT_FALSE(object->overlayRect(1, 4).isValid());
    EXPECT_FALSE(object->overlayRect(0, 0).isValid());
    EXPECT_FALSE(object->overlayRect(0, 0x11).isValid());

    // Reading the same tags again lists every plane once.
    {
        std::lock_guard<std::mutex> locker(*object->mutex());
        // A second read must list each plane once, not append the same planes again.
        ASSERT_TRUE(object->updateFromTags());
    }
    EXPECT_EQ(object->overlaysOfFrame(2), (QVector<int>{4, 0x1E}));
}

TEST(ImageObjectTest, CopyKeepsRangesTheTargetAlreadyKnows)
{
    ImageSpec spec;
    spec.frames = 2;
    spec.range = true;
    spec.extra += overlay(0x6000, 7, 2, 1);
    const auto source = makeImage(spec);

    ImageSpec other;
    other.frames = 2;
    // The target has its own range tags, 50 to 60, and no overlay.
    other.extra = {number(0x0028, 0x0106, 50), number(0x0028, 0x0107, 60)};
    const auto target = makeImage(other);
    // The target keeps its 50 to 60 range for frame 1 but gains the source's plane at 0x6000.
    source->copyTo(target);
    EXPECT_EQ(target->pixelValueRange(1).smallest, 50);
    EXPECT_EQ(target->pixelValueRange(1).largest, 60);
    EXPECT_EQ(target->overlaysOfFrame(1), (QVector<int>{0}));

    // The clone carries the source's frame list, range, frame size and overlays.
    const std::shared_ptr<Object> copy = source->clone();
    const auto *image = qobject_cast<ImageObject *>(copy.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->frameCount(), 2);
    EXPECT_EQ(image->pixelValueRange(0).largest, 300);
    EXPECT_EQ(image->frameMetaData(1).size(), QSize(6, 4));
    // Plane 0 covers frames 0 and 1 from origin 1.
    EXPECT_TRUE(image->overlayRect(0, 0).isValid());
}

TEST(ImageObjectTest, FrameLoadingClampsTheRangeAndGoesOnAfterFailures)
{
    ImageSpec spec;
    spec.frames = 10;
    const auto object = makeImage(spec);
    // A real file is attached, but readPixels stays off, so loadFrame never reads it.
    object->setContainer(std::make_unique<DcmtkObjectFile>(sampleFolder + "CT_small.dcm"));
    QVector<int> loaded;
    QObject::connect(object.get(), &ImageObject::frameLoaded, [&](int frame) { loaded.append(frame); });

    // Arguments are the first and last frame, both included; first 5 above last 2 fails before any
    // frame is tried.
    EXPECT_FALSE(object->loadFrames(5, 2, nullptr));
    EXPECT_TRUE(object->attempts.isEmpty());

    // The range -3 to 20 is clamped to the 10 frames 0 to 9, each announced by frameLoaded.
    EXPECT_TRUE(object->loadFrames(-3, 20, nullptr));
    EXPECT_EQ(loaded, (QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    loaded.clear();
    object->failing = {1};
    // Frame 1 fails and is not announced, frame 2 still loads, and the call reports false.
    EXPECT_FALSE(object->loadFrames(0, 2, nullptr));
    EXPECT_EQ(loaded, (QVector<int>{0, 2}));

    loaded.clear();
    object->attempts.clear();
    // The list form skips 12 and -1, which lie outside 0 to 9, without trying them, and tries the
    // rest in the given order.
    const int frames[] = {12, 1, 4, -1, 7};
    EXPECT_TRUE(object->loadFrames(frames, 5, nullptr));
    EXPECT_EQ(object->attempts, (QVector<int>{1, 4, 7}));
    // Frame 1 is tried and fails, so only 4 and 7 are announced.
    EXPECT_EQ(loaded, (QVector<int>{4, 7}));

    MethodController controller;
    // A controller stopped before the call makes both forms return false without trying any frame.
    controller.stopMethod();
    object->attempts.clear();
    EXPECT_FALSE(object->loadFrames(0, 9, &controller));
    EXPECT_FALSE(object->loadFrames(frames, 5, &controller));
    EXPECT_TRUE(object->attempts.isEmpty());
}

TEST(ImageObjectTest, PayloadOfAnImageWithoutFramesOnlyReportsTheStop)
{
    TestImageObject object("1.2.3.4", ctClass);
    // With no frames and no controller there is nothing to load, so the call succeeds; a stopped
    // controller makes it return false.
    EXPECT_TRUE(object.loadPayload(nullptr, nullptr));
    MethodController controller;
    controller.stopMethod();
    EXPECT_FALSE(object.loadPayload(nullptr, &controller));
}

// Expected frame list of one sample file; windows is the number of window entries on frame 0.
struct SampleCase
{
    const char *file;
    int frames;
    QSize size;
    float slope;
    float intercept;
    int smallest; // 1 above largest: no range in the file
    int largest;
    int windows;
};

class ImageObjectSamples : public ::testing::TestWithParam<SampleCase>
{
};

// Expected values as pydicom reads the files.
TEST_P(ImageObjectSamples, ReadsTheFrameListPydicomSees)
{
    const SampleCase &sample = GetParam();
    const auto object = loadSample(sample.file);
    ASSERT_NE(object, nullptr);
    // load reads the tags and loads the frames, and the attempts count below expects one loadFrame
    // per frame.
    ASSERT_TRUE(object->load(nullptr, "default"));
    EXPECT_EQ(object->frameCount(), sample.frames);
    for (int frame = 0; frame < sample.frames; ++frame) {
        EXPECT_EQ(object->frameMetaData(frame).size(), sample.size);
        EXPECT_FLOAT_EQ(object->frameMetaData(frame).rescaleSlope(), sample.slope);
        EXPECT_FLOAT_EQ(object->frameMetaData(frame).rescaleIntercept(), sample.intercept);
        EXPECT_EQ(object->pixelValueRange(frame).smallest, sample.smallest);
        EXPECT_EQ(object->pixelValueRange(frame).largest, sample.largest);
    }
    EXPECT_EQ(object->frameWindows(0).size(), sample.windows);
    EXPECT_EQ(object->attempts.size(), sample.frames);
}

// CT_small has no range tags; MR_small claims 0 to 4000 with one window; rtdose has 15 frames of
// 10 by 10 and no range.
INSTANTIATE_TEST_SUITE_P(PydicomFiles, ImageObjectSamples,
                         ::testing::Values(SampleCase{"CT_small.dcm", 1, QSize(128, 128), 1.0f, -1024.0f, 1, 0, 0},
                                           SampleCase{"MR_small.dcm", 1, QSize(64, 64), 1.0f, 0.0f, 0, 4000, 1},
                                           SampleCase{"rtdose.dcm", 15, QSize(10, 10), 1.0f, 0.0f, 1, 0, 0}));

TEST(ImageObjectTest, LoadsEveryFrameOfAMultiFrameFileAsPydicomDecodesIt)
{
    const auto object = loadSample("rtdose.dcm");
    ASSERT_NE(object, nullptr);
    // Turns on real decoding, so each frame is read through the container's image reader.
    object->readPixels = true;
    ASSERT_TRUE(object->load(nullptr, "default"));
    ASSERT_EQ(object->frameCount(), 15);
    // One stored byte array per frame means readFrame succeeded for all 15.
    EXPECT_EQ(object->pixels.size(), 15);
    // SHA-256 prefixes of pydicom's pixel_array frames 0, 7 and 14.
    EXPECT_EQ(shortHash(object->pixels.value(0)), "67f96b3373d7acf1");
    EXPECT_EQ(shortHash(object->pixels.value(7)), "5a22d4e4bcb586ac");
    EXPECT_EQ(shortHash(object->pixels.value(14)), "7e395880501a9195");
    EXPECT_EQ(object->imageReference(14).frame, 14);
    // Frames of a multi-frame file keep the file's instance uid and carry the zero-based frame
    // index.
    EXPECT_EQ(object->imageReference(14).sopInstanceUid, "1.9.999.999.99.9.9999.9999.20030818153516");
    EXPECT_FALSE(object->isEnhanced());
}

// A series merge may re-read the frame list of an object that other threads
// are reading; readers must see a whole list, never a half-written one.
TEST(ImageObjectTest, FrameListReadersRunBesideRereadsAndCopies)
{
    // The tags give 4 frames of 6 by 4, largest value 300, and a plane from origin 1 over four
    // frames, so frame 3 always has one.
    ImageSpec spec;
    spec.frames = 4;
    spec.range = true;
    spec.extra += overlay(0x6000, 7, 4, 1);
    const auto object = makeImage(spec);
    const auto source = makeImage(spec);
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int count = object->frameCount();
            // Short-circuiting counts a wrong frame count before the other checks run; a count of
            // 0 asks for frame -1, whose invalid size also counts.
            if (count != 4 || object->frameMetaData(count - 1).size() != QSize(6, 4)
                || object->pixelValueRange(3).largest != 300 || object->overlaysOfFrame(3).isEmpty())
                inconsistent.fetch_add(1);
        }
    });
    // Each round re-reads the tags under the mutex and then copies an identical source onto the
    // object, so every whole read should see the same values.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> locker(*object->mutex());
            EXPECT_TRUE(object->updateFromTags());
        }
        source->copyTo(object);
    }
    // done is set only after all writes, and the reader is joined before the count is checked.
    done.store(true);
    reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
}
