/*
 * Holds the engine's process-wide state and stateless helpers: a boolean option kept in an atomic,
 * a pointer pair kept behind a mutex, and pure functions for numbers, integer triples, ray-box
 * intervals and voxel sizes.
 */
#include "VolumeEngine/Conventions/ZqConventions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// Holds only 0 or 1, because zqSetGlobalOption folds any nonzero value to 1.
std::atomic<int32_t> globalOption{0};

// Both pointers are set under one lock, so a reader never sees half a pair; each getter locks
// separately, so two getter calls can fall on either side of a set.
std::mutex callerPointersMutex;
std::pair<void *, void *> callerPointers{nullptr, nullptr};

// Entry and exit of one axis slab [low, high]; an axis the ray runs along
// exactly on a face gives NaN and does not clip.
void clipAxis(float low, float high, float origin, float inverse, float *entry, float *exit)
{
    // Slab test: the ray parameters at the two planes. A zero direction gives an infinite inverse,
    // so a ray inside the slab gets -inf and +inf and one outside gets two equal infinities and
    // misses; zero times infinity on a face is the NaN case.
    const float a = (low - origin) * inverse;
    const float b = (high - origin) * inverse;
    if (std::isnan(a) || std::isnan(b))
        return;
    *entry = std::max(*entry, std::min(a, b));
    *exit = std::min(*exit, std::max(a, b));
}

} // namespace

void zqFree(void *block)
{
    std::free(block);
}

void zqReleaseBlock(void *, void *block)
{
    if (block)
        zqFree(block);
}

ZqResult zqSetGlobalOption(int32_t code, int32_t value)
{
    if (code != ZQ_GLOBAL_OPTION)
        return ZQ_BAD_VALUE;
    globalOption = value != 0 ? 1 : 0;
    return ZQ_OK;
}

ZqResult zqSetGlobalOptionFrom(int32_t code, const int32_t *value)
{
    return zqSetGlobalOption(code, value ? *value : 0);
}

int32_t zqGetGlobalOption(int32_t code)
{
    return code == ZQ_GLOBAL_OPTION ? globalOption.load() : 0;
}

ZqResult zqReadGlobalOption(int32_t code, int32_t *value)
{
    if (code != ZQ_GLOBAL_OPTION || !value)
        return ZQ_BAD_VALUE;
    *value = globalOption.load();
    return ZQ_OK;
}

void zqSetCallerPointers(void *first, void *second)
{
    std::lock_guard<std::mutex> lock(callerPointersMutex);
    callerPointers = {first, second};
}

void *zqGetFirstCallerPointer()
{
    std::lock_guard<std::mutex> lock(callerPointersMutex);
    return callerPointers.first;
}

void *zqGetSecondCallerPointer()
{
    std::lock_guard<std::mutex> lock(callerPointersMutex);
    return callerPointers.second;
}

float zqInfinityFloat()
{
    return std::numeric_limits<float>::infinity();
}

double zqInfinity()
{
    return std::numeric_limits<double>::infinity();
}

float zqNaNFloat()
{
    return std::numeric_limits<float>::quiet_NaN();
}

double zqNaN()
{
    return std::numeric_limits<double>::quiet_NaN();
}

int64_t zqCeilDivide(int64_t a, int64_t b)
{
    // For positive a and b this rounds up: a 7, b 2 gives (6 / 2) + 1 = 4.
    return ((a - 1) / b) + 1;
}

bool zqInRange(int64_t value, int64_t low, int64_t high)
{
    return low <= value && value <= high;
}

ZqInt3 zqAddInt3(ZqInt3 a, ZqInt3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

ZqInt3 zqSubtractInt3(ZqInt3 a, ZqInt3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

ZqInt3 zqScaleInt3(ZqInt3 a, int32_t factor)
{
    return {a.x * factor, a.y * factor, a.z * factor};
}

void zqRayVolumeInterval(const float origin[3], const float inverseDirection[3], const int32_t size[3], float *entry,
                         float *exit)
{
    // Voxel centres sit at integer coordinates, so the box reaches half a voxel past them; for
    // size 4 on x, origin x -2 with inverse 1, and the other axes parallel and inside, entry is
    // 1.5 and exit is 5.5.
    const float box[6] = {-0.5f, -0.5f, -0.5f, float(size[0]) - 0.5f, float(size[1]) - 0.5f,
                          float(size[2]) - 0.5f};
    zqRayRegionInterval(box, origin, inverseDirection, entry, exit);
}

void zqRayRegionInterval(const float box[6], const float origin[3], const float inverseDirection[3], float *entry,
                         float *exit)
{
    // Starts unbounded, and each axis can only narrow the interval.
    float in = -zqInfinityFloat();
    float out = zqInfinityFloat();
    for (int axis = 0; axis < 3; ++axis)
        clipAxis(box[axis], box[axis + 3], origin[axis], inverseDirection[axis], &in, &out);
    *entry = in;
    *exit = out;
}

int32_t zqVoxelTypeSize(int32_t type)
{
    switch (type) {
    case ZQ_VOXEL_INT8:
    case ZQ_VOXEL_UINT8:
        return 1;
    case ZQ_VOXEL_INT16:
    case ZQ_VOXEL_UINT16:
        return 2;
    case ZQ_VOXEL_4BYTE:
        return 4;
    default:
        return 0;
    }
}

int32_t zqSliceVoxelTypeSize(int32_t type)
{
    // The four-byte type is excluded here, and the integer types keep their sizes.
    return type == ZQ_VOXEL_4BYTE ? 0 : zqVoxelTypeSize(type);
}

ZqInt3 zqMakeInt3(int32_t x, int32_t y, int32_t z)
{
    return {x, y, z};
}

void zqCopyInt3(ZqInt3 *destination, const ZqInt3 *source)
{
    *destination = *source;
}
