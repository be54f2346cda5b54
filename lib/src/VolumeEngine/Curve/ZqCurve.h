#pragma once

#include "VolumeEngine/ZqEngine.h"

// Curves of curved views: a polyline of frames of 9 floats each (position,
// scaled tangent, unit normal) and its table by arc-length fraction.

struct ZqCurveTable;

// The sum of the distances between successive positions; 0 for null or
// fewer than two points.
float zqCurveLength(const float *points, int32_t count);

ZqCurveTable *zqBuildCurveTable(const float *points, int32_t count, float step, float length,
                                ZqResult *result);
void zqFreeCurveTable(ZqCurveTable *table);

// m frames of 9 floats at evenly spaced fractions from f0 towards f1, zero
// where no sample lies; released with zqFree.
float *zqResampleCurve(const float *points, int32_t count, float length, float f0, float f1,
                       int32_t m, ZqResult *result);
