/*
 * Tests that the object factory picks an object's class and reported kind from its SOP class and
 * not from anything else. The factory is reached in two ways: from a record that has a UID, a
 * class and a frame count, or from a file path. The kind that objectType reports for each created
 * object must equal objectTypeForSopClass for the same class, so the two mappings cannot drift
 * apart. The state handed to the factory comes back unchanged, and options can turn a report into
 * an editable one or preset an image's frame count.
 */
#include "StorageModel/DicomObjectFactory.h"

#include "Dicom/ObjectContainer.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObject.h"
#include "StorageModel/DicomPdfObject.h"
#include "StorageModel/DicomStructuredReportObject.h"
#include "StorageModel/DicomWaveformObject.h"

#include "Threading/MethodController.h"

#include <gtest/gtest.h>

using namespace Nimbra::Storage;

namespace {

TEST(DicomObjectFactory, ClassAndKindFollowTheSopClass)
{
    // One class for each object kind, with a class not in any special group, which must fall back
    // to the plain DICOM kind.
    const std::pair<const char *, ObjectType> cases[] = {
        {"1.2.840.10008.5.1.4.1.1.2", ObjectType::Image},
        {"1.2.840.10008.5.1.4.1.1.104.1", ObjectType::Pdf},
        {"1.2.840.10008.5.1.4.1.1.88.11", ObjectType::SrDocument},
        {"1.2.840.10008.5.1.4.1.1.9.1.1", ObjectType::Waveform},
        {"1.2.840.10008.5.1.4.1.1.66", ObjectType::Dicom},
    };
    for (const auto &[sopClass, type] : cases) {
        // The record's frame count of -1 carries no frame information; the object's kind may only
        // depend on the class.
        const auto object = createDicomObject({"1.2.3", sopClass, -1}, ObjectState(ObjectState::Remote));
        ASSERT_TRUE(object) << sopClass;
        EXPECT_EQ(objectType(*object), type) << sopClass;
        // Checks the factory against the free mapping function, so the type built and the type
        // reported by class stay in step.
        EXPECT_EQ(objectType(*object), objectTypeForSopClass(sopClass)) << sopClass;
        EXPECT_EQ(objectState(*object), ObjectState(ObjectState::Remote)) << sopClass;
    }
    // A plain object is "DICOM" whatever its class says.
    EXPECT_EQ(objectType(DicomObject("1.2.3", "1.2.840.10008.5.1.4.1.1.2", ObjectState())), ObjectType::Dicom);

    // With editableReport set, the structured report class from the case table becomes
    // EditableReport instead of SrDocument.
    ObjectCreateOptions editable;
    editable.editableReport = true;
    EXPECT_EQ(objectType(*createDicomObject({"1.2.3", "1.2.840.10008.5.1.4.1.1.88.11", -1}, ObjectState(), editable)),
              ObjectType::EditableReport);
}

TEST(DicomObjectFactory, ImagesTakeTheLargerFrameCount)
{
    const ObjectRecord record{"1.2.3", "1.2.840.10008.5.1.4.1.1.2", -1};
    // The cast fails unless the factory built an image object, so the assertion below also checks
    // the class and not just non-null.
    auto none = std::dynamic_pointer_cast<DicomImageObject>(createDicomObject(record, ObjectState()));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->frameCount(), 0);

    // A preset frame count in the options is what the image reports, since the record itself gives
    // -1.
    ObjectCreateOptions three;
    three.frameCount = 3;
    auto preset = std::dynamic_pointer_cast<DicomImageObject>(createDicomObject(record, ObjectState(), three));
    EXPECT_EQ(preset->frameCount(), 3);
}

TEST(DicomObjectFactory, FilesGiveObjectsOfTheirClassOverTheirContainer)
{
    // The path does not exist, yet a PDF object is still made, because the class decides the
    // object type before any file is read.
    const auto object = createDicomObjectFromFile("/nonexistent/file.dcm", "1.2.3", "1.2.840.10008.5.1.4.1.1.104.1",
                                                  ObjectState(ObjectState::Imported));
    ASSERT_TRUE(dynamic_cast<DicomPdfObject *>(object.get()));

    // For a readable file the factory also attaches a container, so tags can be loaded from it
    // later.
    const auto file = createDicomObjectFromFile(
        "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm",
        "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322", "1.2.840.10008.5.1.4.1.1.2", ObjectState());
    ASSERT_TRUE(file->container());
    Tessal::MethodController controller;
    // The controller is passed to the load; "default" is the tag set asked for.
    EXPECT_TRUE(file->loadTags(&controller, "default"));
    // The record carried no frame count, so the single frame here comes from the loaded tags.
    EXPECT_EQ(static_cast<DicomImageObject *>(file.get())->frameCount(), 1);
}

} // namespace
