/*
 * Decodes one JPEG 2000 frame by streaming its encapsulated fragments into OpenJPEG through a read
 * callback, then copying the decoded components into the caller's buffer. The constructor totals
 * the fragment lengths. decode first tries a raw codestream codec and then a JP2 codec. read
 * advances m_fragment and m_offset across fragment boundaries, and rewind resets that cursor
 * between attempts.
 */
#include "Dicom/Dcmtk/DcmtkJpeg2000Decoder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <openjpeg.h>

#include <cstring>
#include <memory>

namespace Tessal {
namespace Dicom {

namespace {

// These deleters let unique_ptr free the OpenJPEG objects on every way out of decode, including
// each continue to the next codec.
struct CodecDeleter
{
    void operator()(opj_codec_t *codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter
{
    void operator()(opj_stream_t *stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter
{
    void operator()(opj_image_t *image) const { opj_image_destroy(image); }
};

using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// C trampoline: OpenJPEG hands back the decoder that decode registered as the stream's user data.
OPJ_SIZE_T readFragments(void *buffer, OPJ_SIZE_T count, void *userData)
{
    return static_cast<DcmtkJpeg2000Decoder *>(userData)->read(buffer, count);
}

// Messages are dropped, so decode's Result is the only failure report.
void ignoreMessage(const char *, void *) {}

// The decoded image must cover the frame exactly; anything else would make
// the copy read outside OpenJPEG's buffers.
bool matchesFormat(const opj_image_t &image, const ImagePixelFormat &format)
{
    if (image.numcomps < OPJ_UINT32(format.samplesPerPixel) || !image.comps)
        return false;
    for (int c = 0; c < format.samplesPerPixel; ++c) {
        const opj_image_comp_t &component = image.comps[c];
        // For a 512 by 512 frame with 8 bits allocated, components of 512 by 512 with precision up
        // to 8 pass. A 256-wide or 12-bit component fails.
        if (!component.data || component.w != OPJ_UINT32(format.columns) || component.h != OPJ_UINT32(format.rows)
            || component.prec > OPJ_UINT32(format.bitsAllocated))
            return false;
    }
    return true;
}

} // namespace

// This total is what OpenJPEG is told it can read; fragments of 100 and 50 bytes give 150.
DcmtkJpeg2000Decoder::DcmtkJpeg2000Decoder(std::vector<DcmPixelItem *> fragments)
    : m_fragments(std::move(fragments))
{
    for (DcmPixelItem *fragment : m_fragments)
        m_totalLength += fragment->getLength();
}

void DcmtkJpeg2000Decoder::rewind()
{
    m_fragment = 0;
    m_offset = 0;
}

// Copies across fragment boundaries. With fragments of 100 and 50 bytes and a request for 120, it
// takes all 100 from the first, moves on and takes 20 from the second, leaving m_offset at 20. If
// a fragment's bytes can't be got, the read ends with what was copied, or with the end signal when
// nothing was.
size_t DcmtkJpeg2000Decoder::read(void *buffer, size_t count)
{
    auto *out = static_cast<unsigned char *>(buffer);
    size_t copied = 0;
    while (copied < count && m_fragment < m_fragments.size()) {
        DcmPixelItem *fragment = m_fragments[m_fragment];
        const uint32_t length = fragment->getLength();
        // A finished fragment, or an empty one, is passed over without copying.
        if (m_offset >= length) {
            ++m_fragment;
            m_offset = 0;
            continue;
        }
        Uint8 *data = nullptr;
        if (fragment->getUint8Array(data).bad() || !data)
            return copied > 0 ? copied : static_cast<size_t>(-1);
        const size_t chunk = std::min<size_t>(count - copied, length - m_offset);
        std::memcpy(out + copied, data + m_offset, chunk);
        copied += chunk;
        m_offset += uint32_t(chunk);
    }
    if (copied > 0)
        return copied;
    // Some encoders drop the end-of-codestream marker; OpenJPEG wants it.
    if (!m_endMarkerGiven && count >= 2) {
        out[0] = 0xFF;
        out[1] = 0xD9;
        m_endMarkerGiven = true;
        return 2;
    }
    // Minus one tells OpenJPEG that the stream has ended.
    return static_cast<size_t>(-1);
}

DcmtkJpeg2000Decoder::Result DcmtkJpeg2000Decoder::decode(const ImagePixelFormat &format, void *destination, int64_t destinationSize)
{
    // A raw codestream is tried first; if its header read fails, the loop falls through to JP2.
    const OPJ_CODEC_FORMAT codecFormats[] = {OPJ_CODEC_J2K, OPJ_CODEC_JP2};
    for (OPJ_CODEC_FORMAT codecFormat : codecFormats) {
        CodecPtr codec(opj_create_decompress(codecFormat));
        if (!codec)
            continue;
        opj_set_error_handler(codec.get(), ignoreMessage, nullptr);
        opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
        opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters))
            continue;
        StreamPtr stream(opj_stream_create(OPJ_SIZE_T(m_totalLength), OPJ_TRUE));
        if (!stream)
            continue;
        opj_stream_set_read_function(stream.get(), readFragments);
        opj_stream_set_user_data(stream.get(), this, nullptr);
        opj_stream_set_user_data_length(stream.get(), m_totalLength);

        opj_image_t *rawImage = nullptr;
        if (!opj_read_header(stream.get(), codec.get(), &rawImage)) {
            ImagePtr discard(rawImage);
            // discard frees any partial image, and rewind puts the cursor back at the first
            // fragment so the next codec reads from the start.
            rewind();
            continue;
        }
        ImagePtr image(rawImage);
        // A failure after a good header is final; no other codec is tried.
        if (!opj_decode(codec.get(), stream.get(), image.get()))
            return Result::DecodeFailed;
        // One-bit frames are not unpacked here.
        if (format.bitsAllocated == 1 || !matchesFormat(*image, format))
            return Result::FormatNotSupported;

        const int64_t pixels = int64_t(format.rows) * int64_t(format.columns);
        // destinationSize is checked against a full frame before anything is copied.
        if (destinationSize < format.frameByteSize())
            return Result::FormatNotSupported;
        const OPJ_INT32 *c0 = image->comps[0].data;
        // Each sample is narrowed from OpenJPEG's 32-bit value. For a 512 by 512 frame, pixels is
        // 262144, and the 16-bit path writes 524288 bytes.
        if (format.samplesPerPixel == 1 && format.bitsAllocated == 8) {
            auto *out = static_cast<uint8_t *>(destination);
            for (int64_t i = 0; i < pixels; ++i)
                out[i] = uint8_t(c0[i]);
        } else if (format.samplesPerPixel == 1 && format.bitsAllocated == 16) {
            auto *out = static_cast<uint16_t *>(destination);
            for (int64_t i = 0; i < pixels; ++i)
                out[i] = uint16_t(c0[i]);
        } else if (format.samplesPerPixel == 1 && format.bitsAllocated == 32) {
            auto *out = static_cast<uint32_t *>(destination);
            for (int64_t i = 0; i < pixels; ++i)
                out[i] = uint32_t(c0[i]);
        } else if (format.samplesPerPixel == 3 && format.bitsAllocated == 8) {
            const OPJ_INT32 *c1 = image->comps[1].data;
            const OPJ_INT32 *c2 = image->comps[2].data;
            auto *out = static_cast<uint8_t *>(destination);
            // Color is written interleaved: pixel i puts its three components at bytes 3i, 3i+1
            // and 3i+2.
            for (int64_t i = 0; i < pixels; ++i) {
                out[3 * i] = uint8_t(c0[i]);
                out[3 * i + 1] = uint8_t(c1[i]);
                out[3 * i + 2] = uint8_t(c2[i]);
            }
        } else {
            return Result::FormatNotSupported;
        }
        return Result::Decoded;
    }
    // This is reached when every codec attempt was abandoned at creation, setup, stream creation
    // or header read.
    return Result::NoCodec;
}

} // namespace Dicom
} // namespace Tessal
