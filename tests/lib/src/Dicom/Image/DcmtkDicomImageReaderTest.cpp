/*
 * Tests DcmtkDicomImageReader on pydicom's sample files and on synthetic DCMTK objects. Samples
 * are loaded with their pixel format read from the dataset, and each decoded frame's SHA-256
 * prefix is compared with pydicom's output. Builders assemble native and encapsulated objects,
 * with an offset table and fragments. These check fragment search, JPEG 2000 frames split across
 * fragments, format mismatches, stored-bit normalization, byte-range reads of stored frame data
 * and overlay planes. A fixture registers the decoders through the back end once per suite, and
 * every test that reads pixels derives from it.
 */
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkDicomImageReader.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <memory>
#include <vector>

using namespace Tessal::Dicom;
using TestSupport::LogRecorder;

namespace {

// The pydicom test files as installed on the system. When one is absent, load returns null and the
// test's ASSERT stops it.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

// Owns the parsed file together with the format read from its dataset, so readFrame needs only the
// sample.
struct Sample
{
    std::unique_ptr<DcmFileFormat> file = std::make_unique<DcmFileFormat>();
    ImagePixelFormat format;
};

// Tags absent from the dataset fall back: frames to 1, Bits Stored to Bits Allocated, High Bit to
// Bits Stored - 1, rows and columns to 0. For example, 16 bits allocated with nothing else gives
// 16 stored and high bit 15.
ImagePixelFormat formatOf(DcmDataset *dataset)
{
    auto value = [dataset](const DcmTagKey &key, int fallback) {
        Uint16 number = 0;
        return dataset->findAndGetUint16(key, number).good() ? int(number) : fallback;
    };
    ImagePixelFormat format;
    Sint32 frames = 1;
    format.numberOfFrames = dataset->findAndGetSint32(DCM_NumberOfFrames, frames).good() ? frames : 1;
    format.rows = value(DCM_Rows, 0);
    format.columns = value(DCM_Columns, 0);
    format.samplesPerPixel = value(DCM_SamplesPerPixel, 0);
    format.bitsAllocated = value(DCM_BitsAllocated, 0);
    format.bitsStored = value(DCM_BitsStored, format.bitsAllocated);
    format.highBit = value(DCM_HighBit, format.bitsStored - 1);
    format.pixelRepresentation = value(DCM_PixelRepresentation, 0);
    return format;
}

std::unique_ptr<Sample> load(const QString &name)
{
    auto sample = std::make_unique<Sample>();
    // EXS_Unknown lets DCMTK detect the transfer syntax. Values longer than 4096 bytes stay in the
    // file until they are accessed.
    const OFCondition status = sample->file->loadFile(QFile::encodeName(sampleFolder + name).constData(),
                                                      EXS_Unknown, EGL_noChange, 4096);
    if (status.bad())
        return nullptr;
    sample->format = formatOf(sample->file->getDataset());
    return sample;
}

QByteArray readFrame(Sample &sample, int frame)
{
    const int64_t size = sample.format.frameByteSize();
    // An odd frame size is rounded up to even for the read, so 15 bytes gives a 16-byte buffer.
    // The truncate below drops that spare byte, so the hash covers only the frame.
    QByteArray buffer(int(size + (size & 1)), '\0');
    DcmtkDicomImageReader reader(sample.file.get());
    // A failed read returns an empty array, which the tests check before hashing.
    if (!reader.readFrame(frame, sample.format, buffer.data()))
        return QByteArray();
    buffer.truncate(int(size));
    return buffer;
}

// The SHA-256 in hex, cut to 16 digits, the form the frame tables hold.
QString shortHash(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
}

class DcmtkDicomImageReaderTest : public ::testing::Test
{
protected:
    // The back end owns the decoder registration, as in the server.
    static void SetUpTestSuite()
    {
        backend = std::make_unique<DcmtkBackendImplementation>();
        backend->registerDecoders(false);
    }
    // Drops the back end after the last test of the suite.
    static void TearDownTestSuite() { backend.reset(); }

    // Shared by every test of the suite and of its parameterized subclasses.
    static std::unique_ptr<DcmtkBackendImplementation> backend;
};

std::unique_ptr<DcmtkBackendImplementation> DcmtkDicomImageReaderTest::backend;

struct FrameCase
{
    const char *file;
    // First 16 hex digits of the SHA-256 of each frame as pydicom's
    // pixel_array gives it (little-endian samples, colour interleaved).
    std::vector<const char *> frameHashes;
};

class SampleFrames : public DcmtkDicomImageReaderTest, public ::testing::WithParamInterface<FrameCase>
{
};

TEST_P(SampleFrames, DecodeToThePixelsPydicomGives)
{
    const FrameCase &sampleCase = GetParam();
    auto sample = load(QString::fromLatin1(sampleCase.file));
    ASSERT_TRUE(sample);
    ASSERT_EQ(sample->format.numberOfFrames, int(sampleCase.frameHashes.size()));
    // Frames are read from last to first, with a new reader each time, so no frame's read depends
    // on an earlier frame having been decoded.
    for (int frame = sample->format.numberOfFrames - 1; frame >= 0; --frame) {
        const QByteArray pixels = readFrame(*sample, frame);
        ASSERT_FALSE(pixels.isEmpty()) << "frame " << frame;
        EXPECT_EQ(shortHash(pixels).toStdString(), sampleCase.frameHashes[size_t(frame)]) << "frame " << frame;
    }
}

// The six MR_small encodings decode to the same pixels and so share one hash. rgbFirst likewise
// serves three RGB files whose first frame is identical.
const char *const mrSmall = "88617aaa46138fb1";
const char *const rgbFirst = "169e619557b12114";

INSTANTIATE_TEST_SUITE_P(
    PydicomSamples, SampleFrames,
    ::testing::Values(FrameCase{"MR_small.dcm", {mrSmall}}, FrameCase{"MR_small_implicit.dcm", {mrSmall}},
                      FrameCase{"MR_small_bigendian.dcm", {mrSmall}}, FrameCase{"MR_small_RLE.dcm", {mrSmall}},
                      FrameCase{"MR_small_jpeg_ls_lossless.dcm", {mrSmall}},
                      FrameCase{"MR_small_jp2klossless.dcm", {mrSmall}},
                      FrameCase{"CT_small.dcm", {"7a481f6ffff833ae"}},
                      FrameCase{"SC_rgb_rle.dcm", {rgbFirst}},
                      FrameCase{"SC_rgb_rle_2frame.dcm", {rgbFirst, "d9d849600989153e"}},
                      FrameCase{"SC_rgb_rle_16bit.dcm", {"36de0258708d3af7"}},
                      FrameCase{"SC_rgb_rle_16bit_2frame.dcm", {"36de0258708d3af7", "5c8af3b4e0007380"}},
                      FrameCase{"SC_rgb_rle_32bit.dcm", {"1a243c9351e3a9ae"}},
                      FrameCase{"SC_rgb_rle_32bit_2frame.dcm", {"1a243c9351e3a9ae", "352b3de391d82d7d"}},
                      FrameCase{"JPEG2000.dcm", {"0b1224a6dcd0dceb"}},
                      FrameCase{"SC_ybr_full_422_uncompressed.dcm", {"ddddadc3c3d361b5"}},
                      // JPEG colour frames come out as RGB: pydicom's array after its
                      // convert_color_space from YBR_FULL.
                      FrameCase{"SC_rgb_jpeg_dcmtk.dcm", {"ddb100d8f45a7fbf"}},
                      FrameCase{"SC_rgb_small_odd_jpeg.dcm", {"f750a80478763f97"}},
                      FrameCase{"SC_rgb_dcmtk_+eb+cy+s2.dcm", {"ddb100d8f45a7fbf"}}, // YBR_FULL_422
                      FrameCase{"SC_rgb_dcmtk_+eb+cy+n1.dcm", {"e0b1a561989d6f71"}},
                      FrameCase{"SC_rgb_jpeg_app14_dcmd.dcm", {"334275c10bc60e80"}},
                      FrameCase{"SC_rgb_jpeg_gdcm.dcm", {rgbFirst}},
                      // pydicom has no 12-bit JPEG decoder here: dcmdjpeg's output.
                      FrameCase{"JPGExtended.dcm", {"d30242775a414c01"}},
                      FrameCase{"JPEG-lossy.dcm", {"d30242775a414c01"}},
                      FrameCase{"693_J2KI.dcm", {"f249f833d5e3cbc3"}},
                      FrameCase{"rtdose_rle.dcm",
                                {"67f96b3373d7acf1", "b76a33d11e566fe1", "7e150029b53e0c3d", "4bf23f2b0c8a865b",
                                 "eda990c8b8f5f842", "d5b81f1acdcac99c", "ee23502b445fbf2b", "5a22d4e4bcb586ac",
                                 "8d4510857e0d8476", "31c48187b523a099", "8c7b193efdb2739d", "e890075272d64ccf",
                                 "c9b03311303c7eb3", "b55226186d89c1cc", "7e395880501a9195"}}),
    [](const ::testing::TestParamInfo<FrameCase> &info) {
        // Test names are the file name up to its first dot, with every non-alphanumeric character
        // turned into '_'. For example, SC_rgb_dcmtk_+eb+cy+s2.dcm gives SC_rgb_dcmtk__eb_cy_s2.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(DcmtkDicomImageReaderTest, FiveMrSmallEncodingsGiveOneBuffer)
{
    const char *files[] = {"MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                           "MR_small_jpeg_ls_lossless.dcm", "MR_small_jp2klossless.dcm"};
    QByteArray first;
    for (const char *file : files) {
        auto sample = load(QString::fromLatin1(file));
        ASSERT_TRUE(sample) << file;
        const QByteArray pixels = readFrame(*sample, 0);
        // 64 rows x 64 columns x 2 bytes gives 8192 bytes, and every encoding must match the first
        // file's frame byte for byte.
        ASSERT_EQ(pixels.size(), 64 * 64 * 2) << file;
        if (first.isEmpty())
            first = pixels;
        EXPECT_EQ(pixels, first) << file;
    }
}

// --- Synthetic objects -------------------------------------------------

const char *const jpeg2000Lossless = "1.2.840.10008.1.2.4.90";

// Number of Frames goes in as text. Photometric Interpretation is RGB only for three samples per
// pixel and MONOCHROME2 otherwise.
void putFormat(DcmDataset *dataset, const ImagePixelFormat &format)
{
    dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(format.numberOfFrames).constData());
    dataset->putAndInsertUint16(DCM_Rows, Uint16(format.rows));
    dataset->putAndInsertUint16(DCM_Columns, Uint16(format.columns));
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(format.samplesPerPixel));
    dataset->putAndInsertUint16(DCM_BitsAllocated, Uint16(format.bitsAllocated));
    dataset->putAndInsertUint16(DCM_BitsStored, Uint16(format.bitsStored));
    dataset->putAndInsertUint16(DCM_HighBit, Uint16(format.highBit));
    dataset->putAndInsertUint16(DCM_PixelRepresentation, Uint16(format.pixelRepresentation));
    dataset->putAndInsertString(DCM_PhotometricInterpretation, format.samplesPerPixel == 3 ? "RGB" : "MONOCHROME2");
}

// One sample per pixel. A bitsStored of 0 means all allocated bits are stored, and High Bit is
// Bits Stored - 1, so makeFormat(1, 2, 2, 16, 12) gives high bit 11.
ImagePixelFormat makeFormat(int frames, int rows, int columns, int bitsAllocated, int bitsStored = 0,
                            int pixelRepresentation = 0)
{
    ImagePixelFormat format;
    format.numberOfFrames = frames;
    format.rows = rows;
    format.columns = columns;
    format.samplesPerPixel = 1;
    format.bitsAllocated = bitsAllocated;
    format.bitsStored = bitsStored > 0 ? bitsStored : bitsAllocated;
    format.highBit = format.bitsStored - 1;
    format.pixelRepresentation = pixelRepresentation;
    return format;
}

std::unique_ptr<DcmFileFormat> nativeObject(const ImagePixelFormat &format, const std::vector<Uint16> &samples)
{
    auto file = std::make_unique<DcmFileFormat>();
    // Native pixels in explicit little endian. The samples are always written as 16-bit words,
    // whatever Bits Allocated the format gives.
    file->getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, UID_LittleEndianExplicitTransferSyntax);
    putFormat(file->getDataset(), format);
    file->getDataset()->putAndInsertUint16Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size()));
    return file;
}

// Item 0 is the offset table (its entries given), then one item per fragment.
std::unique_ptr<DcmPixelSequence> pixelSequence(const std::vector<Uint32> &offsetTable,
                                                const std::vector<QByteArray> &fragments)
{
    auto sequence = std::make_unique<DcmPixelSequence>(DCM_PixelSequenceTag);
    auto table = std::make_unique<DcmPixelItem>(DCM_PixelItemTag);
    QByteArray tableBytes;
    // Each table entry becomes four bytes, least significant first, so 12 gives 0C 00 00 00.
    for (Uint32 entry : offsetTable)
        for (int shift = 0; shift < 32; shift += 8)
            tableBytes.append(char((entry >> shift) & 0xFF));
    table->putUint8Array(reinterpret_cast<const Uint8 *>(tableBytes.constData()), static_cast<unsigned long>(tableBytes.size()));
    sequence->insert(table.release());
    for (const QByteArray &fragment : fragments) {
        auto item = std::make_unique<DcmPixelItem>(DCM_PixelItemTag);
        item->putUint8Array(reinterpret_cast<const Uint8 *>(fragment.constData()), static_cast<unsigned long>(fragment.size()));
        sequence->insert(item.release());
    }
    return sequence;
}

// The sequence is handed to the pixel data element as its original representation in the given
// transfer syntax. Ownership of the sequence moves to that element, and ownership of the element
// moves to the dataset.
std::unique_ptr<DcmFileFormat> encapsulatedObject(const ImagePixelFormat &format, const char *transferSyntax,
                                                  std::unique_ptr<DcmPixelSequence> sequence)
{
    auto file = std::make_unique<DcmFileFormat>();
    file->getMetaInfo()->putAndInsertString(DCM_TransferSyntaxUID, transferSyntax);
    putFormat(file->getDataset(), format);
    auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixelData->putOriginalRepresentation(DcmXfer(transferSyntax).getXfer(), nullptr, sequence.release());
    file->getDataset()->insert(pixelData.release());
    return file;
}

// Byte i is first + i, wrapping within char, so fragments started at different values differ in
// content.
QByteArray filled(int size, char first)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

std::vector<QByteArray> fragmentsOf(const std::vector<int> &sizes)
{
    std::vector<QByteArray> fragments;
    for (size_t i = 0; i < sizes.size(); ++i)
        fragments.push_back(filled(sizes[i], char(i * 50)));
    return fragments;
}

// The codestream of MR_small's JPEG 2000 encoding, without its end marker.
QByteArray mrSmallCodestreamWithoutEnd()
{
    auto sample = load(QStringLiteral("MR_small_jp2klossless.dcm"));
    if (!sample)
        return QByteArray();
    DcmElement *element = nullptr;
    sample->file->getDataset()->findAndGetElement(DCM_PixelData, element);
    auto *pixelData = dynamic_cast<DcmPixelData *>(element);
    DcmPixelSequence *sequence = nullptr;
    // Returns empty unless the sample's pixel data has a JPEG 2000 lossless-only encapsulated
    // form. Callers assert on the result.
    if (!pixelData
        || pixelData->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence).bad()
        || !sequence)
        return QByteArray();
    QByteArray codestream;
    // Item 0 is the offset table, so the codestream is gathered from item 1 on.
    for (unsigned long i = 1; i < sequence->card(); ++i) {
        DcmPixelItem *item = nullptr;
        Uint8 *bytes = nullptr;
        sequence->getItem(item, i);
        item->getUint8Array(bytes);
        codestream.append(reinterpret_cast<const char *>(bytes), int(item->getLength()));
    }
    // Trailing zero bytes, from padding fragments to even length, are dropped first. The last two
    // bytes are then the end marker FF D9, which is removed next.
    while (codestream.endsWith(char(0)))
        codestream.chop(1);
    if (codestream.endsWith(QByteArray("\xFF\xD9", 2)))
        codestream.chop(2);
    return codestream;
}

// --- Fragment search ---------------------------------------------------

struct FragmentCase
{
    const char *name;
    std::vector<Uint32> offsetTable;
    std::vector<int> fragmentSizes;
    int numberOfFrames;
    int frame;
    unsigned long firstItem;
    unsigned long count;
    const char *error;
};

class FragmentSearch : public DcmtkDicomImageReaderTest, public ::testing::WithParamInterface<FragmentCase>
{
};

TEST_P(FragmentSearch, FindsTheItemsOfOneFrame)
{
    const FragmentCase &c = GetParam();
    LogRecorder log;
    auto sequence = pixelSequence(c.offsetTable, fragmentsOf(c.fragmentSizes));
    // Item indices count the offset table as item 0, so with one fragment per frame, frame 3 is
    // item 4.
    const auto found = DcmtkDicomImageReader::findFrameFragments(sequence.get(), c.frame, c.numberOfFrames);
    EXPECT_EQ(found.firstItem, c.firstItem);
    EXPECT_EQ(found.count, c.count);
    if (c.error) {
        const QStringList errors = log.messages(Tessal::Log::Error);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().endsWith(QString::fromLatin1(c.error))) << errors.first().toStdString();
    } else {
        EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty());
    }
}

// Each item takes its fragment plus an 8-byte item header, so 4-byte fragments step by 12 and
// table offsets 0, 12, ... mark the frames. With fragments of 10 and 6 per frame, each frame spans
// 18 + 14 = 32 bytes: offset 32 gives items 3 and 4, and offset 64 takes items 5 to 7. Offset 30
// falls inside item 2. Two table entries are 8 bytes where four frames need 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, FragmentSearch,
    ::testing::Values(
        FragmentCase{"OneFragmentPerFrameWithTable", {0, 12, 24, 36, 48, 60, 72, 84, 96, 108},
                     std::vector<int>(10, 4), 10, 3, 4, 1, nullptr},
        FragmentCase{"OneFragmentPerFrameWithoutTable", {}, std::vector<int>(10, 4), 10, 3, 4, 1, nullptr},
        FragmentCase{"SingleFrameTakesAllFragments", {}, {10, 20, 30}, 1, 0, 1, 3, nullptr},
        FragmentCase{"ManyFramesWithoutTable", {}, std::vector<int>(8, 4), 4, 1, 0, 0,
                     "unable to determine frame fragments without offset table"},
        FragmentCase{"ShortOffsetTable", {0, 12}, std::vector<int>(8, 4), 4, 1, 0, 0,
                     "invalid offset table size: 8 instead of 16"},
        // Frames of two fragments: 10+8 and 6+8 bytes per frame.
        FragmentCase{"MiddleFrameFromTable", {0, 32, 64}, {10, 6, 10, 6, 10, 6, 4}, 3, 1, 3, 2, nullptr},
        FragmentCase{"LastFrameTakesTheRest", {0, 32, 64}, {10, 6, 10, 6, 10, 6, 4}, 3, 2, 5, 3, nullptr},
        FragmentCase{"TableEntryMatchingNoItem", {0, 30}, {10, 6, 10, 6}, 2, 1, 0, 0,
                     "unable to find frame #1 offset in offset table"},
        // One item per frame names the frame's item even past the last one:
        // fetching it then fails, and nothing is read outside the sequence.
        FragmentCase{"FrameBeyondTheObject", {}, std::vector<int>(4, 4), 4, 4, 5, 1, nullptr},
        FragmentCase{"FrameBeyondTheTable", {0, 12}, std::vector<int>(3, 4), 2, 2, 0, 0,
                     "unable to find frame #2 offset in offset table"}),
    [](const ::testing::TestParamInfo<FragmentCase> &info) { return std::string(info.param.name); });

// --- Frame reads of synthetic objects ----------------------------------

TEST_F(DcmtkDicomImageReaderTest, Jpeg2000FramesSpreadOverFragmentsGetTheEndMarker)
{
    const QByteArray codestream = mrSmallCodestreamWithoutEnd();
    ASSERT_GT(codestream.size(), 100);
    // Fragments have even lengths; the last one keeps the odd rest padded.
    const int third = codestream.size() / 3 & ~1;
    auto sequence = pixelSequence({}, {codestream.left(third), codestream.mid(third, third), codestream.mid(2 * third)});
    // 64 x 64 signed 16-bit samples, the format of MR_small, which the codestream was taken from.
    const ImagePixelFormat format = makeFormat(1, 64, 64, 16, 16, 1);
    auto file = encapsulatedObject(format, jpeg2000Lossless, std::move(sequence));

    auto reference = load(QStringLiteral("MR_small.dcm"));
    ASSERT_TRUE(reference);
    // The expected pixels come from the native MR_small, so the check is that three fragments
    // decode to the original frame.
    const QByteArray expected = readFrame(*reference, 0);

    QByteArray pixels(64 * 64 * 2, '\0');
    DcmtkDicomImageReader reader(file.get());
    ASSERT_TRUE(reader.readFrame(0, format, pixels.data()));
    EXPECT_EQ(pixels, expected);
}

TEST_F(DcmtkDicomImageReaderTest, Jpeg2000FrameWhoseTagsLieAboutItsSizeFails)
{
    const QByteArray codestream = mrSmallCodestreamWithoutEnd();
    ASSERT_FALSE(codestream.isEmpty());
    // Each lie alters rows, columns or Bits Allocated, so the declared frame no longer matches the
    // 64 x 64 16-bit codestream. Each must fail with exactly one "format not supported" line from
    // the reader's source file.
    struct Lie
    {
        int rows, columns, bitsAllocated;
    } lies[] = {{128, 64, 16}, {64, 32, 16}, {64, 64, 8}, {64, 64, 12}, {64, 64, 1}};
    for (const Lie &lie : lies) {
        LogRecorder log;
        ImagePixelFormat format = makeFormat(1, lie.rows, lie.columns, lie.bitsAllocated);
        auto file = encapsulatedObject(format, jpeg2000Lossless, pixelSequence({}, {codestream}));
        // Two spare bytes beyond the declared frame size.
        std::vector<char> pixels(size_t(format.frameByteSize() + 2));
        DcmtkDicomImageReader reader(file.get());
        EXPECT_FALSE(reader.readFrame(0, format, pixels.data())) << lie.rows << "x" << lie.columns;
        EXPECT_EQ(log.messages(Tessal::Log::Error).size(), 1);
        EXPECT_TRUE(log.messages(Tessal::Log::Error).value(0).endsWith(QStringLiteral("format not supported")));
        EXPECT_TRUE(log.messages(Tessal::Log::Error)
                        .value(0)
                        .startsWith(QStringLiteral("lib/src/Dicom/Dcmtk/DcmtkDicomImageReader")));
    }
}

TEST_F(DcmtkDicomImageReaderTest, GarbageJpeg2000ReportsNoCodec)
{
    LogRecorder log;
    const ImagePixelFormat format = makeFormat(1, 8, 8, 8);
    // 64 bytes counting up from 1 are not a JPEG 2000 codestream at all.
    auto file = encapsulatedObject(format, jpeg2000Lossless, pixelSequence({}, {filled(64, 1)}));
    std::vector<char> pixels(64);
    DcmtkDicomImageReader reader(file.get());
    EXPECT_FALSE(reader.readFrame(0, format, pixels.data()));
    EXPECT_TRUE(log.messages(Tessal::Log::Error).value(0).endsWith(QStringLiteral("no suitable jpeg2000 codec found")));
}

struct FixUpCase
{
    int pixelRepresentation;
    std::vector<Uint16> stored;
    std::vector<Uint16> expected;
};

TEST_F(DcmtkDicomImageReaderTest, SamplesKeepOnlyTheirStoredBits)
{
    // 12 bits stored in 16. Signed: 0x0800 has bit 11 set and is sign-extended to 0xF800, while
    // 0xF7FF loses its high bits to 0x07FF. Unsigned: bits above 11 are cleared, so 0xF123 gives
    // 0x0123 and 0x1000 gives 0.
    const FixUpCase cases[] = {
        {1, {0x0800, 0xF7FF, 0x07FF, 0x0001}, {0xF800, 0x07FF, 0x07FF, 0x0001}},
        {0, {0xF123, 0x0FFF, 0x1000, 0x0000}, {0x0123, 0x0FFF, 0x0000, 0x0000}},
    };
    for (const FixUpCase &c : cases) {
        const ImagePixelFormat format = makeFormat(1, 2, 2, 16, 12, c.pixelRepresentation);
        auto file = nativeObject(format, c.stored);
        std::vector<Uint16> pixels(4);
        DcmtkDicomImageReader reader(file.get());
        ASSERT_TRUE(reader.readFrame(0, format, pixels.data()));
        EXPECT_EQ(pixels, c.expected) << "pixel representation " << c.pixelRepresentation;
    }
}

TEST_F(DcmtkDicomImageReaderTest, NativeFrameOfWrongSizeFails)
{
    LogRecorder log;
    ImagePixelFormat format = makeFormat(1, 2, 2, 16);
    auto file = nativeObject(format, {1, 2, 3, 4});
    // The object holds 8 bytes of 16-bit samples, but the format now says 12 bits allocated, so
    // the expected frame size no longer matches the stored data.
    format.bitsAllocated = 12;
    std::vector<Uint16> pixels(4);
    DcmtkDicomImageReader reader(file.get());
    EXPECT_FALSE(reader.readFrame(0, format, pixels.data()));
    EXPECT_TRUE(log.messages(Tessal::Log::Error).value(0).endsWith(QStringLiteral("invalid frame size")));
}

TEST_F(DcmtkDicomImageReaderTest, FramesMissingFromThePixelDataFail)
{
    // Number of Frames says 3, the pixel data holds one frame.
    LogRecorder log;
    const ImagePixelFormat format = makeFormat(3, 2, 2, 16);
    auto file = nativeObject(format, {1, 2, 3, 4});
    std::vector<Uint16> pixels(4);
    DcmtkDicomImageReader reader(file.get());
    EXPECT_TRUE(reader.readFrame(0, format, pixels.data()));
    // Frames are 2 x 2 x 2 = 8 bytes, so frame 2 would start at byte 16 of only 8 stored bytes.
    EXPECT_FALSE(reader.readFrame(2, format, pixels.data()));
    EXPECT_TRUE(log.messages(Tessal::Log::Error).value(0).startsWith(QStringLiteral("lib/src/Dicom/Dcmtk/DcmtkDicomImageReader")));
}

TEST_F(DcmtkDicomImageReaderTest, FrameIndexOutsideTheObjectFails)
{
    LogRecorder log;
    const ImagePixelFormat format = makeFormat(1, 2, 2, 16);
    auto file = nativeObject(format, {1, 2, 3, 4});
    std::vector<Uint16> pixels(4);
    DcmtkDicomImageReader reader(file.get());
    // Both indices lie outside the single frame and fail, with one error line each.
    EXPECT_FALSE(reader.readFrame(1, format, pixels.data()));
    EXPECT_FALSE(reader.readFrame(-1, format, pixels.data()));
    EXPECT_EQ(log.messages(Tessal::Log::Error).size(), 2);
}

TEST_F(DcmtkDicomImageReaderTest, OneBitFramesArePacked)
{
    // 3 x 5 = 15 one-bit pixels take 2 bytes.
    const ImagePixelFormat format = makeFormat(1, 3, 5, 1);
    EXPECT_EQ(format.frameByteSize(), 2);
    auto file = nativeObject(format, {0x5AA5});
    std::vector<Uint16> pixels(1);
    DcmtkDicomImageReader reader(file.get());
    ASSERT_TRUE(reader.readFrame(0, format, pixels.data()));
    // The 16-bit word comes back unchanged, because one-bit frames stay as stored.
    EXPECT_EQ(pixels[0], 0x5AA5);
}

TEST_F(DcmtkDicomImageReaderTest, NormalizationStaysInsideTheBuffer)
{
    // A frame buffer shorter than rows x columns samples is only touched
    // as far as it goes.
    const ImagePixelFormat format = makeFormat(1, 4, 4, 16, 12);
    std::vector<Uint16> buffer = {0xF000, 0xF000, 0xF000};
    // The byte count 4 covers two samples, which lose their bits above bit 11. The third keeps
    // 0xF000.
    DicomImageReader::normalizeStoredBits(format, buffer.data(), 2 * sizeof(Uint16));
    EXPECT_EQ(buffer, (std::vector<Uint16>{0x0000, 0x0000, 0xF000}));
}

// --- Byte ranges of stored frame data ------------------------------------

const char *const mpeg4 = "1.2.840.10008.1.2.4.102";

// An MPEG-4 encapsulated object whose fragments of 100, 100 and 50 bytes form one 250-byte stream.
// range returns the bytes read, or "failed" when readFrameData returns a negative value.
class FrameDataRanges : public DcmtkDicomImageReaderTest
{
protected:
    void SetUp() override
    {
        fragments = fragmentsOf({100, 100, 50});
        for (const QByteArray &fragment : fragments)
            stream += fragment;
        file = encapsulatedObject(makeFormat(1, 16, 16, 8), mpeg4, pixelSequence({}, fragments));
        // Each test gets a fresh reader over the fixture's object.
        reader = std::make_unique<DcmtkDicomImageReader>(file.get());
    }

    QByteArray range(int64_t offset, int length)
    {
        QByteArray bytes(length, '\0');
        const int read = reader->readFrameData(0, offset, length, bytes.data());
        return read < 0 ? QByteArray("failed") : bytes.left(read);
    }

    std::vector<QByteArray> fragments;
    QByteArray stream;
    std::unique_ptr<DcmFileFormat> file;
    std::unique_ptr<DcmtkDicomImageReader> reader;
};

TEST_F(FrameDataRanges, EncapsulatedStreamIsOneRunOverAllFragments)
{
    // frameDataSize is the total of all fragments, 100 + 100 + 50.
    EXPECT_EQ(reader->frameDataSize(0), 250);
    struct Case
    {
        int64_t offset;
        int length;
        int64_t expectedStart;
        int expectedLength;
    } cases[] = {
        {150, 80, 150, 80}, // end of the second fragment, start of the third
        {-10, 100, 240, 10}, // counts back from the end
        {250, 20, 0, 20},    // wraps round
        {0, 250, 0, 250},
        {40, 10, 40, 10},   // jumps back to an earlier fragment
        {50, 100, 50, 100}, // continues from there
        {-250, 5, 0, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(range(c.offset, c.length), stream.mid(int(c.expectedStart), c.expectedLength)) << c.offset;
}

TEST_F(FrameDataRanges, StoredFrameOfAFileIsItsCompressedBytes)
{
    // MR_small_RLE's one fragment holds 6108 bytes; the decoded frame 8192.
    auto sample = load(QStringLiteral("MR_small_RLE.dcm"));
    ASSERT_TRUE(sample);
    DcmtkDicomImageReader fileReader(sample->file.get());
    EXPECT_EQ(fileReader.frameDataSize(0), 6108);
    QByteArray header(8, '\0');
    // These are the first 8 stored bytes of the fragment, not decoded pixels.
    ASSERT_EQ(fileReader.readFrameData(0, 0, 8, header.data()), 8);
    // The RLE header starts with its segment count, 2 for 16-bit samples.
    EXPECT_EQ(header.at(0), 2);
}

TEST_F(FrameDataRanges, RefusesWhatCannotBeRead)
{
    LogRecorder log;
    // A null destination is refused with -1.
    EXPECT_EQ(reader->readFrameData(0, 0, 10, nullptr), -1);
    // -251 reaches before the stream's start, one byte further back than -250, which works.
    EXPECT_EQ(range(-251, 10), QByteArray("failed"));
    // A negative frame has no size.
    EXPECT_EQ(reader->frameDataSize(-1), -1);
}

TEST_F(FrameDataRanges, AFrameIsFoundOnlyWhereItsFragmentsCanBe)
{
    // The range reads take the whole sequence as one frame's run: a video
    // without offset table is the same run for every frame, a table with
    // an entry per frame finds that frame, and a frame past the table's
    // entries or past the fragments is refused.
    const std::vector<QByteArray> parts = fragmentsOf({10, 20, 30});
    // Table offsets are item starts. Item 1 holds 10 bytes plus 8 of header, so item 2 starts at
    // 18 and item 3 at 18 + 20 + 8 = 46. Frame 1 is then 20 bytes and frame 2 is 30.
    auto tabled = encapsulatedObject(makeFormat(3, 16, 16, 8), mpeg4, pixelSequence({0, 18, 46}, parts));
    // With one fragment and no table, frame 1 would be item 2, which this sequence lacks.
    auto single = encapsulatedObject(makeFormat(1, 16, 16, 8), mpeg4, pixelSequence({}, {parts[0]}));
    struct Case
    {
        DcmFileFormat *object;
        int frame;
        int64_t size;
        QString error;
    } cases[] = {
        {file.get(), 1, 250, {}},
        {file.get(), 7, 250, {}},
        {tabled.get(), 1, 20, {}},
        {tabled.get(), 2, 30, {}},
        {tabled.get(), 3, -1, QStringLiteral("unable to find frame #3 offset in offset table")},
        {single.get(), 1, -1, QStringLiteral("error get fragment #2 for frame #1: ")},
    };
    for (const Case &c : cases) {
        LogRecorder log;
        DcmtkDicomImageReader caseReader(c.object);
        EXPECT_EQ(caseReader.frameDataSize(c.frame), c.size) << c.frame;
        // Only the first error line of each case is checked, by substring.
        const QString error = log.messages(Tessal::Log::Error).value(0);
        if (c.error.isEmpty())
            EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        else
            EXPECT_TRUE(error.contains(c.error)) << qPrintable(error);
    }
    DcmtkDicomImageReader tabledReader(tabled.get());
    QByteArray bytes(5, '\0');
    // Offset -5 counts back from the end of frame 2's own run, giving the last 5 bytes of its
    // fragment.
    ASSERT_EQ(tabledReader.readFrameData(2, -5, 5, bytes.data()), 5);
    EXPECT_EQ(bytes, parts[2].right(5));
}

TEST_F(FrameDataRanges, NativeDataIsReadFromFrameZeroOnly)
{
    // One frame or several: every frame's size is the whole pixel data, and
    // only frame 0 is read.
    for (const int frames : {1, 2}) {
        LogRecorder log;
        const ImagePixelFormat format = makeFormat(frames, 2, 2, 16);
        // Eight 16-bit samples make 16 bytes, the size given for frames 0, 1 and 5 alike.
        auto native = nativeObject(format, {1, 2, 3, 4, 5, 6, 7, 8});
        DcmtkDicomImageReader nativeReader(native.get());
        EXPECT_EQ(nativeReader.frameDataSize(0), 16) << frames;
        EXPECT_EQ(nativeReader.frameDataSize(1), 16) << frames;
        EXPECT_EQ(nativeReader.frameDataSize(5), 16) << frames;
        Uint16 values[2] = {};
        // Offset 4 skips two samples, so the 4 bytes read hold the values 3 and 4.
        EXPECT_EQ(nativeReader.readFrameData(0, 4, 4, values), 4);
        EXPECT_EQ(values[0], 3);
        EXPECT_EQ(values[1], 4);
        // A read from frame 1 fails and gives exactly one error line.
        EXPECT_EQ(nativeReader.readFrameData(1, 0, 4, values), -1);
        EXPECT_EQ(log.messages(Tessal::Log::Error).size(), 1) << frames;
        EXPECT_TRUE(log.messages(Tessal::Log::Error)
                        .value(0)
                        .endsWith(QStringLiteral("partial read frame #1 from uncompress data is not supported")))
            << frames;
    }
}

TEST_F(FrameDataRanges, EmptyFrameGivesNoBytes)
{
    auto empty = encapsulatedObject(makeFormat(1, 16, 16, 8), mpeg4, pixelSequence({}, {QByteArray()}));
    DcmtkDicomImageReader emptyReader(empty.get());
    char byte = 0;
    // An empty fragment gives a size of 0, and a read past its end returns 0 bytes rather than
    // failing.
    EXPECT_EQ(emptyReader.frameDataSize(0), 0);
    EXPECT_EQ(emptyReader.readFrameData(0, 5, 1, &byte), 0);
}

// --- Overlays ----------------------------------------------------------

class Overlays : public DcmtkDicomImageReaderTest
{
protected:
    // Two overlay frames of 2 rows x 10 columns packed one after the other.
    void SetUp() override
    {
        // The image itself is two 2 x 2 frames of zeros. Only overlay group 6002 is read.
        file = nativeObject(makeFormat(2, 2, 2, 16), {0, 0, 0, 0, 0, 0, 0, 0});
        // Frame 0 (bits 0-19): row 0 = 1010101010, row 1 = 1111100000.
        // Frame 1 (bits 20-39): row 0 = 0000000001, row 1 = 1100000000.
        std::vector<int> bits(40, 0);
        for (int i = 0; i < 10; i += 2)
            bits[size_t(i)] = 1;
        for (int i = 10; i < 15; ++i)
            bits[size_t(i)] = 1;
        bits[29] = 1;
        bits[30] = bits[31] = 1;
        QByteArray packed(6, '\0');
        // Bit i goes to byte i / 8 at bit i % 8, least significant first, so bits 0, 2, 4 and 6
        // give 0x55.
        for (int i = 0; i < 40; ++i)
            if (bits[size_t(i)])
                packed[i / 8] = char(packed[i / 8] | (1 << (i % 8)));
        DcmDataset *dataset = file->getDataset();
        // Overlay Rows, Overlay Columns and Overlay Data of group 6002.
        dataset->putAndInsertUint16(DcmTagKey(0x6002, 0x0010), 2);
        dataset->putAndInsertUint16(DcmTagKey(0x6002, 0x0011), 10);
        dataset->putAndInsertUint8Array(DcmTagKey(0x6002, 0x3000), reinterpret_cast<const Uint8 *>(packed.constData()),
                                        static_cast<unsigned long>(packed.size()));
        // The plane description the reads are given, matching the stored tags: two frames of 2
        // rows by 10 columns.
        overlay.numberOfFrames = 2;
        overlay.imageFrameOrigin = 1;
        overlay.rows = 2;
        overlay.columns = 10;
    }

    std::unique_ptr<DcmFileFormat> file;
    OverlayPlaneInfo overlay;
};

TEST_F(Overlays, PerFrameRowsStartOnByteBoundaries)
{
    DcmtkDicomImageReader reader(file.get());
    struct Case
    {
        int frame;
        std::vector<uint8_t> expected;
    } cases[] = {
        {0, {0x55, 0x01, 0x1F, 0x00}},
        {1, {0x00, 0x02, 0x03, 0x00}},
    };
    // With row padding, each 10-column row takes 2 bytes. In frame 0, row 0 sets columns 0, 2, 4,
    // 6 and 8 (0x55, 0x01), and row 1 sets columns 0 to 4 (0x1F, 0x00). In frame 1, row 0 sets
    // column 9 (0x02 in its second byte), and row 1 sets columns 0 and 1 (0x03).
    for (const Case &c : cases) {
        std::vector<uint8_t> plane(4, 0);
        // The first argument 2 picks the overlay in group 6002.
        ASSERT_TRUE(reader.readOverlay(2, c.frame, overlay, plane.data(), true));
        EXPECT_EQ(plane, c.expected) << "frame " << c.frame;
    }
    // Bits beyond each row's columns keep what the destination held.
    std::vector<uint8_t> plane(4, 0xFF);
    ASSERT_TRUE(reader.readOverlay(2, 0, overlay, plane.data(), true));
    // Bits 10 to 15 of each row's second byte keep the 0xFF: 0x01 | 0xFC = 0xFD and 0x00 | 0xFC =
    // 0xFC.
    EXPECT_EQ(plane, (std::vector<uint8_t>{0x55, 0xFD, 0x1F, 0xFC}));
}

TEST_F(Overlays, WholePlaneIsCopiedPacked)
{
    DcmtkDicomImageReader reader(file.get());
    std::vector<uint8_t> plane(3, 0);
    // Without row padding, the 20 bits of frame 0 fill 3 bytes as stored. Bit 8 and bits 10 to 14
    // make 0x7D in the second byte.
    ASSERT_TRUE(reader.readOverlay(2, 0, overlay, plane.data(), false));
    EXPECT_EQ(plane, (std::vector<uint8_t>{0x55, 0x7D, 0x00}));
}

TEST_F(Overlays, RefusesPlanesTheFileDoesNotHold)
{
    DcmtkDicomImageReader reader(file.get());
    std::vector<uint8_t> plane(64, 0);
    LogRecorder log;
    // Group 6000 holds no overlay in this object.
    EXPECT_FALSE(reader.readOverlay(0, 0, overlay, plane.data(), true));
    EXPECT_TRUE(log.messages(Tessal::Log::Error).value(0).endsWith(QStringLiteral("no overlay data")));
    EXPECT_FALSE(reader.readOverlay(3, 0, overlay, plane.data(), true));  // odd groups are private
    EXPECT_FALSE(reader.readOverlay(32, 0, overlay, plane.data(), true)); // beyond 601E
    EXPECT_FALSE(reader.readOverlay(2, 2, overlay, plane.data(), true));  // not an overlay frame

    // A description larger than the stored bits fails before reading.
    OverlayPlaneInfo lying = overlay;
    lying.rows = 65535;
    lying.columns = 65535;
    // 65535 x 65535 bits per frame far exceed the 48 bits stored in 6 bytes, in both the padded
    // and the packed modes.
    EXPECT_FALSE(reader.readOverlay(2, 1, lying, plane.data(), true));
    EXPECT_FALSE(reader.readOverlay(2, 0, lying, plane.data(), false));
}

TEST(OverlayPlaneInfoTest, ByteCountsDoNotOverflow)
{
    OverlayPlaneInfo info;
    info.numberOfFrames = 1;
    info.imageFrameOrigin = 1;
    info.rows = 5;
    info.columns = 3;
    // 5 x 3 = 15 bits, packed into 2 bytes. Padding each 3-column row to 1 byte gives 5 bytes.
    EXPECT_EQ(info.bitsPerFrame(), 15);
    EXPECT_EQ(info.packedByteCount(), 2);
    EXPECT_EQ(info.rowPaddedByteCount(), 5);
    info.rows = info.columns = 65535;
    // 65535 x 65535 = 4294836225 exceeds a 32-bit int, so the count must be kept in 64 bits.
    EXPECT_EQ(info.bitsPerFrame(), int64_t(65535) * 65535);
}

} // namespace
