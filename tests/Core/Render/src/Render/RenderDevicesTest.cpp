/*
 * Tests device selection and the device list: chooseDevice's preference rules and log lines, the
 * memory pool sizes derived from a device's memory, the list and /device/info route built by
 * initDevices, the engine's device enumeration under a fake CUDA runtime, and the logging of JPEG
 * encoder SIMD widths. Tests that call initDevices use DeviceListTest, whose TearDown releases the
 * object cache and then the devices so each test starts without a chosen device. The last test
 * changes global encoder caps and restores them at its end.
 */
#include "RenderRequest.h"

#include "Encoder/SimdConfig.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Platform/CpuFeatures.h"
#include "RecordingLog.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Cuda/FakeCudaRuntime.h"
#include "VolumeEngine/ZqEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using Nimbra::Render::RenderDevice;
using Nimbra::Render::RenderDeviceType;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

// Builds a device with no driver version; memory defaults to 0 bytes.
RenderDevice device(const char *name, RenderDeviceType type, double performance, qint64 memory = 0)
{
    RenderDevice d;
    d.name = QString::fromLatin1(name);
    d.type = int(type);
    d.performanceIndex = performance;
    d.memoryBytes = memory;
    return d;
}

TEST(RenderDevicesTest, ChoosesTheRequestedDeviceElseTheFastest)
{
    // A software index is scaled by the thread count: with 8 threads this 3.0 is logged as 24.
    const RenderDevice cpu = device("CPU", RenderDeviceType::Software, 3.0);
    struct Case
    {
        const char *name;
        QVector<RenderDevice> devices;
        int requested;
        int threads;
        int chosen;
    };
    // Ties go to the lower index; software at 3 x 8 = 24 beats two GPUs at 20; an out-of-range or
    // negative request falls back to the fastest (with 1 thread: 3, 5, 50 gives #2; 3, 50 gives
    // #1); index 0 is honoured despite a GPU at 1000; with every index 0 the choice is #0.
    const Case cases[] = {
        {"software alone", {cpu}, -1, 8, 0},
        {"equal GPUs: the lower one", {cpu, device("A", RenderDeviceType::Cuda, 100), device("B", RenderDeviceType::Cuda, 100)}, -1, 8, 1},
        {"software beats slow GPUs", {cpu, device("A", RenderDeviceType::Cuda, 20), device("B", RenderDeviceType::Cuda, 20)}, -1, 8, 0},
        {"index out of range", {cpu, device("A", RenderDeviceType::Cuda, 5), device("B", RenderDeviceType::Cuda, 50)}, 5, 1, 2},
        {"negative index", {cpu, device("A", RenderDeviceType::Cuda, 50)}, -3, 1, 1},
        {"software asked for", {cpu, device("A", RenderDeviceType::Cuda, 1000)}, 0, 1, 0},
        {"nothing above zero", {device("CPU", RenderDeviceType::Software, 0), device("A", RenderDeviceType::Cuda, 0)}, -1, 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Nimbra::Render::chooseDevice(c.devices, c.requested, c.threads), c.chosen);
    }
}

TEST(RenderDevicesTest, LogsEachDeviceWithItsScaledIndex)
{
    TestSupport::LogRecorder log;
    Nimbra::Render::chooseDevice({device("CPU", RenderDeviceType::Software, 3.0),
                                  device("Tesla", RenderDeviceType::Cuda, 1234.5678),
                                  device("Radeon", RenderDeviceType::OpenCl, 7)},
                                 -1, 8);
    // GPU indices are logged unscaled to six significant digits, so 1234.5678 appears as 1234.57;
    // CUDA and OpenCL devices get a type suffix and software gets none.
    EXPECT_EQ(log.messages(Tessal::Log::Info),
              QStringList({"3 render devices found:", "#0 - CPU: performance index = 24",
                           "#1 - Tesla(CUDA): performance index = 1234.57",
                           "#2 - Radeon(OpenCL): performance index = 7", "choosing device #1"}));
}

TEST(RenderDevicesTest, DevicePoolsAreSizedFromTheirMemory)
{
    // Soft is half the memory minus 50 MiB and hard is all of it minus 50 MiB, neither below 50
    // MiB: 8 GiB gives 4 GiB - 50 MiB and 8 GiB - 50 MiB.
    EXPECT_EQ(Nimbra::Render::deviceSoftLimit(8 * GiB), 4 * GiB - 50 * MiB);
    EXPECT_EQ(Nimbra::Render::deviceHardLimit(8 * GiB), 8 * GiB - 50 * MiB);
    EXPECT_EQ(Nimbra::Render::deviceSoftLimit(0), 50 * MiB);
    EXPECT_EQ(Nimbra::Render::deviceHardLimit(0), 50 * MiB);
    // 60 MiB: half is below the reserve, the whole is not.
    EXPECT_EQ(Nimbra::Render::deviceSoftLimit(60 * MiB), 50 * MiB);
    EXPECT_EQ(Nimbra::Render::deviceHardLimit(60 * MiB), 50 * MiB);
    // 120 MiB minus the 50 MiB reserve leaves 70 MiB, above the floor.
    EXPECT_EQ(Nimbra::Render::deviceHardLimit(120 * MiB), 70 * MiB);

    // The software device shares the machine with the whole process.
    const Tessal::CacheMemoryLimits software = Nimbra::Render::softwareDeviceLimits(16 * GiB);
    // For 16 GiB of machine memory the software pools are 6 GiB soft and 8 GiB hard.
    EXPECT_EQ(software.softBytes(), 6 * GiB);
    EXPECT_EQ(software.hardBytes(), 8 * GiB);
}

class DeviceListTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Nimbra::Render::releaseObjectCache();
        Nimbra::Render::releaseDevices();
    }
};

TEST_F(DeviceListTest, ListsEveryDeviceWithItsPoolAndTheChoice)
{
    // With -1 the fastest device, Big, is chosen; Unknown has memory -1 and Odd has a type value
    // outside the enum.
    Nimbra::Render::initDevices({device("CPU", RenderDeviceType::Software, 3.0),
                                 device("Big", RenderDeviceType::Cuda, 1e6, 8 * GiB),
                                 device("Unknown", RenderDeviceType::Cuda, 1, -1), device("Odd", RenderDeviceType(1299), 1, 0)},
                                -1);
    EXPECT_EQ(Nimbra::Render::chosenDevice(), 1);
    const QList<Nimbra::RenderDeviceInfo> list = Nimbra::Render::renderDevices();
    ASSERT_EQ(list.size(), 4);
    // The software entry's pools come from the machine's total memory, not from its memoryBytes.
    const Tessal::CacheMemoryLimits defaults =
        Nimbra::Render::softwareDeviceLimits(Tessal::CacheMemoryLimits::systemMemory());
    EXPECT_EQ(list[0].type, "software");
    EXPECT_EQ(list[0].softMemoryLimit, defaults.softBytes());
    EXPECT_EQ(list[0].hardMemoryLimit, defaults.hardBytes());
    EXPECT_FALSE(list[0].chosenForRender);
    EXPECT_EQ(list[1].type, "CUDA");
    EXPECT_EQ(list[1].softMemoryLimit, 4 * GiB - 50 * MiB);
    EXPECT_EQ(list[1].hardMemoryLimit, 8 * GiB - 50 * MiB);
    EXPECT_TRUE(list[1].chosenForRender);
    // Memory the engine does not know gets the least pool.
    EXPECT_EQ(list[2].softMemoryLimit, 50 * MiB);
    EXPECT_EQ(list[2].hardMemoryLimit, 50 * MiB);
    // A type value outside the enum is listed as "unknown".
    EXPECT_EQ(list[3].type, "unknown");
    for (const Nimbra::RenderDeviceInfo &info : list)
        EXPECT_EQ(info.driverVersion, "");
}

TEST_F(DeviceListTest, DeviceInfoRouteOnAMachineWithoutGpus)
{
    TestSupport::LogRecorder log;
    // Without a list, initDevices enumerates the engine's devices; with no GPUs that is the CPU
    // alone.
    Nimbra::Render::initDevices(-1);
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "1 render devices found:"));
    // Routes are cleared right after the single request, before any assertion can leave the test
    // early.
    Nimbra::Render::registerRoutes();
    const RenderTest::Reply reply = RenderTest::get("/device/info");
    Nimbra::Render::clearRoutes();

    ASSERT_EQ(reply.status, 200);
    const QJsonArray devices = QJsonDocument::fromJson(reply.body).array();
    ASSERT_EQ(devices.size(), 1);
    const QJsonObject cpu = devices.at(0).toObject();
    const Tessal::CacheMemoryLimits defaults =
        Nimbra::Render::softwareDeviceLimits(Tessal::CacheMemoryLimits::systemMemory());
    // The route serves memory limits as JSON numbers, hence the doubles, and marks the choice
    // under the key "choosed_for_render".
    EXPECT_EQ(cpu, QJsonObject({{"name", "CPU"},
                                {"type", "software"},
                                {"driver_version", ""},
                                {"soft_limit_memory", double(defaults.softBytes())},
                                {"hard_limit_memory", double(defaults.hardBytes())},
                                {"choosed_for_render", true}}));
}

// Counts device resets and reports no device.
class CountingCudaRuntime : public FakeCudaRuntime
{
public:
    // Reports success with zero CUDA devices.
    int32_t deviceCount(int32_t *count) override
    {
        *count = 0;
        return 0;
    }
    // Fails any property query with a nonzero status.
    int32_t deviceProperties(int32_t, ZqCudaDeviceProperties *) override { return 1; }
    int32_t resetDevice() override
    {
        ++resets;
        return 0;
    }
    int resets = 0;
};

TEST_F(DeviceListTest, DevicesComeFromTheEngineAndReleaseShutsItDown)
{
    // With no CUDA runtime installed the engine reports only the CPU, with index 3.0 and memory -1
    // for unknown.
    const QVector<RenderDevice> devices = Nimbra::Render::engineDevices();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].name, "CPU");
    EXPECT_EQ(devices[0].type, int(RenderDeviceType::Software));
    EXPECT_EQ(devices[0].performanceIndex, 3.0);
    EXPECT_EQ(devices[0].memoryBytes, -1);
    EXPECT_EQ(devices[0].driverVersion, "");

    CountingCudaRuntime runtime;
    // The fake runtime is installed only around initDevices and releaseDevices, and releasing must
    // reset the device exactly once.
    zqSetCudaRuntime(&runtime);
    Nimbra::Render::initDevices(-1);
    Nimbra::Render::releaseDevices();
    zqSetCudaRuntime(nullptr);
    EXPECT_EQ(runtime.resets, 1);
}

TEST(JpegEncoderParamsTest, LogsTheWidthsTheCapsAllow)
{
    struct Case
    {
        int bits;
        QStringList lines;
    };
    // A cap of 8 bits and a negative cap both leave the scalar widths in every line.
    const Case cases[] = {
        {8, {"strixa encoder buffer  simd type: int16x1", "strixa huffman encoder simd type: int16x1",
             "strixa byte stuffing   simd type: int8x1"}},
        // A negative width must not lift the caps.
        {-64, {"strixa encoder buffer  simd type: int16x1", "strixa huffman encoder simd type: int16x1",
               "strixa byte stuffing   simd type: int8x1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        TestSupport::LogRecorder log;
        Nimbra::Render::setJpegEncoderMaxSimdBits(c.bits);
        Nimbra::Render::logJpegEncoderParams();
        // Every log starts with the library line, followed by the three width lines.
        EXPECT_EQ(log.messages(Tessal::Log::Info), QStringList{"using strixa lib for jpeg encoding"} + c.lines);
    }
    // Only where the CPU offers SSSE3, SSE4.1 and POPCNT at 128 bits does a 128-bit cap give the
    // vector widths int16x8 and int8x16.
    if (Tessal::Platform::simdWidth(Tessal::Platform::NeedsSsse3 | Tessal::Platform::NeedsSse41 | Tessal::Platform::NeedsPopcnt, 128)
        == Tessal::Platform::SimdWidth::Bits128) {
        TestSupport::LogRecorder log;
        Nimbra::Render::setJpegEncoderMaxSimdBits(128);
        Nimbra::Render::logJpegEncoderParams();
        EXPECT_TRUE(log.contains("strixa huffman encoder simd type: int16x8"));
        EXPECT_TRUE(log.contains("strixa byte stuffing   simd type: int8x16"));
    }
    // Restores the encoder's own cap and the render settings so later tests see the defaults.
    Jpeg::setMaxSimdBits(-1);
    Nimbra::Render::resetRenderSettings();
}

} // namespace
