#pragma once

// What every part of the engine relies on: the release of handed-out
// buffers, the process-wide option and pointer pair, numeric utilities, ray
// intervals through voxel boxes and the sizes of voxel types.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// Releases a buffer the engine handed out; accepts null.
void zqFree(void *block);
// A release callback for callers that need one: frees block when not null.
void zqReleaseBlock(void *userData, void *block);

// The global boolean option (ZQ_GLOBAL_OPTION); 6 for any other code.
ZqResult zqSetGlobalOption(int32_t code, int32_t value);
// Null or a zero value turns the option off.
ZqResult zqSetGlobalOptionFrom(int32_t code, const int32_t *value);
// 0 for any other code.
int32_t zqGetGlobalOption(int32_t code);
// 6 for a null pointer or any other code.
ZqResult zqReadGlobalOption(int32_t code, int32_t *value);

// Two caller pointers kept together for the caller.
void zqSetCallerPointers(void *first, void *second);
void *zqGetFirstCallerPointer();
void *zqGetSecondCallerPointer();

float zqInfinityFloat();
double zqInfinity();
float zqNaNFloat();
double zqNaN();
// ((a - 1) / b) + 1 for positive a and b.
int64_t zqCeilDivide(int64_t a, int64_t b);
bool zqInRange(int64_t value, int64_t low, int64_t high);

struct ZqInt3
{
    int32_t x;
    int32_t y;
    int32_t z;
};

ZqInt3 zqAddInt3(ZqInt3 a, ZqInt3 b);
ZqInt3 zqSubtractInt3(ZqInt3 a, ZqInt3 b);
ZqInt3 zqScaleInt3(ZqInt3 a, int32_t factor);
ZqInt3 zqMakeInt3(int32_t x, int32_t y, int32_t z);
void zqCopyInt3(ZqInt3 *destination, const ZqInt3 *source);

// The parameters where a ray enters and leaves the voxel box of a volume,
// which spans -0.5 to size - 0.5 on every axis; entry > exit when it misses.
void zqRayVolumeInterval(const float origin[3], const float inverseDirection[3], const int32_t size[3], float *entry,
                         float *exit);
// The same against an explicit box: lowest corner, then highest corner.
void zqRayRegionInterval(const float box[6], const float origin[3], const float inverseDirection[3], float *entry,
                         float *exit);

// Bytes per voxel of a voxel type: 1, 1, 2, 2, 4, and 0 for another code.
int32_t zqVoxelTypeSize(int32_t type);
// The same for the types a slice, a read-back or an added slice accepts
// (101 to 104); 0 for the others.
int32_t zqSliceVoxelTypeSize(int32_t type);
