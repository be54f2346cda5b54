#pragma once

#include "Encoder/ImageInfo.h"
#include "Encoder/OutputStream.h"
#include "Encoder/SimdConfig.h"
#include "Encoder/Tables.h"
#include "Encoder/ThreadPool.h"

#include <cstdint>

namespace Jpeg {

// Wall-clock seconds of the stages of one encode, for benchmarks: buffers and
// tables, the parallel scan jobs, joining their bits, byte stuffing, and the
// whole encode including the writes.
struct EncodeStageTimes
{
    double prepare = 0;
    double scan = 0;
    double join = 0;
    double stuff = 0;
    double total = 0;
};

// Writes baseline JFIF files: grey as one component, colour as YCbCr 4:2:0,
// the standard Huffman tables, one scan coded in parallel jobs.
class Encoder
{
public:
    Encoder(OutputStream *stream, ThreadPool *pool);

    // 1..100; anything else is refused and changes nothing.
    bool setQuality(int quality);
    int quality() const { return m_quality; }
    const QuantTable &luminanceQuant() const { return m_luminanceQuant; }
    const QuantTable &chrominanceQuant() const { return m_chrominanceQuant; }

    // One whole file per call. False for a missing stream or pixels, a size
    // outside 1..65535, an unknown format, rows shorter than the width, a
    // failed or short write, or memory running out.
    bool encode(const ImageInfo &image, const std::uint8_t *pixels, const SimdConfig *config);

    bool writeFileHeader(const ImageInfo &image);
    bool writeFrameHeader(const ImageInfo &image);
    bool writeScanHeader(const ImageInfo &image);
    bool writeEndOfImage();
    bool encodeScan(const ImageInfo &image, const std::uint8_t *pixels, const SimdConfig &config);

    const EncodeStageTimes &stageTimes() const { return m_stageTimes; }

private:
    OutputStream *m_stream;
    ThreadPool *m_pool;
    int m_quality = 75;
    QuantTable m_luminanceQuant {};
    QuantTable m_chrominanceQuant {};
    HuffmanTable m_dcLuminance;
    HuffmanTable m_acLuminance;
    HuffmanTable m_dcChrominance;
    HuffmanTable m_acChrominance;
    int m_luminanceQuantId = 0;
    int m_chrominanceQuantId = 1;
    int m_luminanceHuffmanId = 0;
    int m_chrominanceHuffmanId = 1;
    EncodeStageTimes m_stageTimes;
};

} // namespace Jpeg
