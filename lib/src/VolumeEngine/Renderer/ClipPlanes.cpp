/*
 * Keeps the renderer's clip planes in a packed, fixed-capacity array addressed through handles
 * that stay the same, carries them into a layer's frame and classifies voxel boxes against them.
 * clipHandles holds one pair per index: entry 2*slot names the handle stored in that slot, and
 * entry 2*handle+1 holds that handle's slot or, with FreeHandleBit set, the next free handle, so
 * free handles form a list starting at clipFreeHead. Adding fills slot clipCount and removing
 * moves the last plane into the hole, so planes 0..clipCount-1 stay contiguous for the
 * classifiers.
 */
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "VolumeEngine/Matrix/ZqMatrix.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t FreeHandleBit = 0x80000000u;

// True only for a handle in range whose entry holds a slot rather than a free-list link.
bool handleInUse(const ZqRenderer *renderer, int32_t handle)
{
    return handle >= 0 && handle < renderer->clipCapacity
        && !(uint32_t(renderer->clipHandles[2 * handle + 1]) & FreeHandleBit);
}

// 0 keeps the box, 1 removes it, 2 cuts through it.
int32_t classify(const float *plane, const float centre[3], const int32_t size[3])
{
    // h is half the box's extent along the normal, using the full size per axis: normal (1,0,0)
    // and size 4 give 2.
    const float h = (std::fabs(plane[0]) * float(size[0]) + std::fabs(plane[1]) * float(size[1])
                     + std::fabs(plane[2]) * float(size[2]))
        / 2.0f;
    const float c = plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2];
    // Every point of the box has n·x in [c-h, c+h], so d at or below that range puts the whole box
    // on the n·x >= d side, and d above it puts the whole box on the other side.
    if (plane[3] <= c - h)
        return 0;
    if (plane[3] > c + h)
        return 1;
    return 2;
}

} // namespace

int32_t zqAddClipPlane(ZqRenderer *renderer, float nx, float ny, float nz, float d)
{
    // This check also keeps the free list from being followed past its last link, which points at
    // index clipCapacity.
    if (renderer->clipCount == renderer->clipCapacity)
        return -1;
    const int32_t handle = renderer->clipFreeHead;
    const int32_t slot = renderer->clipCount;
    // Pops the free-list head: on a fresh renderer the first call returns handle 0 in slot 0 and
    // leaves handle 1 at the head.
    renderer->clipFreeHead = int32_t(uint32_t(renderer->clipHandles[2 * handle + 1]) & ~FreeHandleBit);
    renderer->clipPlanes[slot] = {nx, ny, nz, d};
    renderer->clipHandles[2 * slot] = handle;
    renderer->clipHandles[2 * handle + 1] = slot;
    ++renderer->clipCount;
    return handle;
}

ZqResult zqSetClipPlane(ZqRenderer *renderer, int32_t handle, float nx, float ny, float nz, float d)
{
    if (!handleInUse(renderer, handle))
        return ZQ_BAD_VALUE;
    renderer->clipPlanes[renderer->clipHandles[2 * handle + 1]] = {nx, ny, nz, d};
    return ZQ_OK;
}

ZqResult zqRemoveClipPlane(ZqRenderer *renderer, int32_t handle)
{
    if (!handleInUse(renderer, handle))
        return ZQ_BAD_VALUE;
    const int32_t slot = renderer->clipHandles[2 * handle + 1];
    const int32_t last = --renderer->clipCount;
    renderer->clipHandles[2 * handle + 1] = int32_t(uint32_t(renderer->clipFreeHead) | FreeHandleBit);
    renderer->clipFreeHead = handle;
    // Swap-remove: with handles 0,1,2 in slots 0,1,2, removing handle 0 copies plane 2 into slot 0
    // and points handle 2 at slot 0.
    if (slot != last) {
        const int32_t moved = renderer->clipHandles[2 * last];
        renderer->clipPlanes[slot] = renderer->clipPlanes[last];
        renderer->clipHandles[2 * slot] = moved;
        renderer->clipHandles[2 * moved + 1] = slot;
    }
    return ZQ_OK;
}

// Returns a malloc'd array of clipCount planes (nx, ny, nz, d) for layer i, which the caller
// frees, or null with no planes, a failed matrix call or a failed allocation.
float *zqGetLayerClipPlanes(const ZqRenderer *renderer, int32_t i)
{
    if (renderer->clipCount == 0)
        return nullptr;
    double toLayer[16];
    double fromLayer0[16];
    if (zqGetLayerViewMatrix(renderer, i, toLayer) != ZQ_OK || zqInvertMatrix4(toLayer) != ZQ_OK
        || zqGetLayerViewMatrix(renderer, 0, fromLayer0) != ZQ_OK)
        return nullptr;
    double m[16];
    // m combines the inverted view matrix of layer i with that of layer 0.
    zqMultiplyMatrix4(m, toLayer, fromLayer0);
    auto *planes = static_cast<float *>(std::malloc(sizeof(float) * 4 * size_t(renderer->clipCount)));
    if (!planes)
        return nullptr;
    for (int32_t k = 0; k < renderer->clipCount; ++k) {
        const ZqClipPlane &p = renderer->clipPlanes[k];
        // The normal goes through m as a direction (w 0) and the point d·n as a position (w 1);
        // that point lies on the plane when the normal has unit length.
        const double n[4] = {p.nx, p.ny, p.nz, 0.0};
        const double q[4] = {double(p.distance) * p.nx, double(p.distance) * p.ny, double(p.distance) * p.nz, 1.0};
        double n2[4];
        double q2[4];
        zqTransformVector4(n2, m, n);
        zqTransformVector4(q2, m, q);
        const double length = zqVectorLength3(n2[0], n2[1], n2[2]);
        const double u[3] = {n2[0] / length, n2[1] / length, n2[2] / length};
        planes[4 * k] = float(u[0]);
        planes[4 * k + 1] = float(u[1]);
        planes[4 * k + 2] = float(u[2]);
        planes[4 * k + 3] = float(u[0] * q2[0] + u[1] * q2[1] + u[2] * q2[2]);
    }
    return planes;
}

int32_t zqClassifyBoxByClipPlanes(const float *planes, int32_t count, const int32_t origin[3], const int32_t size[3])
{
    // The centre uses size-1 while classify uses size, so the box reaches half a voxel past the
    // outer voxel centres: origin 0 and size 4 give centre 1.5, half extent 2, span -0.5 to 3.5.
    const float centre[3] = {float(origin[0]) + float(size[0] - 1) / 2.0f, float(origin[1]) + float(size[1] - 1) / 2.0f,
                             float(origin[2]) + float(size[2] - 1) / 2.0f};
    int32_t result = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t c = classify(planes + 4 * k, centre, size);
        // One removing plane decides at once; otherwise the result is 2 if any plane cuts and 0 if
        // all keep.
        if (c == 1)
            return 1;
        if (c == 2)
            result = 2;
    }
    return result;
}

// Compacts the caller's planes in place, dropping those that keep the whole volume of layer i, and
// returns the new count, or -1 as soon as one plane removes the whole volume; the order of the
// remaining planes is not kept.
int32_t zqReduceClipPlanesToVolume(const ZqRenderer *renderer, int32_t i, float *planes, int32_t count)
{
    const ZqVolume *volume = zqGetLayerVolume(renderer, i);
    if (!volume || !planes)
        return count;
    const float centre[3] = {float(volume->size[0] - 1) / 2.0f, float(volume->size[1] - 1) / 2.0f,
                             float(volume->size[2] - 1) / 2.0f};
    int32_t k = 0;
    while (k < count) {
        const int32_t c = classify(planes + 4 * k, centre, volume->size);
        if (c == 1)
            return -1;
        if (c == 0) {
            // The last plane takes this place and is tested next.
            --count;
            for (int j = 0; j < 4; ++j)
                planes[4 * k + j] = planes[4 * count + j];
            continue;
        }
        ++k;
    }
    return count;
}
