#pragma once

// Render devices: index 0 is the software device, then the CUDA devices that
// can run the engine's kernels, then OpenCL and Metal (none exist).

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

int32_t zqGetRenderDeviceCount();
// 0 for an index that names no device.
int32_t zqGetRenderDeviceType(int32_t device);
// -1 for the software device (no limit), 0 out of range.
int64_t zqGetRenderDeviceMemory(int32_t device);
// Bytes written; the text always ends inside length.
int32_t zqGetRenderDeviceName(int32_t device, char *buffer, int32_t length);
int32_t zqGetRenderDeviceDescription(int32_t device, char *buffer, int32_t length);
// Writes nothing: no device reports a driver version.
int32_t zqGetRenderDeviceDriverVersion(int32_t device, char *buffer);
double zqGetRenderDevicePerformance(int32_t device);
// The last engine call of the process: resets the current CUDA device.
void zqShutdown();

int32_t zqGetCudaDeviceCount();
// The CUDA ordinal of kept device k, -1 out of range.
int32_t zqGetCudaDeviceOrdinal(int32_t k);
// The ordinal a CUDA operation selects for a render device index.
int32_t zqGetRenderDeviceCudaOrdinal(int32_t device);
// Where an operation on an object of this device may go on: 0 for the
// software and CUDA devices, 4 for OpenCL and Metal, 6 for no device.
ZqResult zqDispatchableDevice(int32_t device);
int32_t zqCudaCoresPerMultiprocessor(int32_t major, int32_t minor);
// Multiprocessors x cores x clock in Hz, halved for compute capability 3.x;
// 0 when the ordinal's properties cannot be read.
double zqCudaDevicePower(int32_t ordinal);
