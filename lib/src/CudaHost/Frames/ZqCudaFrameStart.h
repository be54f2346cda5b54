#pragma once

// The start of a frame pass on a CUDA device: the device frame (cleared, or
// the passes so far), and with a background the linear depths that bound
// the rays and the mask of pixels whose background changed.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ImageResampleData;

// Frees the frame's device buffers; the previous background stays.
void zqCudaReleaseFrameBuffers(ZqRenderer *renderer);
// (near, far) of the renderer's projection; (0, 0) for an unknown kind.
void zqCudaProjectionDepthRange(const ZqRenderer *renderer, float *near, float *far);
// Each helper below answers null on failure and, given a code pointer, sets
// it to 3 when there was no room and 1 when a launch failed.

// n floats: the eye distance of each depth entry, +infinity where the colour
// is 0; null when an input is null.
float *zqCudaLinearizeDepth(const ZqRenderer *renderer, const uint32_t *colour, const uint32_t *depth,
                            ZqResult *failure = nullptr);
// One bit per pixel: colour or depth differs from the previous background
// (every pixel that is not empty when there is none).
uint32_t *zqCudaComputeChangeMask(ZqRenderer *renderer, const uint32_t *colour, const uint32_t *depth,
                                  ZqResult *failure = nullptr);
// The render-size mask of every render pixel that a changed pixel's filter
// reaches; the full mask grows to what those render pixels reach.
uint32_t *zqCudaResampleChangeMask(ZqRenderer *renderer, uint32_t *full, ZqResult *failure = nullptr);
// A device copy of a resample record with its two tables; 3 or 1 with
// nothing left allocated.
ZqResult zqCudaCopyResampleData(const ImageResampleData *host, ImageResampleData *device, bool withTables);
void zqCudaFreeResampleDataTables(ImageResampleData *device);
// Whether layer is the first pass of its frame: -1, or no layer before it
// takes part.
bool zqCudaFirstPass(const ZqRenderer *renderer, int32_t layer);
