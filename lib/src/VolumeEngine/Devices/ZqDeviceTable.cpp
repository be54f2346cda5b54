/*
 * Builds the list of render devices once from a CUDA runtime and answers index-based queries on
 * it. Index 0 is always the software device, and the indices after it map one to one onto the kept
 * CUDA devices in m_cuda, in ascending runtime ordinal. The constructor filters devices by compute
 * capability and stores each one's ordinal, name, memory and computed power. The query methods
 * only read m_cuda, so a table never changes after construction.
 */
#include "VolumeEngine/Devices/ZqDeviceTable.h"

#include "VolumeEngine/ZqEngine.h"

#include <algorithm>
#include <cstring>

namespace {

// Number of render indices ahead of the first CUDA device; cudaDevice subtracts it to reach
// m_cuda.
constexpr int32_t softwareCount = 1;

// Copies text into buffer[0, length) and always ends it inside; the number
// of characters copied.
int32_t copyTerminated(const char *text, char *buffer, int32_t length)
{
    const auto size = static_cast<int32_t>(std::strlen(text));
    // Callers pass a length of at least 1. With length 1 nothing is copied and only the terminator
    // is written. A text that fits returns its strlen, so "CPU" into 8 bytes returns 3.
    const int32_t copied = std::min(size, length - 1);
    std::memcpy(buffer, text, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return copied;
}

} // namespace

ZqDeviceTable::ZqDeviceTable(CudaRuntime *runtime)
{
    int32_t found = 0;
    // A missing runtime, a failed count or no devices leaves m_cuda empty, so the table holds only
    // the software device.
    if (!runtime || runtime->deviceCount(&found) != 0 || found <= 0)
        return;
    for (int32_t ordinal = 0; ordinal < found; ++ordinal) {
        ZqCudaDeviceProperties properties{};
        // A device whose properties cannot be read cannot be used either.
        if (runtime->deviceProperties(ordinal, &properties) != 0)
            continue;
        // Capability is compared major first, then minor, against 7.5: 6.1 and 7.0 are skipped,
        // while 7.5, 8.0 and 8.6 are kept.
        const bool capable = properties.major > minimumMajor
            || (properties.major == minimumMajor && properties.minor >= minimumMinor);
        if (!capable)
            continue;
        // Forces a terminator into the fixed array so the std::string built from it stops inside
        // the 256 bytes.
        properties.name[sizeof(properties.name) - 1] = '\0';
        m_cuda.push_back({ordinal, properties.name, properties.totalGlobalMemory, power(properties)});
    }
}

int32_t ZqDeviceTable::count() const
{
    return softwareCount + cudaCount();
}

int32_t ZqDeviceTable::cudaCount() const
{
    return static_cast<int32_t>(m_cuda.size());
}

int32_t ZqDeviceTable::type(int32_t device) const
{
    if (device < 0 || device >= count())
        return 0;
    if (device < softwareCount)
        return ZQ_DEVICE_SOFTWARE;
    return ZQ_DEVICE_CUDA;
}

int64_t ZqDeviceTable::memory(int32_t device) const
{
    // The software device reports -1. Any index with no CUDA entry, negative ones included, gets 0
    // through the null from cudaDevice.
    if (device == 0)
        return -1;
    const CudaDevice *cuda = cudaDevice(device);
    return cuda ? cuda->memory : 0;
}

int32_t ZqDeviceTable::name(int32_t device, char *buffer, int32_t length) const
{
    if (device < 0 || device >= count() || !buffer || length < 1)
        return 0;
    if (device == 0)
        return copyTerminated("CPU", buffer, length) + 1;
    const std::string &text = cudaDevice(device)->name;
    const int32_t copied = copyTerminated(text.c_str(), buffer, length);
    // A name cut short counts the whole buffer, as when it filled it.
    return copied == static_cast<int32_t>(text.size()) ? copied : length;
}

int32_t ZqDeviceTable::description(int32_t device, char *buffer, int32_t length) const
{
    if (device < 0 || device >= count() || !buffer || length < 1)
        return 0;
    if (device == 0) {
        std::memset(buffer, 0, static_cast<size_t>(length));
        const int32_t copied = copyTerminated("software.CPU", buffer, length);
        // "software.CPU" is 12 characters, so 12 means it fitted. A shorter buffer returns length:
        // length 10 copies 9 characters and returns 10. The memset beforehand zeroes the bytes
        // past the text.
        return copied == 12 ? 12 : length;
    }
    constexpr int32_t prefix = 5;
    // The buffer is too small for the prefix plus any name character, so the cut prefix is written
    // and the whole buffer counted.
    if (length <= prefix) {
        copyTerminated("CUDA.", buffer, length);
        return length;
    }
    // The prefix is written without a terminator; name() writes after it and supplies one. For
    // example, length 8 and name "RTX" leave 3 bytes: name writes "RT", returns 3, and the total
    // is 8.
    std::memcpy(buffer, "CUDA.", prefix);
    return prefix + name(device, buffer + prefix, length - prefix);
}

double ZqDeviceTable::performance(int32_t device) const
{
    if (device == 0)
        return 3.0;
    const CudaDevice *cuda = cudaDevice(device);
    return cuda ? cuda->power * 0.3 / 1e9 : 0.0;
}

int32_t ZqDeviceTable::cudaOrdinal(int32_t k) const
{
    if (k < 0 || k >= cudaCount())
        return -1;
    return m_cuda[static_cast<size_t>(k)].ordinal;
}

int32_t ZqDeviceTable::renderDeviceCudaOrdinal(int32_t device) const
{
    if (device < 0 || device >= count())
        return -1;
    // The software device answers CUDA ordinal 0.
    if (device == 0)
        return 0;
    return cudaOrdinal(device - softwareCount);
}

int32_t ZqDeviceTable::coresPerMultiprocessor(int32_t major, int32_t minor)
{
    struct Row
    {
        int32_t key;
        int32_t cores;
    };
    static constexpr Row rows[] = {
        {0x10, 8},   {0x11, 8},   {0x12, 8},   {0x13, 8},   {0x20, 32},  {0x21, 48},  {0x30, 192},
        {0x32, 192}, {0x35, 192}, {0x37, 192}, {0x50, 128}, {0x52, 128}, {0x53, 128}, {0x60, 64},
        {0x61, 128}, {0x62, 128}, {0x70, 64},  {0x72, 64},  {0x75, 64},  {0x80, 64},  {0x86, 128},
    };
    // The key packs capability as hex digits, major then minor: 8.6 gives 0x86 and 128 cores, and
    // 7.5 gives 0x75 and 64.
    const int32_t key = 16 * major + minor;
    for (const Row &row : rows) {
        if (row.key == key)
            return row.cores;
    }
    // A capability missing from rows gets the last row's count, 128.
    return rows[std::size(rows) - 1].cores;
}

double ZqDeviceTable::power(const ZqCudaDeviceProperties &properties)
{
    double factor = properties.major == 3 ? 0.5 : 1.0;
    int32_t cores = coresPerMultiprocessor(properties.major, properties.minor);
    // When major and minor are both 9999, factor and cores become 1, leaving multiprocessors times
    // clock in Hz.
    if (properties.major == 9999 && properties.minor == 9999) {
        factor = 1.0;
        cores = 1;
    }
    // Example: 40 multiprocessors at 7.5 (64 cores) and 1,500,000 kHz give 40 × 64 × 1.5e9 =
    // 3.84e12, which performance() reports as 1152.
    return double(properties.multiprocessorCount) * factor * cores * double(properties.clockRateKhz) * 1000.0;
}

const ZqDeviceTable::CudaDevice *ZqDeviceTable::cudaDevice(int32_t device) const
{
    // Render index 1 is m_cuda[0]. Index 0 and indices past the last kept device give null.
    const int32_t k = device - softwareCount;
    if (k < 0 || k >= cudaCount())
        return nullptr;
    return &m_cuda[static_cast<size_t>(k)];
}
