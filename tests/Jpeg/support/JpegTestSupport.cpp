/*
 * Helpers for the JPEG encoder tests. They build synthetic images whose row padding and channel
 * order follow the format. An image is encoded either by the encoder under test into a
 * MemoryStream or by TurboJPEG, then decoded back with TurboJPEG so meanAbsoluteError can compare
 * it with the source pixels. MemoryStream can cap how many bytes it stores, and ThreadsPool runs
 * encoder jobs on real threads in batches. Gray8 uses one byte per pixel and every other format
 * uses four, with Rgbx32 in R,G,B order and the rest in B,G,R order.
 */
#include "JpegTestSupport.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace JpegTest {

// Every call is counted, refused ones included. With a limit, only what still fits is stored: with
// limit 10 and 8 bytes held, a 5-byte write stores 2 and returns 2, and later writes return 0.
std::int64_t MemoryStream::write(const std::uint8_t *data, std::int64_t size)
{
    ++writeCalls;
    std::int64_t accepted = size;
    if (m_limit >= 0)
        accepted = std::min<std::int64_t>(size, m_limit - std::int64_t(bytes.size()));
    if (accepted <= 0)
        return 0;
    bytes.insert(bytes.end(), data, data + accepted);
    return accepted;
}

// Starts up to m_threads threads, joins them all, then starts the next batch, so 5 ranges on 2
// threads run as {0,1}, {2,3}, {4}. Each job gets its range index and bounds.
void ThreadsPool::run(const Job &job, const std::vector<Range> &ranges)
{
    std::size_t next = 0;
    while (next < ranges.size()) {
        std::vector<std::thread> threads;
        for (int t = 0; t < m_threads && next < ranges.size(); ++t, ++next)
            threads.emplace_back([&job, &ranges, next] {
                job(int(next), ranges[next].first, ranges[next].second);
            });
        for (std::thread &thread : threads)
            thread.join();
    }
}

namespace {

Image blank(int width, int height, int format, int padding)
{
    Image image;
    image.width = width;
    image.height = height;
    image.format = format;
    // Width 10 with a four-byte format and padding 3 gives 43 bytes per line; the padding bytes
    // stay zero.
    image.bytesPerLine = width * (format == Jpeg::Gray8 ? 1 : 4) + padding;
    image.pixels.assign(std::size_t(image.bytesPerLine) * height, 0);
    return image;
}

void setPixel(Image &image, int x, int y, int r, int g, int b)
{
    std::uint8_t *p = image.pixels.data() + std::size_t(y) * image.bytesPerLine;
    if (image.format == Jpeg::Gray8) {
        p[x] = std::uint8_t(r);
        return;
    }
    p += 4 * x;
    if (image.format == Jpeg::Rgbx32) {
        p[0] = std::uint8_t(r);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(b);
    } else {
        // Any format other than Gray8 and Rgbx32 is stored blue first, matching the reordering in
        // meanAbsoluteError and the BGRX choice in encodeWithTurbo.
        p[0] = std::uint8_t(b);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(r);
    }
    // The fourth byte gets a fixed non-zero value rather than staying zero.
    p[3] = 0x5A;
}

} // namespace

Image makeImage(int width, int height, int format, int padding, unsigned seed)
{
    Image image = blank(width, height, format, padding);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The max keeps a width or height of 1 from dividing by zero; fx or fy is then always
            // 0.
            const double fx = double(x) / std::max(1, width - 1);
            const double fy = double(y) / std::max(1, height - 1);
            // Blue is high inside a centred disc whose squared radius is width*height/16, which
            // adds sharp edges to the smooth gradients; a 64x64 image gives a radius of 16.
            const bool disc = (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2)
                < (width * height) / 16;
            // Noise of up to 6 either way is clamped back into 0..255, and the fixed seed makes
            // each image repeatable.
            const int r = std::clamp(int(255 * fx) + noise(random), 0, 255);
            const int g = std::clamp(int(255 * fy) + noise(random), 0, 255);
            const int b = std::clamp((disc ? 220 : 40) + noise(random), 0, 255);
            setPixel(image, x, y, r, g, b);
        }
    return image;
}

Image makeNoise(int width, int height, int format, unsigned seed)
{
    Image image = blank(width, height, format, 0);
    std::mt19937 random(seed);
    // Every byte is random, the fourth byte of each pixel included, and rows carry no padding.
    for (auto &byte : image.pixels)
        byte = std::uint8_t(random());
    return image;
}

Decoded decodeWithTurbo(const std::vector<std::uint8_t> &jpeg, bool gray)
{
    Decoded result;
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return result;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace)
        == 0) {
        const int pixelFormat = gray ? TJPF_GRAY : TJPF_RGB;
        const int channels = gray ? 1 : 3;
        // Output rows are packed with no padding, which meanAbsoluteError relies on when it
        // indexes by decoded.width.
        result.pixels.resize(std::size_t(width) * height * channels);
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), result.pixels.data(), width,
                          width * channels, height, pixelFormat, TJFLAG_ACCURATEDCT)
            == 0) {
            result.ok = true;
            result.width = width;
            result.height = height;
            result.subsampling = subsampling;
        }
    }
    // Reached on every path after a successful init, so the handle is released when either the
    // header read or the decode fails; ok then stays false.
    tjDestroy(handle);
    return result;
}

double meanAbsoluteError(const Image &source, const Decoded &decoded)
{
    const bool gray = source.format == Jpeg::Gray8;
    const int channels = gray ? 1 : 3;
    double total = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const std::uint8_t *s = source.pixels.data() + std::size_t(y) * source.bytesPerLine;
            const std::uint8_t *d = decoded.pixels.data() + (std::size_t(y) * decoded.width + x) * channels;
            if (gray) {
                total += std::abs(int(s[x]) - int(d[0]));
                continue;
            }
            const std::uint8_t *p = s + 4 * x;
            // Source channels are reordered to R,G,B to match the decoded buffer.
            const int r = source.format == Jpeg::Rgbx32 ? p[0] : p[2];
            const int b = source.format == Jpeg::Rgbx32 ? p[2] : p[0];
            total += std::abs(r - int(d[0])) + std::abs(int(p[1]) - int(d[1])) + std::abs(b - int(d[2]));
        }
    // Averages over samples, not pixels, so a 2x2 RGB image divides by 12.
    return total / (double(source.width) * source.height * channels);
}

std::vector<std::uint8_t> encodeWithTurbo(const Image &image, int quality)
{
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    const bool gray = image.format == Jpeg::Gray8;
    const int pixelFormat = gray ? TJPF_GRAY : (image.format == Jpeg::Rgbx32 ? TJPF_RGBX : TJPF_BGRX);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> result;
    // TurboJPEG allocates out, and it is copied into result before tjFree releases it. An empty
    // vector means failure.
    if (tjCompress2(handle, image.pixels.data(), image.width, image.bytesPerLine, image.height, pixelFormat, &out,
                    &size, gray ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_ACCURATEDCT)
        == 0)
        result.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return result;
}

std::vector<std::uint8_t> encodeToBytes(const Image &image, int quality, const Jpeg::SimdConfig &config,
                                        Jpeg::ThreadPool *pool, bool *ok)
{
    // The stream is unlimited, and its bytes are returned even when encode fails, so callers must
    // check ok.
    MemoryStream stream;
    Jpeg::Encoder encoder(&stream, pool);
    encoder.setQuality(quality);
    const bool success = encoder.encode(image.info(), image.pixels.data(), &config);
    if (ok)
        *ok = success;
    return stream.bytes;
}

Jpeg::SimdConfig configForLanes(int bits, int bufferElement)
{
    Jpeg::SimdConfig config = Jpeg::SimdConfig::forMaxSimdBits(bits);
    // Only bufferElement is overridden on top of the preset for the given SIMD width.
    config.bufferElement = bufferElement;
    return config;
}

} // namespace JpegTest
