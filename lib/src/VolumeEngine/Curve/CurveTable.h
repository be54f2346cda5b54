#pragma once

#include "VolumeEngine/Curve/ZqCurve.h"

// One point of a curve table: the caller's frame, its cumulative arc-length
// fraction and the points whose frames it uses (a point without tangent
// borrows a neighbour's).
struct ZqCurvePoint
{
    float position[3];
    float tangent[3];
    float normal[3];
    float fraction;
    int32_t startFrame;
    int32_t endFrame;
};

// Header of the one block that holds a curve table; the points follow it,
// then the lookup from fraction to segment.
struct ZqCurveTable
{
    int32_t lookupCount;
    float step;
    int32_t pointCount;
    float length;
};

static_assert(sizeof(ZqCurvePoint) == 12 * 4, "a curve point is 12 values");
static_assert(sizeof(ZqCurveTable) == 4 * 4, "the table header is 4 values");

inline ZqCurvePoint *zqCurveTablePoints(ZqCurveTable *table)
{
    return reinterpret_cast<ZqCurvePoint *>(table + 1);
}

inline const ZqCurvePoint *zqCurveTablePoints(const ZqCurveTable *table)
{
    return reinterpret_cast<const ZqCurvePoint *>(table + 1);
}

inline int32_t *zqCurveTableLookup(ZqCurveTable *table)
{
    return reinterpret_cast<int32_t *>(zqCurveTablePoints(table) + table->pointCount);
}

inline const int32_t *zqCurveTableLookup(const ZqCurveTable *table)
{
    return reinterpret_cast<const int32_t *>(zqCurveTablePoints(table) + table->pointCount);
}

// The frame (9 floats) at arc-length fraction f; false when f lies beyond the
// last segment.
bool zqCurveTableFrameAt(const ZqCurveTable *table, float f, float *frame);
