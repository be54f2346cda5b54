/*
 * Exercises DcmtkDicomTagReader in two ways: against pydicom's sample files and against datasets
 * built in memory. The cases cover value types per VR, identical tags across encodings of one
 * image, character-set decoding, sequence and item readers, waveform descriptors and samples,
 * per-frame lookup through functional groups, LUT descriptor signedness, and stopping readAllTags.
 * File-based tests go through load(), which fills an ObjectTags from the meta header and dataset;
 * it returns null when a file is absent or unreadable, so those tests skip. In-memory tests write
 * elements with DCMTK or DcmtkDicomTagWriter, sometimes save and reload them as an implicit VR
 * file, and then read them back.
 */
#include "DcmtkTestSupport.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/Waveform/DicomWaveformObject.h"
#include "Dicom/Model/Waveform/DicomWaveformReader.h"
#include "Dicom/Tables/TagRecord.h"
#include "Dicom/Tags/TagSequence.h"
#include "Threading/MethodController.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <memory>

using namespace Tessal::Dicom;

namespace {

// The folder is absolute. When nothing is there, each test that needs a sample skips. In the
// variants test, a missing variant file after a present reference instead fails its ASSERT_NE.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/");

// The DcmFileFormat is kept alive beside the tags because several tests also read its dataset
// directly.
struct LoadedFile
{
    std::unique_ptr<DcmFileFormat> file = std::make_unique<DcmFileFormat>();
    ObjectTags tags;
};

// Reads a sample the way the model loads objects: all tags, bulk data unread.
std::unique_ptr<LoadedFile> load(const QString &relativePath)
{
    const QString path = sampleFolder + relativePath;
    if (!QFileInfo::exists(path))
        return nullptr;
    auto loaded = std::make_unique<LoadedFile>();
    // A missing file and a load error both return null, so callers cannot tell the two apart.
    if (loaded->file->loadFile(path.toLocal8Bit().constData()).bad())
        return nullptr;
    // Meta header and dataset are read by separate readers into the two levels of ObjectTags. The
    // null controller means the read cannot be stopped.
    loaded->tags.metaHeader = DcmtkDicomTagReader(loaded->file->getMetaInfo(), "default").readAllTags(nullptr, defaultTagLists());
    loaded->tags.dataset = DcmtkDicomTagReader(loaded->file->getDataset(), "default").readAllTags(nullptr, defaultTagLists());
    return loaded;
}

// A minimal concrete Series: createInstance gives a new series with the same uid, which is enough
// for mergeObject.
class TestSeries : public Series
{
public:
    using Series::Series;
    std::unique_ptr<Series> createInstance() const override { return std::make_unique<TestSeries>(uid()); }
};

// The sample-loading methods are stubbed out: groupSamples returns no samples and loadGroup fails.
// Only descriptors derived from tags are tested through this class.
class SampleWaveformObject : public WaveformObject
{
public:
    using WaveformObject::WaveformObject;
    std::unique_ptr<Object> createInstance() const override
    {
        return std::make_unique<SampleWaveformObject>(uid(), sopClassUid());
    }
    WaveformSamples groupSamples(int) override { return WaveformSamples(); }
    bool loadGroup(ObjectContainer *, int) override { return false; }
};

} // namespace

TEST(DcmtkDicomTagReaderTest, ValuesFollowTheirVr)
{
    const auto ct = load("test_files/CT_small.dcm");
    if (!ct)
        GTEST_SKIP() << "sample files not installed";
    DcmtkDicomTagReader reader(ct->file->getDataset(), "default");
    // (0028,0010) is Rows. A single US value must come back as an Int with a 2-byte length.
    const TagLookupResult rows = reader.find(TagKey(0x0028, 0x0010));
    ASSERT_TRUE(rows.found);
    EXPECT_EQ(rows.vr, US);
    EXPECT_EQ(rows.value.userType(), int(QMetaType::Int));
    EXPECT_EQ(rows.value.toInt(), 128);
    EXPECT_EQ(rows.length, 2);
    // DS values come back as the stored string with the backslash separator.
    EXPECT_EQ(reader.readTagString(TagKey(0x0028, 0x0030)), QStringLiteral("0.661468\\0.661468"));
    EXPECT_EQ(reader.readTagString(TagKey(0x0010, 0x0010)), QStringLiteral("CompressedSamples^CT1"));
    // (0011,0099) is absent from the sample, so found is false rather than an error.
    EXPECT_FALSE(reader.find(TagKey(0x0011, 0x0099)).found);

    TagValue pixelData;
    ASSERT_TRUE(ct->tags.tryValue(Dataset, TagKey(0x7FE0, 0x0010), pixelData));
    // Pixel data is left unread, but its length is known: 128 × 128 pixels × 2 bytes = 32768.
    EXPECT_TRUE(isUnreadTagValue(pixelData.value));
    EXPECT_EQ(pixelData.length, 128 * 128 * 2);
    // (0002,0010) is read from the meta header level, not the dataset.
    EXPECT_EQ(ct->tags.value(MetaHeader, TagKey(0x0002, 0x0010)).toString(), QStringLiteral("1.2.840.10008.1.2.1"));
}

TEST(DcmtkDicomTagReaderTest, EncodingVariantsGiveIdenticalTagsAndGeometry)
{
    const auto reference = load("test_files/MR_small.dcm");
    if (!reference)
        GTEST_SKIP() << "sample files not installed";
    // The keys cover name, SOP Instance UID, instance number, rows, columns, spacing, position,
    // orientation, slice thickness, window centre, bits allocated and pixel representation.
    const QVector<TagKey> keys{TagKey(0x0010, 0x0010), TagKey(0x0008, 0x0018), TagKey(0x0020, 0x0013),
                               TagKey(0x0028, 0x0010), TagKey(0x0028, 0x0011), TagKey(0x0028, 0x0030),
                               TagKey(0x0020, 0x0032), TagKey(0x0020, 0x0037), TagKey(0x0018, 0x0050),
                               TagKey(0x0028, 0x1050), TagKey(0x0028, 0x0100), TagKey(0x0028, 0x0103)};
    auto series = std::make_shared<TestSeries>("variants");
    // The variants differ in transfer syntax, compression or padding. Each must match the
    // reference in both value and VR.
    for (const char *name : {"MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_expb.dcm",
                             "MR_small_RLE.dcm", "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm",
                             "MR_small_padded.dcm"}) {
        const auto variant = load(QStringLiteral("test_files/") + name);
        ASSERT_NE(variant, nullptr) << name;
        for (const TagKey &key : keys) {
            TagValue expected;
            TagValue actual;
            ASSERT_TRUE(reference->tags.tryValue(Dataset, key, expected)) << name << key.toString().toStdString();
            ASSERT_TRUE(variant->tags.tryValue(Dataset, key, actual)) << name << key.toString().toStdString();
            EXPECT_EQ(actual.value, expected.value) << name << " " << key.toString().toStdString();
            EXPECT_EQ(actual.vr, expected.vr) << name << " " << key.toString().toStdString();
        }
        // Every variant is the same instance: merging keeps one object.
        auto object = std::make_shared<Object>(variant->tags.value(Dataset, TagKey(0x0008, 0x0018)).toString(),
                                               variant->tags.value(Dataset, TagKey(0x0008, 0x0016)).toString());
        // setTags must accept the tags read by load(), or the merge below would test nothing.
        ASSERT_TRUE(object->setTags(variant->tags)) << name;
        series->mergeObject(object);
    }
    // All seven merges share one SOP Instance UID, so exactly one object remains.
    ASSERT_EQ(series->objectCount(), 1);
    const TagsHierarchy tags = series->objectAt(0)->tags();
    // These are the merged object's position and spacing strings, with the stored decimals kept as
    // written.
    EXPECT_EQ(tags.stringValue(TagKey(0x0020, 0x0032)), QStringLiteral("-83.9063\\-91.2000\\6.6406"));
    EXPECT_EQ(tags.stringValue(TagKey(0x0028, 0x0030)), QStringLiteral("0.3125\\0.3125"));
    EXPECT_EQ(series->objectAt(0)->instanceNumber(), 1);
}

TEST(DcmtkDicomTagReaderTest, DecodesPatientNamesInTheDatasetCharacterSet)
{
    struct Case
    {
        const char *file;
        QString name;
    };
    // Each file declares its own Specific Character Set, and load() passes "default" so that term
    // decides.
    const Case cases[] = {
        {"chrFren.dcm", QStringLiteral("Buc^J\u00e9r\u00f4me")},
        {"chrGerm.dcm", QStringLiteral("\u00c4neas^R\u00fcdiger")},
        {"chrRuss.dcm", QStringLiteral("\u041b\u044e\u043a\u0063\u0065\u043c\u0431\u0079\u0070\u0433")},
        // The stored value ends with an empty phonetic group.
        {"chrX1.dcm", QStringLiteral("Wang^XiaoDong=\u738b^\u5c0f\u6771=")},
    };
    // The first missing file skips the rest of the cases.
    for (const Case &c : cases) {
        const auto file = load(QStringLiteral("charset_files/") + c.file);
        if (!file)
            GTEST_SKIP() << "sample files not installed";
        EXPECT_EQ(file->tags.value(Dataset, TagKey(0x0010, 0x0010)).toString(), c.name) << c.file;
    }
}

TEST(DcmtkDicomTagReaderTest, SequencesAndItemReaders)
{
    const auto ecg = load("test_files/waveform_ecg.dcm");
    if (!ecg)
        GTEST_SKIP() << "sample files not installed";
    DcmtkDicomTagReader reader(ecg->file->getDataset(), "default");
    // (5400,0100) has two items. A non-sequence tag such as PatientName gives a count of 0, not a
    // failure.
    EXPECT_EQ(reader.itemCount(TagKey(0x5400, 0x0100)), 2u);
    EXPECT_EQ(reader.itemCount(TagKey(0x0010, 0x0010)), 0u);
    // Index 1 is the second group; its (003A,0010) sample count is 1200.
    const auto group = reader.itemReader(TagKey(0x5400, 0x0100), 1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->intValue(TagKey(0x003A, 0x0010), 0), 1200);
    // An index past the end still yields a reader, which finds nothing. A non-sequence tag yields
    // null instead.
    const auto past = reader.itemReader(TagKey(0x5400, 0x0100), 2);
    ASSERT_NE(past, nullptr);
    EXPECT_FALSE(past->find(TagKey(0x003A, 0x0010)).found);
    EXPECT_EQ(reader.itemReader(TagKey(0x0010, 0x0010), 0), nullptr);
}

TEST(DcmtkDicomTagReaderTest, WaveformSampleShowsGroupsLeadsAndSamples)
{
    const auto ecg = load("test_files/waveform_ecg.dcm");
    if (!ecg)
        GTEST_SKIP() << "sample files not installed";
    auto object = std::make_shared<SampleWaveformObject>(
        ecg->tags.value(Dataset, TagKey(0x0008, 0x0018)).toString(),
        ecg->tags.value(Dataset, TagKey(0x0008, 0x0016)).toString());
    ASSERT_TRUE(object->setTags(ecg->tags));
    // Group descriptors come only from the tags set on the object, since loadGroup is stubbed.
    ASSERT_EQ(object->groupCount(), 2);
    const Tessal::WaveformMetaData first = object->groupInfo(0);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.samplesType, Tessal::S16);
    EXPECT_EQ(first.samplesPerChannel, 10000);
    EXPECT_DOUBLE_EQ(first.frequency, 1000.0);
    ASSERT_EQ(first.channels.size(), 12);
    // The channels must follow the enum in order from EcgI. Each one is a Voltage with scale
    // 1.25e-6.
    for (int c = 0; c < 12; ++c) {
        EXPECT_EQ(first.channels.at(c).type, Tessal::EcgI + c);
        EXPECT_EQ(first.channels.at(c).metric, Tessal::Voltage);
        EXPECT_NEAR(first.channels.at(c).sampleScaleFactor, 1.25e-6, 1e-15);
    }
    EXPECT_EQ(object->groupInfo(1).samplesPerChannel, 1200);

    // Reading straight from the dataset gives the same descriptors.
    const DcmtkDicomTagReader dataset(ecg->file->getDataset(), "default");
    // The free functions read the dataset directly and must agree with the object on sample count
    // and byte size.
    EXPECT_EQ(readWaveformGroupCount(dataset), 2);
    for (int g = 0; g < 2; ++g) {
        const Tessal::WaveformMetaData direct = readWaveformGroup(dataset, g);
        EXPECT_EQ(direct.samplesPerChannel, object->groupInfo(g).samplesPerChannel);
        EXPECT_EQ(direct.byteSize(), object->groupInfo(g).byteSize());
        ASSERT_EQ(direct.channels.size(), 12);
        EXPECT_EQ(direct.channels.at(11).type, Tessal::EcgV6);
    }
    // Index 2 is past the two groups, so the result is invalid.
    EXPECT_FALSE(readWaveformGroup(dataset, 2).isValid());
    EXPECT_EQ(readWaveformSampleFormat(dataset, 0).bitsAllocated, 16);

    // The sample bytes as the container's waveform reader hands them over.
    DcmSequenceOfItems *groups = nullptr;
    ASSERT_TRUE(ecg->file->getDataset()->findAndGetSequence(DCM_WaveformSequence, groups).good());
    const Uint16 *words = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(groups->getItem(0)->findAndGetUint16Array(DCM_WaveformData, words, &count).good());
    // count is in 16-bit words, so the byte size is count × 2.
    const WaveformSamples samples(first, reinterpret_cast<const char *>(words), int64_t(count) * 2);
    ASSERT_TRUE(samples.hasData());
    // These are the first three samples of the first four channels, in microvolts, computed as raw
    // × scale × 1e6. For example, 100.0 comes from a raw value of 80: 80 × 1.25e-6 × 1e6.
    const double expected[3][4] = {{100.0, 112.5, 12.5, -106.25}, {81.25, 106.25, 25.0, -93.75}, {62.5, 100.0, 37.5, -81.25}};
    for (int c = 0; c < 4; ++c) {
        const QVector<double> values = samples.channelValues(c);
        ASSERT_EQ(values.size(), 10000);
        for (int s = 0; s < 3; ++s)
            EXPECT_NEAR(values.at(s) * first.channels.at(c).sampleScaleFactor * 1e6, expected[s][c], 1e-9);
    }
}

// Per-frame lookup checks the per-frame item first, then the shared functional groups, then the
// top level.
TEST(DcmtkDicomTagReaderTest, FrameLookupThroughFunctionalGroups)
{
    const TagKey spacing(0x0028, 0x0030);
    const TagKey measures(0x0028, 0x9110);
    const auto spacingSequence = [&](const QString &value) {
        return TagSequence::fromTags({TagEntry(spacing, value, DS, -1)}).toVariant();
    };
    // Each of the eight frames gets (0020,9111) holding (0020,9157) set to its own index. Only
    // frame 5 adds its own pixel measures, with spacing 0.7.
    QVector<TagList> frames;
    for (int i = 0; i < 8; ++i) {
        TagList item{TagEntry(TagKey(0x0020, 0x9111),
                              TagSequence::fromTags({TagEntry(TagKey(0x0020, 0x9157), QVariant(uint(i)), UL, -1)}).toVariant(), SQ, -1)};
        if (i == 5)
            item.append(TagEntry(measures, spacingSequence("0.7\\0.7"), SQ, -1));
        frames.append(item);
    }
    DcmDataset dataset;
    DcmtkDicomTagWriter writer(&dataset, QString());
    // (5200,9229) holds the shared 0.5 spacing, (5200,9230) holds the per-frame items, and slice
    // thickness sits at top level.
    ASSERT_TRUE(writer.writeTags({TagEntry(TagKey(0x5200, 0x9229),
                                           TagSequence::fromTags({TagEntry(measures, spacingSequence("0.5\\0.5"), SQ, -1)}).toVariant(), SQ, -1),
                                  TagEntry(TagKey(0x5200, 0x9230), TagSequence::fromItems(frames).toVariant(), SQ, -1),
                                  TagEntry(TagKey(0x0018, 0x0050), QString("2"), DS, -1)},
                                 false));
    const DcmtkDicomTagReader reader(&dataset, QString());
    // Frame 5 uses its own value. Frame 4 has none, so it falls back to the shared value.
    EXPECT_EQ(reader.findForFrame(spacing, 5).value.toString(), QStringLiteral("0.7\\0.7"));
    EXPECT_EQ(reader.findForFrame(spacing, 4).value.toString(), QStringLiteral("0.5\\0.5"));
    // Over all frames the per-frame values differ, so the shared one applies.
    EXPECT_EQ(reader.findForFrame(spacing, -1).value.toString(), QStringLiteral("0.5\\0.5"));
    // Frame 3's item holds 3.
    EXPECT_EQ(reader.findForFrame(TagKey(0x0020, 0x9157), 3).value.toUInt(), 3u);
    // With -1 there is no single frame. The index differs per frame and has no shared value, so
    // nothing is found.
    EXPECT_FALSE(reader.findForFrame(TagKey(0x0020, 0x9157), -1).found);
    // A tag outside the macros and a macro tag present only at top level.
    EXPECT_EQ(reader.findForFrame(TagKey(0x0018, 0x0050), 2).value.toString(), QStringLiteral("2"));
}

namespace {

// Saves the dataset as an implicit VR file and loads it back, so that the
// toolkit sees the values as a reader of such files does.
std::unique_ptr<DcmFileFormat> throughImplicitFile(DcmFileFormat &file, const QString &path)
{
    // Any save or reload failure returns null, which the caller asserts against.
    if (file.saveFile(path.toUtf8().constData(), EXS_LittleEndianImplicit).bad())
        return nullptr;
    auto loaded = std::make_unique<DcmFileFormat>();
    if (loaded->loadFile(path.toUtf8().constData()).bad())
        return nullptr;
    return loaded;
}

} // namespace

// A LUT descriptor's second value, the first mapped pixel, must read as -1 rather than 65535 when
// the pixels are signed. The descriptor's VR is still reported as US.
TEST(DcmtkDicomTagReaderTest, LutDescriptorsTakeTheirFirstMappedValueSignedWhenThePixelsAreSigned)
{
    struct Case
    {
        const char *name;
        int pixelRepresentation; // -1: absent
        const char *rescaleIntercept; // null: absent
        int firstMapped;
    };
    // Signedness comes from pixel representation 1 or from a negative rescale intercept. With
    // unsigned pixels or no representation, 65535 stays unsigned.
    const Case cases[] = {{"signed pixels", 1, nullptr, -1},
                          {"negative intercept", 0, "-1024", -1},
                          {"unsigned pixels", 0, nullptr, 65535},
                          {"no pixel representation", -1, nullptr, 65535}};
    QTemporaryDir folder;
    // The three values are entry count, first mapped value and bit depth; 65535 is the word that
    // reads as -1 when signed.
    const Uint16 descriptor[3] = {4096, 65535, 16};
    for (const Case &c : cases) {
        DcmFileFormat file;
        DcmDataset *dataset = file.getDataset();
        ASSERT_TRUE(dataset->putAndInsertUint16Array(DCM_LUTDescriptor, descriptor, 3).good());
        ASSERT_TRUE(dataset->putAndInsertUint16Array(DCM_RedPaletteColorLookupTableDescriptor, descriptor, 3).good());
        if (c.pixelRepresentation >= 0)
            dataset->putAndInsertUint16(DCM_PixelRepresentation, Uint16(c.pixelRepresentation));
        if (c.rescaleIntercept)
            dataset->putAndInsertString(DCM_RescaleIntercept, c.rescaleIntercept);
        DcmItem *voi = nullptr;
        ASSERT_TRUE(dataset->findOrCreateSequenceItem(DCM_VOILUTSequence, voi, 0).good());
        voi->putAndInsertUint16Array(DCM_LUTDescriptor, descriptor, 3);
        // After the implicit VR round trip the file carries no VR, so the reader has to settle
        // signedness itself.
        const auto loaded = throughImplicitFile(file, folder.filePath(QString::fromLatin1(c.name)));
        ASSERT_NE(loaded, nullptr);
        const DcmtkDicomTagReader reader(loaded->getDataset(), QString());
        const QVariantList expected{4096, c.firstMapped, 16};
        // The checked descriptors are (0028,3002), the LUT Descriptor, and (0028,1101), the red
        // palette descriptor.
        for (const TagKey key : {TagKey(0x0028, 0x3002), TagKey(0x0028, 0x1101)}) {
            const TagLookupResult result = reader.find(key);
            ASSERT_TRUE(result.found) << c.name;
            EXPECT_EQ(result.vr, US) << c.name;
            EXPECT_EQ(result.value.toList(), expected) << c.name;
            // The mapped value must be an Int in both cases, including 65535.
            EXPECT_EQ(result.value.toList().at(1).userType(), int(QMetaType::Int)) << c.name;
        }
        // Inside a sequence the dataset's pixel representation decides.
        const TagList all = reader.readAllTags(nullptr, TagRecord());
        // The VOI LUT sequence (0028,3010) is found in the full read. Its item has no pixel
        // representation of its own.
        const auto voiEntry = std::find_if(all.begin(), all.end(),
                                           [](const TagEntry &e) { return e.key == TagKey(0x0028, 0x3010); });
        ASSERT_NE(voiEntry, all.end());
        const TagSequence sequence = qvariant_cast<TagSequence>(voiEntry->value);
        ASSERT_EQ(sequence.itemCount(), 1);
        TagValue nested;
        ASSERT_TRUE(sequence.item(0).tryValue(TagKey(0x0028, 0x3002), nested));
        EXPECT_EQ(nested.value.toList(), expected) << c.name;
    }
}

TEST(DcmtkDicomTagReaderTest, ValueTypesFollowTheVrEdgeCases)
{
    DcmDataset dataset;
    const Uint16 words[3] = {4096, 65535, 16};
    // A one-element array is read as a single Int, not a list.
    dataset.putAndInsertUint16Array(DCM_SmallestImagePixelValue, words, 1);
    // Rows is forced to three US values here, so it must read as a list.
    ASSERT_TRUE(dataset.putAndInsertUint16Array(DcmTag(0x0028, 0x0010, EVR_US), words, 3).good());
    dataset.putAndInsertFloat32(DCM_RecommendedDisplayFrameRateInFloat, 0.5f);
    dataset.putAndInsertString(DCM_PixelSpacing, "1.5\\2.25");
    ASSERT_TRUE(dataset.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime).good());
    DcmElement *pointer = nullptr;
    ASSERT_TRUE(dataset.findAndGetElement(DCM_FrameIncrementPointer, pointer).good());
    // This writes a second AT value at index 1. The check below expects value<TagKey>() to give
    // the first value, FrameTime (0018,1063).
    ASSERT_TRUE(pointer->putTagVal(DCM_SliceThickness, 1).good());
    // The 512 bytes hold i × 7 truncated to a char and are stored as 256 words. They must come
    // back byte for byte.
    QByteArray owBytes(512, Qt::Uninitialized);
    for (int i = 0; i < owBytes.size(); ++i)
        owBytes[i] = char(i * 7);
    dataset.putAndInsertUint16Array(DCM_RedPaletteColorLookupTableData,
                                    reinterpret_cast<const Uint16 *>(owBytes.constData()), 256);
    // An empty ICC profile counts as found, with a null value and length 0.
    dataset.putAndInsertUint8Array(DCM_ICCProfile, nullptr, 0);

    DcmtkTest::CapturedLog log;
    const DcmtkDicomTagReader reader(&dataset, QString());
    const TagLookupResult list = reader.find(TagKey(0x0028, 0x0010));
    EXPECT_EQ(list.value.toList(), (QVariantList{4096, 65535, 16}));
    const TagLookupResult single = reader.find(TagKey(0x0028, 0x0106));
    EXPECT_EQ(single.value.userType(), int(QMetaType::Int));
    const TagLookupResult rate = reader.find(TagKey(0x0008, 0x9459));
    EXPECT_EQ(rate.value.userType(), int(QMetaType::Float));
    EXPECT_EQ(rate.value.toFloat(), 0.5f);
    // floatValue returns the FL value. For DS pixel spacing and for the absent slice thickness, it
    // returns the 7.0 default.
    EXPECT_EQ(reader.floatValue(TagKey(0x0008, 0x9459), 7.0f), 0.5f);
    EXPECT_EQ(reader.floatValue(TagKey(0x0028, 0x0030), 7.0f), 7.0f);
    EXPECT_EQ(reader.floatValue(TagKey(0x0018, 0x0050), 7.0f), 7.0f);
    EXPECT_EQ(reader.find(TagKey(0x0028, 0x0030)).value.toString(), QStringLiteral("1.5\\2.25"));
    const TagLookupResult at = reader.find(TagKey(0x0028, 0x0009));
    EXPECT_EQ(at.vr, AT);
    EXPECT_EQ(at.value.value<TagKey>(), TagKey(0x0018, 0x1063));
    const TagLookupResult ow = reader.find(TagKey(0x0028, 0x1201));
    EXPECT_EQ(ow.value.toByteArray(), owBytes);
    const TagLookupResult empty = reader.find(TagKey(0x0028, 0x2000));
    EXPECT_TRUE(empty.found);
    EXPECT_TRUE(empty.value.isNull());
    EXPECT_EQ(empty.length, 0);
    // None of the reads above may log anything.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();

    // A stopped controller makes readAllTags return an empty list, while no controller reads
    // everything.
    Tessal::MethodController stopped;
    stopped.stopMethod();
    EXPECT_TRUE(reader.readAllTags(&stopped, TagRecord()).isEmpty());
    EXPECT_FALSE(reader.readAllTags(nullptr, TagRecord()).isEmpty());
}

TEST(DcmtkDicomTagReaderTest, SequenceReadersWalkItemsForwardAndFindNothingPastTheEnd)
{
    DcmDataset dataset;
    for (int i = 0; i < 3; ++i) {
        DcmItem *item = nullptr;
        // Position -2 appends a new item on each pass, so the items hold UIDs 1.2.1, 1.2.2 and
        // 1.2.3.
        ASSERT_TRUE(dataset.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, QByteArray::number(i + 1).prepend("1.2.").constData());
    }
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    dataset.putAndInsertString(DCM_PatientName, "Buc^J\xe9r\xf4me");
    const DcmtkDicomTagReader reader(&dataset, QStringLiteral("default"));
    // Both a non-sequence tag and an absent sequence give a null reader.
    EXPECT_EQ(reader.sequenceReader(TagKey(0x0010, 0x0010)), nullptr);
    EXPECT_EQ(reader.sequenceReader(TagKey(0x0008, 0x1115)), nullptr);
    const auto sequence = reader.sequenceReader(TagKey(0x0008, 0x1140));
    ASSERT_NE(sequence, nullptr);
    ASSERT_EQ(sequence->itemCount(), 3u);
    // The indices go forward, repeat 2, then go back to 0, so item access cannot depend on walking
    // in order.
    for (unsigned i : {0u, 1u, 2u, 2u, 0u, 1u}) {
        const auto item = sequence->item(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->readTagString(TagKey(0x0008, 0x1155)), QStringLiteral("1.2.%1").arg(i + 1));
    }
    // Index 3 is past the end. It still gives a reader, but that reader finds nothing and returns
    // null for nested readers.
    const auto past = sequence->item(3);
    ASSERT_NE(past, nullptr);
    EXPECT_FALSE(past->find(TagKey(0x0008, 0x1155)).found);
    EXPECT_EQ(past->sequenceReader(TagKey(0x0008, 0x1140)), nullptr);
    EXPECT_EQ(past->itemReader(TagKey(0x0008, 0x1140), 0), nullptr);
    // Items share the parent's character set.
    DcmItem *first = nullptr;
    dataset.findAndGetSequenceItem(DCM_ReferencedImageSequence, first, 0);
    // The item gets Latin-1 bytes and no term of its own, yet it decodes through the dataset's
    // ISO_IR 100 term.
    first->putAndInsertString(DCM_PatientName, "J\xe9r\xf4me");
    EXPECT_EQ(reader.sequenceReader(TagKey(0x0008, 0x1140))->item(0)->readTagString(TagKey(0x0010, 0x0010)),
              QStringLiteral("J\u00e9r\u00f4me"));
}
