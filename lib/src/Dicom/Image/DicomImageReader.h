#pragma once

#include "Dicom/Image/DicomImageMetaDataReader.h"
#include "Dicom/Image/ImagePixelFormat.h"
#include "Imaging/RenderTable/RenderTable.h"
#include "Dicom/Image/OverlayPlaneInfo.h"
#include "Imaging/2D/Window.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace Tessal {
namespace Dicom {

class FrameTagView;

// Reads the pixel data of one image object: decoded frames, the stored
// (still compressed) bytes of a frame in ranges, and overlay planes; and,
// statically, what an image's tags say about its display.

class DicomImageReader : public DicomImageMetaDataReader
{
public:
    virtual ~DicomImageReader();

    // destination holds at least frameByteSize() rounded up to even bytes.
    virtual bool readFrame(int frame, const ImagePixelFormat &format, void *destination) = 0;
    // overlayGroup is added to 0x6000. Per frame, each row of the
    // destination starts on a byte boundary; otherwise the first overlay
    // frame is copied packed.
    virtual bool readOverlay(int overlayGroup, int frame, const OverlayPlaneInfo &overlay, void *destination,
                             bool perFrame) = 0;
    // Bytes copied, or -1. A negative offset counts back from the end.
    virtual int readFrameData(int frame, int64_t offset, int length, void *destination) = 0;
    virtual int64_t frameDataSize(int frame) = 0;

    // Clears the bits above Bits Stored of unsigned samples and sign-extends
    // signed samples from High Bit, over at most byteCount bytes.
    static void normalizeStoredBits(const ImagePixelFormat &format, void *buffer, int64_t byteCount);

    // Empty when Window Center or Window Width is missing.
    static QVector<Window> readWindows(const DicomTagReader &source, int frame);
    static QVector<Window> readWindows(const TagsHierarchy &source, int frame);
    // overlayIndex is added to group 0x6000.
    static OverlayPlaneInfo readOverlayPlaneInfo(const DicomTagReader &source, int overlayIndex);
    static OverlayPlaneInfo readOverlayPlaneInfo(const TagsHierarchy &source, int overlayIndex);

    static bool isPaletteColor(const FrameTagView &view);
    static RenderTable paletteColorTable(const FrameTagView &view, const QString &name);
    static int voiLutCount(const FrameTagView &view);
    static RenderTable voiLutTable(const FrameTagView &view, int index, const Window &window,
                                        const QString &name);

    // Entries are read from data, which must hold entryCount entries.
    static RenderTable colorTableFromLut8(const QString &name, const QByteArray &red, const QByteArray &green,
                                               const QByteArray &blue, int entryCount, int firstMapped,
                                               int maximum);
    static RenderTable colorTableFromLut16(const QString &name, const QByteArray &red, const QByteArray &green,
                                                const QByteArray &blue, int entryCount, int firstMapped,
                                                int maximum);
    static RenderTable greyTableFromLut8(const QString &name, const QByteArray &data, int entryCount,
                                              int firstMapped, int maximum, bool inverted, const Window &window);
    static RenderTable greyTableFromLut16(const QString &name, const QVector<uint16_t> &data, int entryCount,
                                               int firstMapped, int maximum, bool inverted, const Window &window);
};

} // namespace Dicom
} // namespace Tessal
