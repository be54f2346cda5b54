#pragma once

// Filling the by-value records of the ray-cast kernels from a renderer.

#include "CudaHost/Kernels/RayCastRecords.h"
#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// The frame data for the reference layer (the argument clamped to 0) into a
// zero-filled record: 2 for an unknown projection kind, a layer without a
// volume or a curved view without a curve, 7 for a degenerate perspective
// frustum. A curved view's path goes to a device block (3 when there is no
// room, or the curve builder's code) that the caller frees.
ZqResult zqCudaFillFrameData(const ZqRenderer *renderer, int32_t layer, RAY_CAST_FRAME_DATA_CUDA *frame);
// The device context's renderer fields into a zero-filled record; the clip
// planes go to a device buffer the caller frees (3 when there is no room).
ZqResult zqCudaFillDeviceContext(const ZqRenderer *renderer, int32_t layer, CUDA_DEVICE_CONTEXT *context);

// Frees a filled context's clip-plane buffer when the site is done, on every
// path.
struct ZqCudaContextPlanes
{
    const CUDA_DEVICE_CONTEXT &context;
    ~ZqCudaContextPlanes();
};

// Frees a filled frame data's curve path when the site is done.
struct ZqCudaFramePath
{
    const RAY_CAST_FRAME_DATA_CUDA &frame;
    ~ZqCudaFramePath();
};
