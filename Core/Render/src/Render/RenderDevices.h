#pragma once

#include "ObjectCache/CacheMemoryLimits.h"
#include "Query/RenderDeviceInfo.h"

#include <QList>
#include <QString>
#include <QVector>

namespace Nimbra::Render {

// Device type codes of the volume render engine.
enum class RenderDeviceType : int {
    Software = 1201,
    Cuda = 1202,
    OpenCl = 1203,
    Metal = 1204,
};

// What the engine tells about one of its devices.
struct RenderDevice
{
    QString name;
    QString driverVersion;
    int type = int(RenderDeviceType::Software);
    double performanceIndex = 0.0;
    // 0 when the engine does not know it.
    qint64 memoryBytes = 0;
};

// The engine's devices in its order; device 0 is the software device.
QVector<RenderDevice> engineDevices();

// "software", "CUDA", "OpenCL", "Metal" or "unknown".
QString deviceTypeWord(int type);

// Logs the devices with their performance indices and returns the requested
// index when it names a device, else the best one. The software device's
// index counts once per thread of the global pool.
int chooseDevice(const QVector<RenderDevice> &devices, int requested, int softwareThreadCount);

// Creates the object cache with softwareDeviceLimits for the software
// device's pool, gives every other device a pool sized from its memory and
// chooses the render device.
void initDevices(int requestedDevice);
void initDevices(const QVector<RenderDevice> &devices, int requestedDevice);
int chosenDevice();
// One record per device with its cache pool's limits (0 for a missing pool).
QList<RenderDeviceInfo> renderDevices();

// Pool limits of a device with the given memory: half and all of it, less
// 50 MiB, never below 50 MiB.
qint64 deviceSoftLimit(qint64 memoryBytes);
qint64 deviceHardLimit(qint64 memoryBytes);
// The software device's pool on a machine of the given memory (-1: unknown):
// the cache's defaults, held to three eighths and half of the memory.
Tessal::CacheMemoryLimits softwareDeviceLimits(qint64 totalBytes);

void releaseObjectCache();
void releaseDevices();

} // namespace Nimbra::Render
