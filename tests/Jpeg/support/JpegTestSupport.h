#pragma once

#include "Encoder/Encoder.h"
#include "Encoder/OutputStream.h"
#include "Encoder/ThreadPool.h"

#include <cstdint>
#include <vector>

namespace JpegTest {

// Appends to memory; optionally accepts only the first `limit` bytes.
class MemoryStream : public Jpeg::OutputStream
{
public:
    explicit MemoryStream(std::int64_t limit = -1) : m_limit(limit) {}
    std::int64_t write(const std::uint8_t *data, std::int64_t size) override;

    std::vector<std::uint8_t> bytes;
    int writeCalls = 0;

private:
    std::int64_t m_limit;
};

// Runs every range on a thread of its own, at most `threads` at once.
class ThreadsPool : public Jpeg::ThreadPool
{
public:
    explicit ThreadsPool(int threads) : m_threads(threads) {}
    int threadCount() override { return m_threads; }
    void run(const Job &job, const std::vector<Range> &ranges) override;

private:
    int m_threads;
};

struct Image
{
    int width = 0;
    int height = 0;
    int format = 0;
    int bytesPerLine = 0;
    std::vector<std::uint8_t> pixels;

    Jpeg::ImageInfo info(int dotsPerMeter = 3780) const
    {
        return {width, height, format, bytesPerLine, dotsPerMeter, dotsPerMeter};
    }
};

// A smooth picture with edges and some noise, so that every coefficient
// range is exercised; rows carry `padding` extra bytes.
Image makeImage(int width, int height, int format, int padding = 3, unsigned seed = 1);
// Noise only: the hardest case for the entropy coder.
Image makeNoise(int width, int height, int format, unsigned seed = 7);

struct Decoded
{
    bool ok = false;
    int width = 0;
    int height = 0;
    int subsampling = -1;
    std::vector<std::uint8_t> pixels; // grey or RGB
};

Decoded decodeWithTurbo(const std::vector<std::uint8_t> &jpeg, bool gray);
// Mean absolute error per sample against the source (grey or RGB).
double meanAbsoluteError(const Image &source, const Decoded &decoded);

// TurboJPEG's baseline encoding of the same pixels (4:2:0 or grey).
std::vector<std::uint8_t> encodeWithTurbo(const Image &image, int quality);

std::vector<std::uint8_t> encodeToBytes(const Image &image, int quality, const Jpeg::SimdConfig &config,
                                        Jpeg::ThreadPool *pool, bool *ok = nullptr);

Jpeg::SimdConfig configForLanes(int bits, int bufferElement = 0);

} // namespace JpegTest
