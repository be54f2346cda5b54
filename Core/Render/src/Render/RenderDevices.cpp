/*
 * Reads the volume engine's device list, gives each device an object cache pool sized from its
 * memory, picks one device to render on and reports the devices with their pool limits.
 * initDevices must run first: it creates the cache, copies the device table under devicesMutex and
 * stores the chosen index in an atomic, which renderDevices and chosenDevice then read. Pool index
 * i belongs to device index i, and initDevices passes pool 0's limits to the cache's initialize
 * call. releaseDevices empties the table before it shuts the engine down.
 */
#include "Render/RenderDevices.h"

#include "Log/Log.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "VolumeEngine/ZqEngine.h"

#include <QByteArray>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Nimbra::Render {

namespace {

// Taken off a device's memory for its pool limits, and also the floor of both limits.
constexpr qint64 deviceReserve = 50LL * 1024 * 1024;

// Guards deviceTable; devices() copies the table under it, so a reader never sees it half replaced
// by initDevices or half cleared by releaseDevices.
std::mutex devicesMutex;
// A function-local static, so the table is built on first use and does not depend on the order in
// which globals are initialised.
QVector<RenderDevice> &deviceTable()
{
    static QVector<RenderDevice> devices;
    return devices;
}

// Atomic, so chosenDevice reads it without devicesMutex; it stays 0 until initDevices stores a
// choice.
std::atomic<int> chosen{0};

// Only the CUDA and OpenCL types get a suffix in the device log line; software, Metal and unknown
// types log the bare name.
QString deviceLogSuffix(int type)
{
    switch (RenderDeviceType(type)) {
    case RenderDeviceType::Cuda:
        return QStringLiteral("(CUDA)");
    case RenderDeviceType::OpenCl:
        return QStringLiteral("(OpenCL)");
    default:
        return QString();
    }
}

// Returns a copy, so the lock is held only while copying and callers can walk the result without
// it.
QVector<RenderDevice> devices()
{
    std::lock_guard<std::mutex> lock(devicesMutex);
    return deviceTable();
}

} // namespace

QVector<RenderDevice> engineDevices()
{
    QVector<RenderDevice> result;
    const int count = zqGetRenderDeviceCount();
    for (int i = 0; i < count; ++i) {
        // Zero-filled and longer than the limit passed, so the text ends.
        QByteArray name(1024, '\0');
        zqGetRenderDeviceName(i, name.data(), 1023);
        QByteArray driver(1024, '\0');
        zqGetRenderDeviceDriverVersion(i, driver.data());
        RenderDevice device;
        device.name = QString::fromUtf8(name.constData());
        device.driverVersion = QString::fromUtf8(driver.constData());
        // The engine's raw int is kept, so a code outside RenderDeviceType reaches deviceTypeWord
        // and comes out as "unknown".
        device.type = zqGetRenderDeviceType(i);
        device.performanceIndex = zqGetRenderDevicePerformance(i);
        device.memoryBytes = zqGetRenderDeviceMemory(i);
        result.append(device);
    }
    return result;
}

QString deviceTypeWord(int type)
{
    switch (RenderDeviceType(type)) {
    case RenderDeviceType::Software:
        return QStringLiteral("software");
    case RenderDeviceType::Cuda:
        return QStringLiteral("CUDA");
    case RenderDeviceType::OpenCl:
        return QStringLiteral("OpenCL");
    case RenderDeviceType::Metal:
        return QStringLiteral("Metal");
    }
    // The switch has no default, so any value not listed falls through to here.
    return QStringLiteral("unknown");
}

int chooseDevice(const QVector<RenderDevice> &devices, int requested, int softwareThreadCount)
{
    Tessal::Log::info(QStringLiteral("%1 render devices found:").arg(devices.size()));
    // best starts at 0 with index 0.0, so if no device scores above zero, or the list is empty,
    // device 0 is chosen; the strict comparison keeps the first of equal scores.
    int best = 0;
    double bestIndex = 0.0;
    for (int i = 0; i < devices.size(); ++i) {
        const RenderDevice &device = devices.at(i);
        double index = device.performanceIndex;
        // Example: a software index of 1.5 with 8 pool threads scores 12 and beats a GPU that
        // scores 10.
        if (device.type == int(RenderDeviceType::Software))
            index *= softwareThreadCount;
        Tessal::Log::info(QStringLiteral("#%1 - %2%3: performance index = %4")
                              .arg(i)
                              .arg(device.name, deviceLogSuffix(device.type))
                              .arg(index, 0, 'g', 6));
        if (index > bestIndex) {
            bestIndex = index;
            best = i;
        }
    }
    // A requested index of -1 (the default when --device is absent) or one past the end falls back
    // to the best device.
    const int choice = requested >= 0 && requested < devices.size() ? requested : best;
    Tessal::Log::info(QStringLiteral("choosing device #%1").arg(choice));
    return choice;
}

// Example: an 8 GiB device gets a soft limit of 4 GiB less 50 MiB and a hard limit of 8 GiB less
// 50 MiB; memory 0 (unknown) gives 50 MiB for both.
qint64 deviceSoftLimit(qint64 memoryBytes) { return std::max(memoryBytes / 2 - deviceReserve, deviceReserve); }

qint64 deviceHardLimit(qint64 memoryBytes) { return std::max(memoryBytes - deviceReserve, deviceReserve); }

// The software device's volumes live in the memory the rest of the process
// needs too; a cache allowed the whole of it ends in the kernel's OOM killer.
Tessal::CacheMemoryLimits softwareDeviceLimits(qint64 totalBytes)
{
    const Tessal::CacheMemoryLimits defaults = Tessal::CacheMemoryLimits::fromTotalMemory(totalBytes);
    if (totalBytes <= 0)
        return defaults;
    // Dividing before multiplying keeps totalBytes / 8 * 3 from overflowing; a 16 GiB machine caps
    // soft at 6 GiB and hard at 8 GiB.
    return Tessal::CacheMemoryLimits(std::min(defaults.softBytes(), totalBytes / 8 * 3),
                                     std::min(defaults.hardBytes(), totalBytes / 2), Tessal::CacheMemoryLimits::Bytes);
}

void initDevices(int requestedDevice) { initDevices(engineDevices(), requestedDevice); }

void initDevices(const QVector<RenderDevice> &devices, int requestedDevice)
{
    Tessal::ObjectCache *cache =
        Tessal::ObjectCache::initialize(softwareDeviceLimits(Tessal::CacheMemoryLimits::systemMemory()));
    // Starts at 1 because pool 0's limits were already passed to initialize; a negative memory
    // report is clamped to 0 and so gets the 50 MiB floor.
    for (int i = 1; i < devices.size(); ++i) {
        const qint64 memory = std::max<qint64>(devices.at(i).memoryBytes, 0);
        cache->setPoolLimits(i, deviceSoftLimit(memory), deviceHardLimit(memory));
    }
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        deviceTable() = devices;
    }
    // The global thread pool's maximum count is the factor the software device's index is
    // multiplied by.
    chosen.store(chooseDevice(devices, requestedDevice, QThreadPool::globalInstance()->maxThreadCount()));
}

int chosenDevice() { return chosen.load(); }

QList<RenderDeviceInfo> renderDevices()
{
    const QVector<RenderDevice> table = devices();
    Tessal::ObjectCache *cache = Tessal::ObjectCache::instance();
    QList<RenderDeviceInfo> infos;
    for (int i = 0; i < table.size(); ++i) {
        const RenderDevice &device = table.at(i);
        RenderDeviceInfo info;
        // Trimmed to 1023 characters, the same length the engine's name buffer allows.
        info.name = device.name.left(1023);
        info.type = deviceTypeWord(device.type);
        info.driverVersion = device.driverVersion;
        // Both limits read 0 when there is no cache or it has no pool at this index.
        const bool hasPool = cache && i < cache->poolCount();
        info.softMemoryLimit = hasPool ? cache->softLimit(i) : 0;
        info.hardMemoryLimit = hasPool ? cache->hardLimit(i) : 0;
        info.chosenForRender = i == chosenDevice();
        infos.append(info);
    }
    return infos;
}

void releaseObjectCache() { Tessal::ObjectCache::destroy(); }

void releaseDevices()
{
    {
        std::lock_guard<std::mutex> lock(devicesMutex);
        deviceTable().clear();
    }
    // The table is cleared first, so renderDevices called after this returns an empty list.
    zqShutdown();
}

} // namespace Nimbra::Render
