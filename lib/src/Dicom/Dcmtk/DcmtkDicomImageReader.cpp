/*
 * Reads whole pixel frames, overlay planes and raw byte ranges of one frame from a DCMTK file
 * format. Whole frames go through the toolkit's decompression, except JPEG 2000, which goes to
 * DcmtkJpeg2000Decoder, and native YBR 4:2:2, which is expanded here. findFrameFragments maps a
 * frame to a run of pixel items, using the basic offset table or, when the table cannot decide,
 * the item count. readFrameData and frameDataSize share state set by prepareFrame: the located
 * pixel element or sequence, the prepared frame's length and a fragment cursor that lets
 * consecutive range reads continue without a rescan.
 */
#include "Dicom/Dcmtk/DcmtkDicomImageReader.h"

#include "Dicom/Dcmtk/DcmtkJpeg2000Decoder.h"
#include "Dicom/DicomLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Tessal {
namespace Dicom {

namespace {

QString conditionText(const OFCondition &condition)
{
    return QString::fromLocal8Bit(condition.text());
}

bool isJpeg2000(const OFString &transferSyntax)
{
    return transferSyntax == "1.2.840.10008.1.2.4.90" || transferSyntax == "1.2.840.10008.1.2.4.91";
}

// The pixel sequence of the pixel data as it was stored in the file, or
// null for native data.
DcmPixelSequence *storedPixelSequence(DcmElement *element)
{
    // Only a DcmPixelData can hold a sequence. The original representation key selects the
    // encapsulated form as read from the file, and a failed lookup gives null after a debug log.
    auto *pixelData = dynamic_cast<DcmPixelData *>(element);
    if (!pixelData)
        return nullptr;
    E_TransferSyntax transferSyntax = EXS_Unknown;
    const DcmRepresentationParameter *parameter = nullptr;
    pixelData->getOriginalRepresentationKey(transferSyntax, parameter);
    DcmPixelSequence *sequence = nullptr;
    const OFCondition status = pixelData->getEncapsulatedRepresentation(transferSyntax, parameter, sequence);
    if (status.bad()) {
        logDebug(__FILE__, __LINE__, QStringLiteral("unable to read pixel data sequence: %1").arg(conditionText(status)));
        return nullptr;
    }
    return sequence;
}

uint32_t littleEndian32(const Uint8 *bytes)
{
    // Offset table entries are 32-bit little-endian values.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

int64_t bringIntoRange(int64_t offset, uint32_t length)
{
    // Negative offsets count from the end. With length 100, offset -10 gives 90 and offset 40
    // gives 40.
    return (offset + int64_t(length)) % int64_t(length);
}

// Copies bits counted from the least significant bit of byte 0; the
// destination's other bits stay as they are.
void copyBits(const uint8_t *source, int64_t sourceBit, uint8_t *destination, int64_t destinationBit, int64_t count)
{
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = sourceBit + i;
        const int64_t to = destinationBit + i;
        // Bits are numbered least significant first within each byte. For example, bit 9 is mask
        // 0x02 of byte 1.
        const uint8_t bit = uint8_t(1u << (to % 8));
        if (source[from / 8] & (1u << (from % 8)))
            destination[to / 8] |= bit;
        else
            destination[to / 8] &= uint8_t(~bit);
    }
}

} // namespace

DcmtkDicomImageReader::DcmtkDicomImageReader(DcmFileFormat *fileFormat)
    : m_fileFormat(fileFormat)
{
}

DcmtkDicomImageReader::~DcmtkDicomImageReader() = default;

DcmtkDicomImageReader::FrameFragments DcmtkDicomImageReader::findFrameFragments(DcmPixelSequence *sequence,
                                                                                int frame, int numberOfFrames)
{
    // The result names the first pixel item and the item count. A firstItem of 0 means not found,
    // since item 0 is always the offset table.
    FrameFragments none;
    if (!sequence || frame < 0 || numberOfFrames <= 0)
        return none;
    const unsigned long itemCount = sequence->card();
    DcmPixelItem *table = nullptr;
    OFCondition status = sequence->getItem(table, 0);
    if (status.bad() || !table) {
        logError(__FILE__, __LINE__, QStringLiteral("unable to read offset table: %1").arg(conditionText(status)));
        return none;
    }
    // With exactly one item per frame, frame f is item f+1 and the table is not read. For example,
    // 3 frames in 4 items put frame 2 at item 3.
    if (itemCount == static_cast<unsigned long>(numberOfFrames) + 1)
        return {static_cast<unsigned long>(frame) + 1, 1};

    const uint32_t tableLength = table->getLength();
    if (tableLength == 0) {
        // An empty table resolves only a single frame, which takes every fragment. With several
        // frames, the failure is logged.
        if (numberOfFrames < 2 && itemCount > 1)
            return {1, itemCount - 1};
        if (numberOfFrames >= 2)
            logError(__FILE__, __LINE__, QStringLiteral("unable to determine frame fragments without offset table"));
        return none;
    }
    // Every frame needs a 4-byte entry; 10 frames need at least 40 bytes of table.
    const uint64_t neededLength = 4 * uint64_t(numberOfFrames);
    if (tableLength < neededLength) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("invalid offset table size: %1 instead of %2").arg(tableLength).arg(neededLength));
        return none;
    }
    // A frame without an entry of its own would be looked up past the end of
    // the table, in memory that is not pixel data.
    if (4 * (uint64_t(frame) + 1) > tableLength) {
        logError(__FILE__, __LINE__, QStringLiteral("unable to find frame #%1 offset in offset table").arg(frame));
        return none;
    }
    Uint8 *entries = nullptr;
    status = table->getUint8Array(entries);
    if (status.bad() || !entries) {
        logError(__FILE__, __LINE__, QStringLiteral("unable to read offset table: %1").arg(conditionText(status)));
        return none;
    }
    const uint32_t frameOffset = littleEndian32(entries + 4 * frame);
    // The last frame with an entry has no next offset, so it takes every remaining item.
    const bool hasNext = tableLength >= 4 * (uint64_t(frame) + 2);
    const uint32_t nextOffset = hasNext ? littleEndian32(entries + 4 * (frame + 1)) : 0;

    FrameFragments found;
    // Offsets count from the first fragment's item header, and each item adds its length plus 8
    // header bytes. Fragments of 100 and 200 bytes start at 0 and 108, and a third starts at 316.
    uint64_t runningOffset = 0;
    for (unsigned long index = 1; index < itemCount; ++index) {
        DcmPixelItem *item = nullptr;
        status = sequence->getItem(item, index);
        if (status.bad() || !item) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("unable to read pixel item #%1: %2").arg(index).arg(conditionText(status)));
            return none;
        }
        if (found.firstItem == 0) {
            // Frame 0 always starts at item 1, whatever its table entry says.
            if (frame == 0 || runningOffset == frameOffset) {
                found.firstItem = index;
                found.count = 1;
            }
        } else if (hasNext && runningOffset >= nextOffset) {
            break;
        } else {
            ++found.count;
        }
        runningOffset += uint64_t(item->getLength()) + 8;
    }
    // A frame offset that matches no item start is treated as not found.
    if (found.firstItem == 0) {
        logError(__FILE__, __LINE__, QStringLiteral("unable to find frame #%1 offset in offset table").arg(frame));
        return none;
    }
    return found;
}

bool DcmtkDicomImageReader::readFrame(int frame, const ImagePixelFormat &format, void *destination)
{
    if (!format.isUsable() || !destination || !m_fileFormat || !m_fileFormat->getDataset()
        || !m_fileFormat->getMetaInfo())
        return false;
    if (frame < 0 || frame >= format.numberOfFrames) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("invalid frame #%1 of %2 frames").arg(frame).arg(format.numberOfFrames));
        return false;
    }
    DcmDataset *dataset = m_fileFormat->getDataset();
    OFString transferSyntax;
    m_fileFormat->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax);

    DcmElement *pixelData = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, pixelData).bad() || !pixelData) {
        logError(__FILE__, __LINE__, QStringLiteral("PixelData tag reading error"));
        return false;
    }
    if (isJpeg2000(transferSyntax))
        return readJpeg2000Frame(pixelData, frame, format, destination);

    const int64_t frameSize = format.frameByteSize();
    // An odd frame size gets one pad byte, so 3 bytes need a 4-byte buffer. The toolkit's own
    // frame size must equal the format's exactly and the buffer must fit in 32 bits.
    const int64_t bufferSize = frameSize + (frameSize & 1);
    // Native 4:2:2 data skips the toolkit size check and reads the stored bytes directly.
    if (isNativeYbr422(dataset, pixelData, format))
        return readNativeYbr422Frame(pixelData, frame, format, destination);
    Uint32 dcmtkFrameSize = 0;
    if (bufferSize > int64_t(UINT32_MAX) || pixelData->getUncompressedFrameSize(dataset, dcmtkFrameSize).bad()
        || int64_t(dcmtkFrameSize) != frameSize) {
        logError(__FILE__, __LINE__, QStringLiteral("invalid frame size"));
        return false;
    }

    Uint32 startFragment = 0;
    // For later frames of encapsulated data, the start fragment found in the table is passed on.
    // Frame 0, native data and an unresolved frame pass 0.
    if (frame > 0) {
        if (DcmPixelSequence *sequence = storedPixelSequence(pixelData)) {
            const FrameFragments fragments = findFrameFragments(sequence, frame, format.numberOfFrames);
            startFragment = Uint32(fragments.firstItem);
        }
    }
    OFString colorModel;
    const OFCondition status = pixelData->getUncompressedFrame(dataset, Uint32(frame), startFragment, destination,
                                                               Uint32(bufferSize), colorModel, nullptr);
    if (status.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("unable to load image frame #%1: %2").arg(frame).arg(conditionText(status)));
        return false;
    }
    // Normalization runs over the unpadded frame size.
    normalizeStoredBits(format, destination, frameSize);
    return true;
}

bool DcmtkDicomImageReader::isNativeYbr422(DcmDataset *dataset, DcmElement *pixelData, const ImagePixelFormat &format)
{
    // Only 8-bit, three-sample data with a 4:2:2 photometric interpretation qualifies, and only
    // when the element has a defined, non-zero length; undefined length marks encapsulated data.
    if (format.samplesPerPixel != 3 || format.bitsAllocated != 8)
        return false;
    OFString photometric;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (photometric != "YBR_FULL_422" && photometric != "YBR_PARTIAL_422")
        return false;
    const Uint32 length = pixelData->getLength();
    return length != 0 && length != DCM_UndefinedLength;
}

// Native 4:2:2 data stores two luminance samples and one shared pair of
// chroma samples per two pixels; the frame comes out as full YBR triplets.
bool DcmtkDicomImageReader::readNativeYbr422Frame(DcmElement *pixelData, int frame, const ImagePixelFormat &format,
                                                  void *destination)
{
    // Storage is 2 bytes per pixel, so a 4 by 4 frame is 32 bytes and frame 1 starts at byte 32.
    // Odd column counts are refused, and the frame must lie within the element.
    const int64_t storedSize = int64_t(format.rows) * int64_t(format.columns) * 2;
    const int64_t start = storedSize * frame;
    if ((format.columns & 1) || start + storedSize > int64_t(pixelData->getLength())) {
        logError(__FILE__, __LINE__, QStringLiteral("invalid frame size"));
        return false;
    }
    std::vector<uint8_t> stored(static_cast<size_t>(storedSize));
    const OFCondition status = pixelData->getPartialValue(stored.data(), Uint32(start), Uint32(storedSize));
    if (status.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("unable to load image frame #%1: %2").arg(frame).arg(conditionText(status)));
        return false;
    }
    auto *out = static_cast<uint8_t *>(destination);
    // Each 4 stored bytes (two luma, then the shared pair) become two triplets. For example, 10 20
    // 30 40 becomes 10 30 40 20 30 40, so the output holds rows times columns times 3 bytes.
    for (int64_t pair = 0; pair < storedSize / 4; ++pair) {
        const uint8_t *in = stored.data() + 4 * pair;
        uint8_t *pixels = out + 6 * pair;
        pixels[0] = in[0];
        pixels[1] = in[2];
        pixels[2] = in[3];
        pixels[3] = in[1];
        pixels[4] = in[2];
        pixels[5] = in[3];
    }
    return true;
}

bool DcmtkDicomImageReader::readJpeg2000Frame(DcmElement *pixelData, int frame, const ImagePixelFormat &format,
                                              void *destination)
{
    DcmPixelSequence *sequence = storedPixelSequence(pixelData);
    if (!sequence)
        return false;
    const FrameFragments fragments = findFrameFragments(sequence, frame, format.numberOfFrames);
    if (fragments.firstItem == 0)
        return false;

    std::vector<DcmPixelItem *> items;
    uint64_t byteCount = 0;
    OFCondition status = EC_Normal;
    // Collection stops at the first item that cannot be fetched. The last fetch's status, an empty
    // or zero-length result, or a short item list all end the read.
    for (unsigned long index = fragments.firstItem; index < fragments.firstItem + fragments.count; ++index) {
        DcmPixelItem *item = nullptr;
        status = sequence->getItem(item, index);
        if (!item)
            break;
        items.push_back(item);
        byteCount += item->getLength();
    }
    if (status.bad() || items.empty() || byteCount == 0) {
        logError(__FILE__, __LINE__, QStringLiteral("unable to extract compressed pixdata"));
        return false;
    }
    if (items.size() != fragments.count)
        return false;

    const int64_t frameSize = format.frameByteSize();
    DcmtkJpeg2000Decoder decoder(std::move(items));
    // The buffer size is padded to even as in readFrame.
    switch (decoder.decode(format, destination, frameSize + (frameSize & 1))) {
    case DcmtkJpeg2000Decoder::Result::Decoded:
        break;
    case DcmtkJpeg2000Decoder::Result::NoCodec:
        logError(__FILE__, __LINE__, QStringLiteral("no suitable jpeg2000 codec found"));
        return false;
    case DcmtkJpeg2000Decoder::Result::DecodeFailed:
        logError(__FILE__, __LINE__, QStringLiteral("unable to decompress pixdata from JPEG2000"));
        return false;
    case DcmtkJpeg2000Decoder::Result::FormatNotSupported:
        logError(__FILE__, __LINE__, QStringLiteral("format not supported"));
        return false;
    }
    normalizeStoredBits(format, destination, frameSize);
    return true;
}

bool DcmtkDicomImageReader::readOverlay(int overlayGroup, int frame, const OverlayPlaneInfo &overlay,
                                        void *destination, bool perFrame)
{
    if (!overlay.isValid() || !destination || !m_fileFormat || !m_fileFormat->getDataset())
        return false;
    // Overlays live in the even groups 6000-601E; odd groups are private.
    if (overlayGroup < 0 || overlayGroup > 0x1E || (overlayGroup & 1))
        return false;
    // The origin is 1-based and the comparison is 0-based. For example, origin 3 with 2 frames
    // accepts frames 2 and 3.
    const int64_t firstFrame = int64_t(overlay.imageFrameOrigin) - 1;
    if (frame < firstFrame || frame > firstFrame - 1 + overlay.numberOfFrames)
        return false;

    DcmElement *data = nullptr;
    // The group offset is added to 6000, and element 3000 holds the packed overlay bits.
    const DcmTagKey key(Uint16(0x6000 + overlayGroup), 0x3000);
    if (m_fileFormat->getDataset()->findAndGetElement(key, data).bad() || !data) {
        logError(__FILE__, __LINE__, QStringLiteral("no overlay data"));
        return false;
    }
    const int64_t available = int64_t(data->getLength());
    const int64_t bits = overlay.bitsPerFrame();

    if (!perFrame) {
        // Without per-frame reading, the packed bytes are copied unchanged from the start of the
        // element.
        const int64_t byteCount = overlay.packedByteCount();
        if (byteCount > available) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("overlay data too short: %1 bytes instead of %2").arg(available).arg(byteCount));
            return false;
        }
        return data->getPartialValue(destination, 0, Uint32(byteCount)).good();
    }

    // Example: a 10 by 10 overlay has 100 bits per frame. Its second frame starts at bit 100, so
    // firstByte is 12 and byteCount is 13, covering bits 96 to 199.
    const int64_t firstBit = (int64_t(frame) - firstFrame) * bits;
    const int64_t firstByte = firstBit / 8;
    const int64_t byteCount = (firstBit + bits - 1) / 8 - firstByte + 1;
    if (firstByte + byteCount > available) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("overlay data too short: %1 bytes instead of %2")
                     .arg(available)
                     .arg(firstByte + byteCount));
        return false;
    }
    std::vector<uint8_t> plane(static_cast<size_t>(byteCount));
    if (data->getPartialValue(plane.data(), Uint32(firstByte), Uint32(byteCount)).bad())
        return false;
    auto *out = static_cast<uint8_t *>(destination);
    // Each output row starts on a byte boundary. With 10 columns, rows take 2 bytes, so row r is
    // written from bit 16r while reading from bit firstBit % 8 + 10r of the plane.
    const int64_t rowBytes = (int64_t(overlay.columns) + 7) / 8;
    for (int64_t row = 0; row < overlay.rows; ++row)
        copyBits(plane.data(), firstBit % 8 + row * overlay.columns, out, row * rowBytes * 8, overlay.columns);
    return true;
}

int DcmtkDicomImageReader::readFrameData(int frame, int64_t offset, int length, void *destination)
{
    // The result is the byte count copied, 0 for an empty frame or -1 on failure.
    if (!destination || length < 0 || !prepareFrame(frame))
        return -1;
    if (m_rangeRoutine == RangeRoutine::Native)
        return readNativeRange(frame, offset, length, destination);
    return readEncapsulatedRange(frame, offset, length, destination);
}

int64_t DcmtkDicomImageReader::frameDataSize(int frame)
{
    if (!prepareFrame(frame))
        return -1;
    return m_frameDataLength;
}

bool DcmtkDicomImageReader::prepareFrame(int frame)
{
    // Asking again for the prepared frame keeps its state and the fragment cursor.
    if (frame == m_preparedFrame && m_rangeRoutine != RangeRoutine::None)
        return true;
    if (frame < 0 || !m_fileFormat || !m_fileFormat->getDataset())
        return false;
    DcmDataset *dataset = m_fileFormat->getDataset();

    // The pixel element or sequence is looked up once and kept for every frame. A defined,
    // non-zero length means native data; otherwise the stored sequence is used.
    if (!m_pixelElement && !m_pixelSequence) {
        DcmElement *element = nullptr;
        if (dataset->findAndGetElement(DCM_PixelData, element).bad()) {
            logError(__FILE__, __LINE__, QStringLiteral("PixelData tag reading error"));
            return false;
        }
        if (!element)
            return false;
        const Uint32 length = element->getLength();
        if (length != 0 && length != DCM_UndefinedLength)
            m_pixelElement = element;
        else if (!(m_pixelSequence = storedPixelSequence(element)))
            return false;
    }

    if (m_pixelSequence) {
        // Video streams have no offset table: the whole sequence is one run.
        const FrameFragments fragments = findFrameFragments(m_pixelSequence, frame, 1);
        if (fragments.firstItem == 0)
            return false;
        uint64_t total = 0;
        for (unsigned long index = fragments.firstItem; index < fragments.firstItem + fragments.count; ++index) {
            DcmPixelItem *item = nullptr;
            const OFCondition status = m_pixelSequence->getItem(item, index);
            if (status.bad() || !item) {
                logError(__FILE__, __LINE__,
                         QStringLiteral("error get fragment #%1 for frame #%2: %3")
                             .arg(index)
                             .arg(frame)
                             .arg(conditionText(status)));
                return false;
            }
            total += item->getLength();
        }
        // Range reads work with 32-bit lengths, so a frame whose fragments exceed UINT32_MAX bytes
        // is refused.
        if (total > UINT32_MAX) {
            logError(__FILE__, __LINE__, QStringLiteral("frame #%1 data too large: %2 bytes").arg(frame).arg(total));
            return false;
        }
        m_frameDataLength = uint32_t(total);
        m_rangeRoutine = RangeRoutine::Encapsulated;
        m_currentFragment = uint32_t(fragments.firstItem);
        m_firstFragment = uint32_t(fragments.firstItem);
    } else {
        m_frameDataLength = m_pixelElement->getLength();
        m_rangeRoutine = RangeRoutine::Native;
        m_currentFragment = 0;
        m_firstFragment = 0;
    }
    // The cursor moves back to the start of the new frame's first fragment.
    m_fragmentStart = 0;
    m_preparedFrame = frame;
    return true;
}

int DcmtkDicomImageReader::readNativeRange(int frame, int64_t offset, int length, void *destination)
{
    // Native data offers only frame 0, whose data is the whole element.
    if (frame != 0) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("partial read frame #%1 from uncompress data is not supported").arg(frame));
        return -1;
    }
    if (m_frameDataLength == 0)
        return 0;
    // Offsets down to minus the length are accepted, and the count is clipped to what remains.
    // Reading 50 bytes at -10 of 100 yields 10 bytes from position 90.
    if (offset < -int64_t(m_frameDataLength))
        return -1;
    const int64_t position = bringIntoRange(offset, m_frameDataLength);
    const int64_t count = std::min<int64_t>(length, int64_t(m_frameDataLength) - position);
    const OFCondition status = m_pixelElement->getPartialValue(destination, Uint32(position), Uint32(count));
    if (status.bad()) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("error read part frame #%1 from uncompressed data: %2").arg(0).arg(conditionText(status)));
        return -1;
    }
    return int(count);
}

int DcmtkDicomImageReader::readEncapsulatedRange(int frame, int64_t offset, int length, void *destination)
{
    if (m_frameDataLength == 0)
        return 0;
    if (offset < -int64_t(m_frameDataLength))
        return -1;
    const int64_t position = bringIntoRange(offset, m_frameDataLength);
    const int64_t count = std::min<int64_t>(length, int64_t(m_frameDataLength) - position);

    uint32_t current = m_currentFragment;
    int64_t fragmentStart = m_fragmentStart;
    DcmPixelItem *item = nullptr;
    auto fetch = [&](uint32_t index) {
        item = nullptr;
        const OFCondition status = m_pixelSequence->getItem(item, index);
        if (status.bad() || !item) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("error get fragment #%1, frame #%2: %3")
                         .arg(index)
                         .arg(frame)
                         .arg(conditionText(status)));
            return false;
        }
        return true;
    };
    if (!fetch(current))
        return -1;
    // A position outside the cursor's fragment rescans from the frame's first fragment. With
    // fragments of 100 and 50 bytes, position 120 lands in the second fragment, which starts at
    // 100, at offset 20 within it.
    if (position < fragmentStart || position >= fragmentStart + int64_t(item->getLength())) {
        current = m_firstFragment;
        fragmentStart = 0;
        if (!fetch(current))
            return -1;
        while (position >= fragmentStart + int64_t(item->getLength())) {
            fragmentStart += item->getLength();
            if (!fetch(++current))
                return -1;
        }
    }

    auto *out = static_cast<uint8_t *>(destination);
    int64_t copied = 0;
    // The copy may cross fragment boundaries, fetching the next item each time the current one is
    // used up.
    while (copied < count) {
        const int64_t within = position + copied - fragmentStart;
        const int64_t fragmentLength = item->getLength();
        if (within >= fragmentLength) {
            fragmentStart += fragmentLength;
            if (!fetch(++current))
                return -1;
            continue;
        }
        const int64_t chunk = std::min(count - copied, fragmentLength - within);
        const OFCondition status = item->getPartialValue(out + copied, Uint32(within), Uint32(chunk));
        if (status.bad()) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("error read fragment #%1[%2-%3] frame #%4: %5")
                         .arg(current)
                         .arg(within)
                         .arg(within + chunk)
                         .arg(frame)
                         .arg(conditionText(status)));
            return -1;
        }
        copied += chunk;
    }
    // The cursor is saved only after a complete read, so a failed read leaves the previous cursor
    // in place.
    m_currentFragment = current;
    m_fragmentStart = fragmentStart;
    return int(count);
}

} // namespace Dicom
} // namespace Tessal
