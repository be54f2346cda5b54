/*
 * Tests how render devices are listed: without a CUDA runtime only the software CPU device exists,
 * at index 0; with a fake runtime ZqDeviceTable keeps only CUDA devices that meet its version
 * requirement and lists them after the software device. Names and descriptions are copied into
 * caller buffers and cut to the given length; performance and power come from multiprocessors,
 * cores per multiprocessor and clock.
 */
#include "VolumeEngine/Devices/ZqDeviceTable.h"
#include "VolumeEngine/ZqEngine.h"

#include "Cuda/FakeCudaRuntime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Devices listed by the test, each with its own properties.
class ListedCudaRuntime : public FakeCudaRuntime
{
public:
    // Nonzero makes deviceCount fail with this value instead of reporting the listed devices.
    int32_t countError = 0;
    std::vector<ZqCudaDeviceProperties> devices;

    void add(const char *name, int32_t major, int32_t minor, int32_t multiprocessors, int32_t clockKhz,
             int64_t memory)
    {
        ZqCudaDeviceProperties properties{};
        // The properties start zeroed and at most size − 1 bytes are copied, so the name always
        // ends with a zero byte.
        std::strncpy(properties.name, name, sizeof(properties.name) - 1);
        properties.major = major;
        properties.minor = minor;
        properties.multiprocessorCount = multiprocessors;
        properties.clockRateKhz = clockKhz;
        properties.totalGlobalMemory = memory;
        devices.push_back(properties);
    }
    int32_t deviceCount(int32_t *count) override
    {
        if (countError)
            return countError;
        *count = static_cast<int32_t>(devices.size());
        return 0;
    }
    int32_t deviceProperties(int32_t ordinal, ZqCudaDeviceProperties *properties) override
    {
        *properties = devices.at(static_cast<size_t>(ordinal));
        return 0;
    }
    int32_t resetDevice() override { return 0; }
};

std::string text(const std::vector<char> &buffer)
{
    // Reads up to the first zero byte, so the buffers are zeroed before each call.
    return std::string(buffer.data());
}

} // namespace

TEST(ZqDevices, WithoutCudaTheSoftwareDeviceIsAlone)
{
    EXPECT_EQ(zqGetRenderDeviceCount(), 1);
    EXPECT_EQ(zqGetCudaDeviceCount(), 0);
    EXPECT_EQ(zqGetRenderDeviceType(0), ZQ_DEVICE_SOFTWARE);
    EXPECT_EQ(zqGetRenderDeviceType(1), 0);
    EXPECT_EQ(zqGetRenderDeviceType(-1), 0);
    // The software device reports memory -1; indices outside the list give 0.
    EXPECT_EQ(zqGetRenderDeviceMemory(0), -1);
    EXPECT_EQ(zqGetRenderDeviceMemory(1), 0);
    EXPECT_DOUBLE_EQ(zqGetRenderDevicePerformance(0), 3.0);
    EXPECT_DOUBLE_EQ(zqGetRenderDevicePerformance(1), 0.0);
    EXPECT_EQ(zqGetRenderDeviceCudaOrdinal(0), 0);
    EXPECT_EQ(zqGetRenderDeviceCudaOrdinal(1), -1);
    EXPECT_EQ(zqDispatchableDevice(0), ZQ_OK);
    EXPECT_EQ(zqDispatchableDevice(1), ZQ_BAD_VALUE);
    EXPECT_EQ(zqDispatchableDevice(-1), ZQ_BAD_VALUE);

    std::vector<char> buffer(2048, 0);
    // The full name "CPU" returns 4 and the full description "software.CPU" returns 12.
    EXPECT_EQ(zqGetRenderDeviceName(0, buffer.data(), 1023), 4);
    EXPECT_EQ(text(buffer), "CPU");
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(zqGetRenderDeviceDescription(0, buffer.data(), 1023), 12);
    EXPECT_EQ(text(buffer), "software.CPU");
    EXPECT_EQ(zqGetRenderDeviceName(1, buffer.data(), 1023), 0);
    EXPECT_EQ(zqGetRenderDeviceDriverVersion(0, buffer.data()), 0);
}

TEST(ZqDevices, ShortBuffersEndInsideTheirLength)
{
    struct Case
    {
        bool description;
        int32_t length;
        std::string written;
        int32_t result;
    };
    // When cut short the result is the buffer length and length − 1 characters are written with a
    // terminator; only description length 13 fits all 12 characters.
    const std::vector<Case> cases = {
        {false, 2, "C", 2},
        {false, 1, "", 1},
        {true, 5, "soft", 5},
        {true, 12, "software.CP", 12},
        {true, 13, "software.CPU", 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<char> buffer(64, 'x');
        const int32_t result = c.description ? zqGetRenderDeviceDescription(0, buffer.data(), c.length)
                                             : zqGetRenderDeviceName(0, buffer.data(), c.length);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(std::string(buffer.data()), c.written);
        // The byte at index length must stay untouched, so nothing is written past the given
        // length.
        EXPECT_EQ(buffer[static_cast<size_t>(c.length)], 'x');
    }
}

TEST(ZqDevices, KeepsOnlyCudaDevicesThatRunTheBuiltKernels)
{
    ListedCudaRuntime runtime;
    // The 6.1 card is dropped and the 7.5 card kept: CUDA index 0 maps to runtime ordinal 1 and
    // render index 1 is that card.
    runtime.add("Older Card", 6, 1, 28, 1480000, 8LL << 30);
    runtime.add("Newer Card", 7, 5, 20, 1545000, 6LL << 30);
    const ZqDeviceTable table(&runtime);

    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(table.cudaCount(), 1);
    EXPECT_EQ(table.cudaOrdinal(0), 1);
    EXPECT_EQ(table.cudaOrdinal(1), -1);
    EXPECT_EQ(table.renderDeviceCudaOrdinal(1), 1);
    EXPECT_EQ(table.type(1), ZQ_DEVICE_CUDA);
    EXPECT_EQ(table.type(2), 0);
    EXPECT_EQ(table.memory(1), 6LL << 30);
    // 593.28 is 20 multiprocessors × 64 cores × 1 545 000 000 Hz × 0.3 / 1e9.
    EXPECT_NEAR(table.performance(1), 593.28, 1e-9);

    std::vector<char> buffer(2048, 0);
    EXPECT_EQ(table.name(1, buffer.data(), 1023), 10);
    EXPECT_EQ(text(buffer), "Newer Card");
    std::fill(buffer.begin(), buffer.end(), 0);
    EXPECT_EQ(table.description(1, buffer.data(), 1023), 15);
    EXPECT_EQ(text(buffer), "CUDA.Newer Card");
    std::vector<char> small(16, 'x');
    // A 6-byte buffer holds "Newer" and a terminator and returns 6.
    EXPECT_EQ(table.name(1, small.data(), 6), 6);
    EXPECT_EQ(std::string(small.data()), "Newer");
}

TEST(ZqDevices, AFailingCountLeavesTheSoftwareDeviceOnly)
{
    ListedCudaRuntime runtime;
    runtime.add("Newer Card", 7, 5, 20, 1545000, 6LL << 30);
    // Listed devices are ignored when the count call fails; a null runtime gives the same single
    // software device.
    runtime.countError = 35;
    const ZqDeviceTable table(&runtime);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(table.cudaCount(), 0);
    EXPECT_EQ(ZqDeviceTable(nullptr).count(), 1);
}

TEST(ZqDevices, DevicePowerFollowsTheCoreTable)
{
    struct Case
    {
        int32_t major;
        int32_t minor;
        int32_t cores;
    };
    for (const Case c : {Case{1, 0, 8}, Case{2, 1, 48}, Case{3, 5, 192}, Case{6, 1, 128}, Case{7, 5, 64},
                         Case{8, 6, 128}, Case{9, 0, 128}}) {
        EXPECT_EQ(zqCudaCoresPerMultiprocessor(c.major, c.minor), c.cores) << c.major << "." << c.minor;
    }
    ZqCudaDeviceProperties kepler{};
    kepler.major = 3;
    kepler.minor = 5;
    kepler.multiprocessorCount = 15;
    kepler.clockRateKhz = 875500;
    EXPECT_NEAR(ZqDeviceTable::power(kepler) * 0.3 / 1e9, 378.216, 1e-9);
    ZqCudaDeviceProperties emulated = kepler;
    // An unknown version counts as one core per multiprocessor, so power is multiprocessors ×
    // clock in kHz × 1000.
    emulated.major = 9999;
    emulated.minor = 9999;
    EXPECT_DOUBLE_EQ(ZqDeviceTable::power(emulated), 15.0 * 875500.0 * 1000.0);
}
