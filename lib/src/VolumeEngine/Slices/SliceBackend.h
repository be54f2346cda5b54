#pragma once

// The CUDA back end of the slice functions: stored values of the image,
// computed on the volume's device by the CUDA host layer.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ZqMaskBricks;

ZqResult zqCudaGetSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3],
                        const double xAxis[3], const double yAxis[3], int32_t width, int32_t height, int32_t mode,
                        float thickness, int32_t filterRadius, float filterSigma, uint16_t *stored);
ZqResult zqCudaGetCurvedSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const float *frames, float length,
                              float top, float bottom, int32_t columns, int32_t rows, int32_t mode, float thickness,
                              uint16_t *stored);
