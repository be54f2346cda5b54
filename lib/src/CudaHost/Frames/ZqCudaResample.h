#pragma once

// The resample of a frame drawn at a reduced size into the full-size device
// frame: a horizontal pass into a scratch image, then a vertical pass
// composited over what the frame holds. Device images are packed, four
// bytes per pixel with no padding.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

struct ImageResampleData;

// Bytes of the scratch image: frame width x render height x 4.
int64_t zqCudaResampleScratchSize(const ImageResampleData *record);
// 3 without a scratch, 1 when a launch is refused, else 0.
ZqResult zqCudaResampleImage(const ImageResampleData *record, const uint32_t *source, uint32_t *destination,
                             void *scratch, int32_t ordinal);
