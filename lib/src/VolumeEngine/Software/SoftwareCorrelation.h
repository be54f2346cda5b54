#pragma once

// The Pearson correlation of two layers on the software device.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Sums of one chunk of the sampling grid; x is the first layer's measure.
struct PartialCorrelation
{
    int64_t sumX;
    int64_t sumY;
    int64_t sumXY;
    int64_t sumXX;
    int64_t sumYY;
    int64_t count;
};

// Measure 3101 or 3102, fraction in (0, 1], mask slots (-1: none), inclusive
// ranges of stored values; -infinity when no pair was kept or one measure is
// constant.
ZqResult zqSoftwareLayersCorrelation(const ZqRenderer *renderer, int32_t measure, double fraction, int32_t layerA,
                                     int32_t layerB, int32_t slotA, int32_t slotB, const int32_t rangeA[2],
                                     const int32_t rangeB[2], double *result);

// The correlation of merged sums.
double zqCorrelationOf(const PartialCorrelation &sums);
