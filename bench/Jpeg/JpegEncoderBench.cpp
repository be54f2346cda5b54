// Encodes 512x512 grey and 1920x1080 colour (4:2:0) at quality 90 with one
// thread and with all threads, beside TurboJPEG's tjCompress2 at the same
// quality and subsampling, and prints MPix/s, the ratios, the mean time of
// each encoder stage and the processor time per frame. The entropy stage
// alone is timed on the frame's quantised blocks, coded one symbol at a
// time (the scalar coder) and in batches (the widest vector coder).

#include "Encoder/Encoder.h"
#include "Encoder/EntropyTables.h"
#include "Encoder/Implementation/ThreadPool.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"
#include "Encoder/SimdConfig.h"
#include "Encoder/Tables.h"
#include "Kernels/KernelTable.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

// Copies into memory kept from frame to frame, as TurboJPEG below writes
// into one preallocated buffer: the output's allocation is not the encoder's.
class MemoryStream : public Jpeg::OutputStream
{
public:
    std::int64_t write(const std::uint8_t *data, std::int64_t size) override
    {
        bytes.insert(bytes.end(), data, data + size);
        return size;
    }
    std::vector<std::uint8_t> bytes;
};

struct Picture
{
    int width;
    int height;
    int format;
    int bytesPerLine;
    std::vector<std::uint8_t> pixels;
};

// A photograph-like frame: smooth shading, edges and sensor noise.
Picture makePicture(int width, int height, int format)
{
    const int channels = format == Jpeg::Gray8 ? 1 : 4;
    Picture p {width, height, format, width * channels, std::vector<std::uint8_t>(std::size_t(width) * height * channels)};
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, 3.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            const bool ring = int((fx - 0.5) * (fx - 0.5) * 900 + (fy - 0.5) * (fy - 0.5) * 900) % 7 < 2;
            const double base = 128 + 90 * std::sin(fx * 9) * std::cos(fy * 7) + (ring ? 30 : 0);
            std::uint8_t *out = p.pixels.data() + (std::size_t(y) * width + x) * channels;
            for (int c = 0; c < std::min(channels, 3); ++c)
                out[c] = std::uint8_t(std::clamp(base + 40 * c * fx - 20 * c * fy + noise(random), 0.0, 255.0));
            if (channels == 4)
                out[3] = 255;
        }
    return p;
}

// Seconds of one call, best of several rounds.
double bestSeconds(const std::function<void()> &once)
{
    once();
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const int repeats = 10;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i)
            once();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds / repeats);
    }
    return best;
}

// Best of several rounds, in megapixels per second.
double measure(const Picture &p, const std::function<void()> &encodeOnce)
{
    return double(p.width) * p.height / bestSeconds(encodeOnce) / 1e6;
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct OwnResult
{
    double rate = 0;
    Jpeg::EncodeStageTimes meanTimes; // seconds per encode
    // Processor time of all threads per encode: unlike the wall-clock rate,
    // it shows the cost of going parallel even on a busy machine.
    double cpuSeconds = 0;
};

OwnResult ownRate(const Picture &p, Jpeg::ThreadPool *pool)
{
    const Jpeg::ImageInfo info {p.width, p.height, p.format, p.bytesPerLine, 3780, 3780};
    Jpeg::EncodeStageTimes sum;
    int encodes = 0;
    MemoryStream stream;
    OwnResult result;
    const double cpuStart = processCpuSeconds();
    result.rate = measure(p, [&] {
        stream.bytes.clear();
        Jpeg::Encoder encoder(&stream, pool);
        encoder.setQuality(90);
        if (!encoder.encode(info, p.pixels.data(), nullptr))
            std::fprintf(stderr, "encode failed\n");
        const Jpeg::EncodeStageTimes &t = encoder.stageTimes();
        sum.prepare += t.prepare;
        sum.scan += t.scan;
        sum.join += t.join;
        sum.stuff += t.stuff;
        sum.total += t.total;
        ++encodes;
    });
    result.cpuSeconds = (processCpuSeconds() - cpuStart) / encodes;
    result.meanTimes = {sum.prepare / encodes, sum.scan / encodes, sum.join / encodes, sum.stuff / encodes,
                        sum.total / encodes};
    return result;
}

void printStages(const char *what, const OwnResult &r)
{
    const Jpeg::EncodeStageTimes &t = r.meanTimes;
    std::printf("  %-8s mean ms: prepare %.3f, scan %.3f, join %.3f, stuff %.3f, total %.3f; cpu %.3f\n", what,
                t.prepare * 1e3, t.scan * 1e3, t.join * 1e3, t.stuff * 1e3, t.total * 1e3, r.cpuSeconds * 1e3);
}

// With `reuseBuffer` TurboJPEG writes into one buffer for every frame (the
// yardstick of the ratios, as the encoder's output stream is reused too);
// without it, it allocates and frees its output per frame, its default.
// `cpuSeconds`, when set, receives the processor time per encode.
double turboRate(const Picture &p, bool reuseBuffer, double *cpuSeconds = nullptr)
{
    tjhandle handle = tjInitCompress();
    const bool gray = p.format == Jpeg::Gray8;
    const int subsampling = gray ? TJSAMP_GRAY : TJSAMP_420;
    unsigned char *kept = reuseBuffer ? tjAlloc(int(tjBufSize(p.width, p.height, subsampling))) : nullptr;
    int encodes = 0;
    const double cpuStart = processCpuSeconds();
    const double rate = measure(p, [&] {
        ++encodes;
        unsigned char *out = kept;
        unsigned long size = reuseBuffer ? tjBufSize(p.width, p.height, subsampling) : 0;
        tjCompress2(handle, p.pixels.data(), p.width, p.bytesPerLine, p.height, gray ? TJPF_GRAY : TJPF_BGRX, &out,
                    &size, subsampling, 90, reuseBuffer ? TJFLAG_NOREALLOC : 0);
        if (!reuseBuffer)
            tjFree(out);
    });
    if (cpuSeconds)
        *cpuSeconds = (processCpuSeconds() - cpuStart) / encodes;
    tjFree(kept);
    tjDestroy(handle);
    return rate;
}

// The quantised blocks of a frame at quality 90, MCU after MCU, as the scan
// codes them; computed with the scalar kernels (one lane: plain blocks).
struct CodedFrame
{
    std::vector<std::int16_t> blocks;
    std::vector<int> blockComponent;
    int blocksPerMcu = 0;
    int mcus = 0;
};

CodedFrame quantisedBlocks(const Picture &p)
{
    const bool gray = p.format == Jpeg::Gray8;
    std::vector<Jpeg::ComponentSampling> sampling = {{1, 1, 1}};
    if (!gray)
        sampling = {{2, 2, 1}, {1, 1, 2}, {1, 1, 3}};
    const Jpeg::McuGeometry geometry(sampling, Jpeg::SimdConfig::forMaxSimdBits(0));
    const Jpeg::ImageInfo info {p.width, p.height, p.format, p.bytesPerLine, 0, 0};
    const auto [mcusX, mcusY] = geometry.mcuGrid(info);
    CodedFrame frame;
    frame.mcus = mcusX * mcusY;
    frame.blocksPerMcu = geometry.blocksPerMcu;
    frame.blockComponent = geometry.blockComponent;
    std::vector<Jpeg::McuPosition> positions(std::size_t(frame.mcus));
    for (int k = 0; k < frame.mcus; ++k)
        positions[std::size_t(k)] = {k % mcusX, k / mcusX};
    frame.blocks.resize(std::size_t(frame.mcus) * frame.blocksPerMcu * 64);
    const int scale = Jpeg::qualityScale(90);
    Jpeg::QuantDivisors divisors[2];
    Jpeg::makeQuantDivisors(divisors[0], Jpeg::scaleQuantTable(Jpeg::standardLuminanceQuant(), scale, 255).data());
    Jpeg::makeQuantDivisors(divisors[1], Jpeg::scaleQuantTable(Jpeg::standardChrominanceQuant(), scale, 255).data());
    const int componentQuant[3] = {0, 1, 1};
    const Jpeg::KernelTable &scalar = Jpeg::kernelTable(Tessal::Platform::SimdWidth::Scalar);
    if (gray)
        scalar.convertMcuRowsInt16(info, p.pixels.data(), geometry, positions.data(), frame.mcus, frame.blocks.data());
    else
        scalar.transformMcuRowsInt16(info, p.pixels.data(), geometry, positions.data(), frame.mcus,
                                     frame.blocks.data(), 1);
    scalar.forwardDctInt16(frame.mcus, geometry, divisors, componentQuant, frame.blocks.data());
    return frame;
}

// Milliseconds per frame of coding every block, 8 MCUs per call as the
// scan does, with the coder of `width`.
double entropyMilliseconds(const CodedFrame &frame, Tessal::Platform::SimdWidth width)
{
    const Jpeg::EntropyTables luminance(Jpeg::standardDcLuminance(), Jpeg::standardAcLuminance(), 90);
    const Jpeg::EntropyTables chrominance(Jpeg::standardDcChrominance(), Jpeg::standardAcChrominance(), 90);
    const Jpeg::EntropyTables *tables[3] = {&luminance, &chrominance, &chrominance};
    std::vector<std::uint64_t> words(std::size_t(frame.mcus) * frame.blocksPerMcu * 32 + 64);
    const Jpeg::KernelTable &kernels = Jpeg::kernelTable(width);
    const auto codeOnce = [&] {
        int lastDc[3] = {0, 0, 0};
        std::int64_t bits = 0;
        for (int first = 0; first < frame.mcus; first += 8)
            bits = kernels.huffmanEncodeBlocks(frame.blocks.data() + std::size_t(first) * frame.blocksPerMcu * 64,
                                               frame.blockComponent.data(), frame.blocksPerMcu, tables, lastDc,
                                               std::min(8, frame.mcus - first), words.data(), bits,
                                               std::int64_t(words.size()));
    };
    return bestSeconds(codeOnce) * 1e3;
}

void printEntropyStage(const Picture &p)
{
    const CodedFrame frame = quantisedBlocks(p);
    const Tessal::Platform::SimdWidth widest = Jpeg::SimdConfig().huffmanWidth();
    if (widest == Tessal::Platform::SimdWidth::Scalar) {
        std::printf("  entropy  no vector coder on this processor\n");
        return;
    }
    const double walk = entropyMilliseconds(frame, Tessal::Platform::SimdWidth::Scalar);
    const double batches = entropyMilliseconds(frame, widest);
    std::printf("  entropy  ms per frame, one thread: scalar coder, one symbol at a time %.3f; "
                "in batches (%d-bit) %.3f: %.2fx\n",
                walk, widest == Tessal::Platform::SimdWidth::Bits256 ? 256 : 128, batches, walk / batches);
}

} // namespace

int main()
{
    Jpeg::Implementation::ThreadPool allThreads;
    const struct
    {
        const char *name;
        Picture picture;
    } cases[] = {
        {"512x512 grey", makePicture(512, 512, Jpeg::Gray8)},
        {"1920x1080 colour 4:2:0", makePicture(1920, 1080, Jpeg::Bgrx32)},
    };
    std::printf("quality 90, %d threads available\n", allThreads.threadCount());
    std::printf("%-24s %12s %14s %14s %10s %10s\n", "image", "TurboJPEG", "own 1 thread", "own all", "ratio 1",
                "ratio all");
    for (const auto &c : cases) {
        double turboCpu = 0;
        const double turbo = turboRate(c.picture, true, &turboCpu);
        const double turboAllocating = turboRate(c.picture, false);
        const OwnResult single = ownRate(c.picture, nullptr);
        const OwnResult parallel = ownRate(c.picture, &allThreads);
        std::printf("%-24s %8.1f MP/s %9.1f MP/s %9.1f MP/s %9.2fx %9.2fx\n", c.name, turbo, single.rate,
                    parallel.rate, single.rate / turbo, parallel.rate / turbo);
        printStages("1 thread", single);
        printStages("all", parallel);
        // Processor time counts only the time each ran, a steadier yardstick
        // when other work shares the machine.
        std::printf("  1 thread processor ms per frame: TurboJPEG %.3f, own %.3f: %.2fx\n", turboCpu * 1e3,
                    single.cpuSeconds * 1e3, turboCpu / single.cpuSeconds);
        printEntropyStage(c.picture);
        std::printf("  TurboJPEG allocating per frame %.1f MP/s: ratio 1 %.2fx, ratio all %.2fx\n", turboAllocating,
                    single.rate / turboAllocating, parallel.rate / turboAllocating);
    }
    Tessal::Multiprocessing::ThreadPoolManager::destroyInstance();
    return 0;
}
