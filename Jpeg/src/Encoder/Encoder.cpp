/*
 * Runs one baseline JPEG encode. encode validates the image, then writes SOI, APP0 and the
 * quantisation tables, the frame header and Huffman tables, the scan header, the entropy-coded
 * scan and EOI in that order, and stops at the first failure. encodeScan fills one Shared record
 * with geometry, lane counts, tables, coefficient memory, per-job bit buffers and handovers,
 * splits the MCUs into items and runs the jobs on the pool or on the caller's thread. With two or
 * more jobs the assembler finishes the scan; with one job the single buffer is stuffed and written
 * here.
 */
#include "Encoder/Encoder.h"

#include "Encoder/BitBuffer.h"
#include "Encoder/BlockMemory.h"
#include "Encoder/EncodeTables.h"
#include "Encoder/ScanAssembly.h"
#include "Encoder/ScanJob.h"
#include "Encoder/StageClock.h"
#include "Encoder/StreamHeaders.h"
#include "Kernels/KernelTable.h"

#include <algorithm>
#include <memory>
#include <new>

namespace Jpeg {

namespace {

// Every format other than Gray8 counts as four bytes; isEncodable rejects unknown formats before
// this is used.
int bytesPerPixel(int format) { return format == Gray8 ? 1 : 4; }

// Several jobs per thread: a worker woken late or preempted by other work
// leaves its share to the others instead of holding up the frame.
constexpr int jobsPerThread = 4;

// The 65535 limit matches the 16-bit height and width fields of the frame header. The row check is
// done in 64 bits: for example, a width of 1000 in Rgbx32 needs bytesPerLine of at least 4000.
bool isEncodable(const ImageInfo &image, const std::uint8_t *pixels)
{
    if (!pixels || image.width < 1 || image.width > 65535 || image.height < 1 || image.height > 65535)
        return false;
    if (image.format != Gray8 && image.format != Rgbx32 && image.format != Bgrx32)
        return false;
    return std::int64_t(image.bytesPerLine) >= std::int64_t(image.width) * bytesPerPixel(image.format);
}

} // namespace

Encoder::Encoder(OutputStream *stream, ThreadPool *pool)
    : m_stream(stream), m_pool(pool), m_dcLuminance(standardDcLuminance()), m_acLuminance(standardAcLuminance()),
      m_dcChrominance(standardDcChrominance()), m_acChrominance(standardAcChrominance())
{
    // Fills both quantisation tables, so an encoder never given a quality still has matching
    // quality-75 tables.
    setQuality(75);
}

bool Encoder::setQuality(int quality)
{
    if (quality < 1 || quality > 100)
        return false;
    m_quality = quality;
    // Both tables are rescaled from the standard ones with the same scale, so they always match
    // m_quality.
    const int scale = qualityScale(quality);
    m_luminanceQuant = scaleQuantTable(standardLuminanceQuant(), scale, 255);
    m_chrominanceQuant = scaleQuantTable(standardChrominanceQuant(), scale, 255);
    return true;
}

bool Encoder::encode(const ImageInfo &image, const std::uint8_t *pixels, const SimdConfig *config)
{
    if (!m_stream || !isEncodable(image, pixels))
        return false;
    // A null config means the defaults. Either way the settings are then limited by what the
    // process allows.
    const SimdConfig settings = (config ? *config : SimdConfig()).limitedByProcess();
    // Cleared so that times from an earlier call do not carry over.
    m_stageTimes = EncodeStageTimes();
    StageClock::time_point start = StageClock::now();
    bool written = false;
    try {
        // The && chain stops at the first failed stage; whatever was already written stays in the
        // stream.
        written = writeFileHeader(image) && writeFrameHeader(image) && writeScanHeader(image)
            && encodeScan(image, pixels, settings) && writeEndOfImage();
    } catch (const std::bad_alloc &) {
        // An allocation failure in any stage becomes a false result instead of an exception
        // leaving encode.
        written = false;
    }
    m_stageTimes.total = lapSeconds(start);
    return written;
}

bool Encoder::writeFileHeader(const ImageInfo &image)
{
    if (!writeMarker(*m_stream, 0xD8))
        return false;
    const JfifDensity density = jfifDensity(image);
    // This is the JFIF APP0 payload: the identifier with its NUL, version 1.1, the density unit, X
    // and Y density as 16-bit big-endian values, and a 0 by 0 thumbnail.
    const std::vector<std::uint8_t> app0 = {'J',
                                            'F',
                                            'I',
                                            'F',
                                            0,
                                            1,
                                            1,
                                            density.units,
                                            std::uint8_t(density.x >> 8),
                                            std::uint8_t(density.x),
                                            std::uint8_t(density.y >> 8),
                                            std::uint8_t(density.y),
                                            0,
                                            0};
    if (!writeSegment(*m_stream, 0xE0, app0))
        return false;
    if (!writeQuantTable(*m_stream, m_luminanceQuantId, m_luminanceQuant))
        return false;
    // Grey images reference only the luminance table, so the chrominance table is written only for
    // colour.
    return isGray(image) || writeQuantTable(*m_stream, m_chrominanceQuantId, m_chrominanceQuant);
}

bool Encoder::writeFrameHeader(const ImageInfo &image)
{
    const std::vector<ComponentSpec> components = componentSpecs(image);
    // This is the SOF0 payload: precision 8, height and width big-endian, and the component count.
    // Each component then adds its id, h in the high nibble and v in the low nibble (h=2, v=2
    // gives 0x22), and its quantisation table id.
    std::vector<std::uint8_t> sof = {8, std::uint8_t(image.height >> 8), std::uint8_t(image.height),
                                     std::uint8_t(image.width >> 8), std::uint8_t(image.width),
                                     std::uint8_t(components.size())};
    for (const ComponentSpec &c : components) {
        sof.push_back(std::uint8_t(c.id));
        sof.push_back(std::uint8_t(c.h * 16 + c.v));
        sof.push_back(std::uint8_t(c.quantTable));
    }
    if (!writeSegment(*m_stream, 0xC0, sof))
        return false;
    // Class 0 is the DC table and class 1 the AC table of the same id.
    if (!writeHuffmanTable(*m_stream, m_luminanceHuffmanId, 0, m_dcLuminance)
        || !writeHuffmanTable(*m_stream, m_luminanceHuffmanId, 1, m_acLuminance))
        return false;
    if (isGray(image))
        return true;
    return writeHuffmanTable(*m_stream, m_chrominanceHuffmanId, 0, m_dcChrominance)
        && writeHuffmanTable(*m_stream, m_chrominanceHuffmanId, 1, m_acChrominance);
}

bool Encoder::writeScanHeader(const ImageInfo &image)
{
    const std::vector<ComponentSpec> components = componentSpecs(image);
    std::vector<std::uint8_t> sos = {std::uint8_t(components.size())};
    for (const ComponentSpec &c : components) {
        sos.push_back(std::uint8_t(c.id));
        // The component's one table id serves as both the DC selector (high nibble) and the AC
        // selector (low nibble).
        sos.push_back(std::uint8_t(c.huffmanTable * 16 + c.huffmanTable));
    }
    // Spectral range 0..63 and successive approximation 0 put the whole spectrum in this single
    // scan, as baseline requires.
    sos.insert(sos.end(), {0, 63, 0});
    return writeSegment(*m_stream, 0xDA, sos) != 0;
}

bool Encoder::writeEndOfImage() { return writeMarker(*m_stream, 0xD9) != 0; }

bool Encoder::encodeScan(const ImageInfo &image, const std::uint8_t *pixels, const SimdConfig &config)
{
    StageClock::time_point start = StageClock::now();
    const std::vector<ComponentSpec> specs = componentSpecs(image);
    std::vector<ComponentSampling> sampling;
    std::vector<int> tableIndex;
    for (const ComponentSpec &spec : specs) {
        // Only ids 1 to 3 map to a component kind and a table index; any other id ends the encode
        // before memory is allocated.
        if (spec.id < 1 || spec.id > 3)
            return false;
        sampling.push_back({spec.h, spec.v, spec.id});
        // Y takes table 0 (luminance), and Cb and Cr take table 1.
        tableIndex.push_back(spec.id == 1 ? 0 : 1);
    }

    auto shared = std::make_unique<ScanJob::Shared>();
    shared->image = image;
    shared->pixels = pixels;
    shared->config = config;
    shared->quality = m_quality;
    shared->geometry = McuGeometry(sampling, config);
    const McuGeometry &geometry = shared->geometry;
    const auto [huffmanLanes, stuffingLanes] = codingLanes(config.maxHuffmanLanes, config.maxStuffingLanes);
    shared->huffmanLanes = huffmanLanes;
    shared->stuffingLanes = stuffingLanes;
    // The coder's kernels are chosen for the Huffman lane count of 16-bit lanes. The stuffer's
    // kernels are chosen for the stuffing lane count of 8-bit lanes.
    shared->coder = &kernelTable(Tessal::Platform::widthOfLanes(huffmanLanes, 16));
    const KernelTable &stuffer = kernelTable(Tessal::Platform::widthOfLanes(stuffingLanes, 8));

    // A pool that reports 0 threads counts as 1.
    const int threads = m_pool ? std::max(1, m_pool->threadCount()) : 1;
    const auto [mcusX, mcusY] = geometry.mcuGrid(image);
    // With several threads each item is one lane group, giving many small items to share out.
    // Otherwise one item spans ceil(mcusX / lanes) groups: with mcusX 40 and 8 lanes that is 5
    // groups, or 40 MCUs per item.
    shared->lanesPerItem = (m_pool && threads > 1) ? 1 : ((mcusX - 1) >> geometry.laneShift) + 1;
    const std::int64_t items = geometry.itemCount(image, shared->lanesPerItem);
    // Jobs never exceed the item count, so no job is empty. For example, 8 threads and 100 items
    // give 32 jobs, while 10 items give 10 jobs.
    const int jobs = (m_pool && threads > 1) ? int(std::min<std::int64_t>(items, threads * jobsPerThread)) : 1;
    // The number of 64-sample blocks one item fills across all its lanes.
    shared->blocksPerItem = std::int64_t(geometry.blocksPerMcu) * geometry.lanes * shared->lanesPerItem;

    // tableIndex serves as both the quantisation index and the coder index of each component.
    const EncodeTables tables(m_luminanceQuant, m_chrominanceQuant, tableIndex,
                              EntropyTables(m_dcLuminance, m_acLuminance, m_quality),
                              EntropyTables(m_dcChrominance, m_acChrominance, m_quality), tableIndex);
    // shared keeps the address of this local; it stays valid because every job has returned before
    // encodeScan does.
    shared->tables = &tables;

    // The buffer kernels write the slots and the coder reads them: aligned
    // for the wider of the two.
    BlockMemory coefficients(2 * jobs * shared->blocksPerItem, std::max(config.bufferWidth(), config.huffmanWidth()));
    // The memory is two item-sized slots per job; failing to get it ends the encode before any job
    // runs.
    if (!coefficients.data())
        return false;
    shared->coefficients = static_cast<std::int16_t *>(coefficients.data());
    auto handovers = std::make_unique<ItemHandover[]>(std::size_t(jobs));
    std::vector<BitBuffer> buffers(static_cast<std::size_t>(jobs));
    shared->handovers = handovers.get();
    shared->buffers = buffers.data();
    const std::int64_t expectedBits =
        jobs >= 2 ? ScanJob::expectedBits(std::int64_t(mcusX) * mcusY * geometry.blocksPerMcu, m_quality) : 0;
    ScanAssembler assembler(buffers, stuffer, stuffingLanes, expectedBits);
    // Without an assembler, the jobs leave their bits in their buffers.
    if (jobs >= 2)
        shared->assembler = &assembler;

    // Every call of this one job object reads the same Shared record.
    const ScanJob job(*shared);
    m_stageTimes.prepare = lapSeconds(start);
    // The pool gets ScanJob::ranges(items, jobs) and passes each range with its index. A single
    // job covers items 0 to items-1, inclusive, on this thread.
    if (m_pool && jobs >= 2)
        m_pool->run([&job](int index, std::int64_t first, std::int64_t last) { job(index, first, last); },
                    ScanJob::ranges(items, jobs));
    else
        job(0, 0, items - 1);
    m_stageTimes.scan = lapSeconds(start);
    // Checked only after all jobs have ended, so no job is still writing.
    if (shared->failed)
        return false;

    if (jobs >= 2)
        return assembler.finish(*m_stream, m_stageTimes);
    // With one job, its buffer holds the whole scan, which is stuffed in one pass and then
    // written.
    BitBuffer scan = buffers.front();
    if (!stuffWholeScan(scan, stuffer, stuffingLanes))
        return false;
    m_stageTimes.stuff = lapSeconds(start);
    return writeScanBytes(*m_stream, scan);
}

} // namespace Jpeg
