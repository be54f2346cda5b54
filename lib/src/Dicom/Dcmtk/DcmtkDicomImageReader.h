#pragma once

#include "Dicom/Image/DicomImageReader.h"

#include <cstdint>

class DcmDataset;
class DcmElement;
class DcmFileFormat;
class DcmPixelItem;
class DcmPixelSequence;

namespace Tessal {
namespace Dicom {

// Frame, byte-range and overlay reads from a DCMTK file format that its
// container keeps open. One thread at a time.
class DcmtkDicomImageReader : public DicomImageReader
{
public:
    struct FrameFragments
    {
        // Item index of the first fragment; 0 (the offset table) on failure.
        unsigned long firstItem = 0;
        unsigned long count = 0;
    };

    explicit DcmtkDicomImageReader(DcmFileFormat *fileFormat);
    ~DcmtkDicomImageReader() override;

    bool readFrame(int frame, const ImagePixelFormat &format, void *destination) override;
    bool readOverlay(int overlayGroup, int frame, const OverlayPlaneInfo &overlay, void *destination,
                     bool perFrame) override;
    int readFrameData(int frame, int64_t offset, int length, void *destination) override;
    int64_t frameDataSize(int frame) override;

    // Finds the items that hold one frame of encapsulated pixel data.
    static FrameFragments findFrameFragments(DcmPixelSequence *sequence, int frame, int numberOfFrames);

private:
    enum class RangeRoutine { None, Native, Encapsulated };

    static bool isNativeYbr422(DcmDataset *dataset, DcmElement *pixelData, const ImagePixelFormat &format);
    bool readNativeYbr422Frame(DcmElement *pixelData, int frame, const ImagePixelFormat &format, void *destination);
    bool readJpeg2000Frame(DcmElement *pixelData, int frame, const ImagePixelFormat &format, void *destination);
    bool prepareFrame(int frame);
    int readNativeRange(int frame, int64_t offset, int length, void *destination);
    int readEncapsulatedRange(int frame, int64_t offset, int length, void *destination);

    DcmFileFormat *m_fileFormat = nullptr;
    RangeRoutine m_rangeRoutine = RangeRoutine::None;
    DcmElement *m_pixelElement = nullptr;
    DcmPixelSequence *m_pixelSequence = nullptr;
    uint32_t m_frameDataLength = 0;
    int64_t m_fragmentStart = 0;
    uint32_t m_currentFragment = 0;
    uint32_t m_firstFragment = 0;
    int32_t m_preparedFrame = -1;
};

} // namespace Dicom
} // namespace Tessal
