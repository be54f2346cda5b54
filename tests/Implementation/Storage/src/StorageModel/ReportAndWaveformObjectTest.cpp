/*
 * Tests two storage object classes. Structured report objects decide whether they are editable
 * from the code in their title, and waveform objects read their channel groups lazily from a file
 * container. A counting subclass of the DCMTK file container records opens and closes, which shows
 * that groups load in one pass over a file, are cached for each object, and are not shared with
 * clones. Report objects keep the editable flag through copyTo and createInstance, while waveform
 * objects without a container report no groups and no data.
 */
#include "StorageModel/DicomStructuredReportObject.h"
#include "StorageModel/DicomWaveformObject.h"

#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Tables/DicomConstants.h"
#include "Threading/MethodController.h"

#include "StorageModel/TagFixtures.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace Nimbra::Storage;
using namespace Tessal::Dicom;

namespace {

const QString testFiles = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");
const QString basicTextSr = QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11");
const QString ecg = QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.1");
const QString ecgUid = QStringLiteral("1.3.6.1.4.1.20029.40.20130125105919.5407.1.1");

// A report whose title is the given code.
ObjectTags reportTags(const QString &scheme, const QString &value)
{
    // The dataset holds a SOP instance UID and a one-item title sequence that carries the code
    // value and its coding scheme.
    ObjectTags tags;
    const QVariant title =
        TagSequence::fromTags({entry(0x0008, 0x0100, value, SH), entry(0x0008, 0x0102, scheme, SH)}).toVariant();
    tags.dataset = {entry(0x0008, 0x0018, QStringLiteral("1.2.3"), UI), entry(0x0040, 0xA043, title, SQ)};
    return tags;
}

TEST(StructuredReportObject, EditorTitlesMakeEditableReports)
{
    // Starts with the flag off, so only the editor's title code can turn it on.
    const auto editable = DicomStructuredReportObject::create("1.2.3", basicTextSr, ObjectState(), false);
    ASSERT_TRUE(editable->setTags(reportTags(editableReportCodingScheme(), editableReportCodeValue())));
    EXPECT_TRUE(editable->isEditableReport());

    // Other titles leave the flag as it was given, also a set one.
    for (const bool given : {false, true}) {
        const auto other = DicomStructuredReportObject::create("1.2.3", basicTextSr, ObjectState(), given);
        ASSERT_TRUE(other->setTags(reportTags("DCM", "11528-7")));
        EXPECT_EQ(other->isEditableReport(), given);
    }

    // copyTo and createInstance must both carry the flag that the title set.
    const auto copy = DicomStructuredReportObject::create("1.2.3", basicTextSr, ObjectState(), false);
    editable->copyTo(copy);
    EXPECT_TRUE(copy->isEditableReport());
    const std::unique_ptr<Object> instance = editable->createInstance();
    EXPECT_TRUE(static_cast<DicomStructuredReportObject *>(instance.get())->isEditableReport());
}

TEST(StructuredReportObject, ReportFilesLoadTheirTags)
{
    // The imported state must survive the tag load and show up on a clone.
    const auto report = DicomStructuredReportObject::create("1.2.3", basicTextSr, ObjectState(ObjectState::Imported), false);
    report->setContainer(std::make_unique<DcmtkObjectFile>(testFiles + "test-SR.dcm"));
    Tessal::MethodController controller;
    ASSERT_TRUE(report->loadTags(&controller, "default"));
    EXPECT_FALSE(report->isEditableReport());
    EXPECT_EQ(objectState(*report->clone()), ObjectState(ObjectState::Imported));
}

// A file container that counts how often it is opened and closed, across
// its clones.
class CountingFile : public DcmtkObjectFile
{
public:
    struct Counts
    {
        std::atomic<int> opens{0};
        std::atomic<int> closes{0};
    };

    // The counter block comes in as a shared pointer, so the original and every clone add to the
    // same totals.
    CountingFile(const QString &path, std::shared_ptr<Counts> counts)
        : DcmtkObjectFile(path)
        , counts(std::move(counts))
    {
    }

    // Clones reuse the file name and the same counters, so opens made through a copy are counted
    // too.
    std::unique_ptr<ObjectContainer> clone() const override { return std::make_unique<CountingFile>(fileName(), counts); }

    std::shared_ptr<Counts> counts;

protected:
    // Counts each open before handing off to the real file, whether or not the open succeeds.
    bool openImplementation(int flags) override
    {
        ++counts->opens;
        return DcmtkObjectFile::openImplementation(flags);
    }
    void closeImplementation() override
    {
        ++counts->closes;
        DcmtkObjectFile::closeImplementation();
    }
};

class WaveformObject : public ::testing::Test
{
protected:
    // Reading the group layout must work before the test starts, and the file here has exactly two
    // groups.
    void SetUp() override
    {
        object = DicomWaveformObject::create(ecgUid, ecg, ObjectState(ObjectState::Stored));
        object->setContainer(std::make_unique<CountingFile>(testFiles + "waveform_ecg.dcm", counts));
        ASSERT_FALSE(object->hasGroups());
        ASSERT_TRUE(object->ensureGroups());
        ASSERT_EQ(object->groupCount(), 2);
        // The counters go back to zero so the tests count only the opens that happen after the
        // layout was read.
        counts->opens = 0;
        counts->closes = 0;
    }

    std::shared_ptr<CountingFile::Counts> counts = std::make_shared<CountingFile::Counts>();
    std::shared_ptr<DicomWaveformObject> object;
};

TEST_F(WaveformObject, GroupsAreReadOnceAndTheFileClosedAfterTheLast)
{
    EXPECT_TRUE(object->ensureGroups());
    EXPECT_TRUE(object->isValidGroup(1));
    EXPECT_FALSE(object->isValidGroup(2));

    CountingFile file(testFiles + "waveform_ecg.dcm", counts);
    // Group indices outside 0 to 1, such as 2 or -1, fail.
    EXPECT_FALSE(object->loadGroup(&file, 2));
    EXPECT_FALSE(object->loadGroup(&file, -1));
    // Loading both valid groups leaves one open and one close in total, so the file stays open
    // between groups and closes after the last.
    ASSERT_TRUE(object->loadGroup(&file, 0));
    ASSERT_TRUE(object->loadGroup(&file, 1));
    EXPECT_EQ(counts->opens.load(), 1);
    EXPECT_EQ(counts->closes.load(), 1);
    // A group that is already loaded comes back true without opening the file again.
    EXPECT_TRUE(object->loadGroup(&file, 1));
    EXPECT_EQ(counts->opens.load(), 1);

    // Raw bytes of a loaded group come from the cache, with the size given by the group info and
    // no further open.
    const QByteArray bytes = object->rawGroupBytes(0);
    EXPECT_EQ(bytes.size(), object->groupInfo(0).byteSize());
    EXPECT_EQ(counts->opens.load(), 1);
    const WaveformSamples samples = object->groupSamples(1);
    EXPECT_TRUE(samples.hasData());
    EXPECT_EQ(samples.channels.size(), object->groupInfo(1).channels.size());
}

TEST_F(WaveformObject, TheFileIsReadOncePerGroupThroughCopies)
{
    // Here the object's own container is used; the first read opens it and the second comes from
    // the cache.
    const QByteArray first = object->rawGroupBytes(0);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(object->rawGroupBytes(0), first);
    EXPECT_EQ(counts->opens.load(), 1);
    // An index past the group count gives empty bytes instead of failing.
    EXPECT_TRUE(object->rawGroupBytes(5).isEmpty());

    // Clones share neither the cache nor lose the state.
    const std::shared_ptr<Object> clone = object->clone();
    EXPECT_EQ(objectState(*clone), ObjectState(ObjectState::Stored));
    // The clone's read opens the file again, which shows it starts with an empty cache of its own.
    ASSERT_FALSE(static_cast<DicomWaveformObject *>(clone.get())->rawGroupBytes(0).isEmpty());
    EXPECT_EQ(counts->opens.load(), 2);
}

// With no container set, the object has no groups to find and reads come back empty.
TEST(WaveformObjectWithoutFile, HasNoGroups)
{
    const auto object = DicomWaveformObject::create("1.2.3", ecg, ObjectState());
    EXPECT_FALSE(object->ensureGroups());
    EXPECT_TRUE(object->rawGroupBytes(0).isEmpty());
    EXPECT_FALSE(object->groupSamples(0).hasData());
}

} // namespace
