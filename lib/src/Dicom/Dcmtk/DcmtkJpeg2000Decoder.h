#pragma once

#include "Dicom/Image/ImagePixelFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class DcmPixelItem;

namespace Tessal {
namespace Dicom {

// Decodes one JPEG 2000 frame (raw codestream or JP2) whose bytes lie in the
// given fragments, feeding OpenJPEG straight from DCMTK's element buffers.
class DcmtkJpeg2000Decoder
{
public:
    enum class Result { Decoded, NoCodec, DecodeFailed, FormatNotSupported };

    explicit DcmtkJpeg2000Decoder(std::vector<DcmPixelItem *> fragments);

    // destinationSize is the byte size of destination. The caller reports
    // failures.
    Result decode(const ImagePixelFormat &format, void *destination, int64_t destinationSize);

    // OpenJPEG's read callback; public for the C trampoline only.
    size_t read(void *buffer, size_t count);

private:
    void rewind();

    std::vector<DcmPixelItem *> m_fragments;
    uint64_t m_totalLength = 0;
    size_t m_fragment = 0;
    uint32_t m_offset = 0;
    bool m_endMarkerGiven = false;
};

} // namespace Dicom
} // namespace Tessal
