/*
 * Entry points for isosurface vertex refinement on a volume. Both build a ZqVertexRegion and pass
 * it to refine. refine validates the levels, converts them to stored-value units, and sends the
 * work either to the CUDA backend or to the CPU refinement over the volume's host voxels and pool.
 */
#include "VolumeEngine/Isosurface/ZqIsosurface.h"

#include "VolumeEngine/Isosurface/IsosurfaceRefinement.h"
#include "VolumeEngine/Volumes/VolumeCudaBackend.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <memory>
#include <new>

namespace {

ZqResult refine(const ZqVolume *volume, const float *levels, int32_t levelCount, float *vertices,
                const ZqVertexRegion &region, int32_t vertexCount, float margin)
{
    // levels may be null only when levelCount is 0; with no levels, every refined vertex goes to
    // its edge midpoint.
    if (levelCount < 0 || (levelCount > 0 && !levels) || vertexCount < 0)
        return ZQ_BAD_VALUE;
    const ZqResult dispatch = zqDispatchableDevice(volume->device);
    if (dispatch != ZQ_OK)
        return dispatch;

    std::unique_ptr<float[]> stored(new (std::nothrow) float[size_t(levelCount) + 1]);
    if (!stored)
        return ZQ_OUT_OF_MEMORY;
    // Example: lowest -1024 and valueOffset 0 give a shift of -1024, so level 300 becomes stored
    // 1324.
    const float shift = float(volume->lowest - volume->valueOffset);
    for (int32_t k = 0; k < levelCount; ++k)
        stored[k] = levels[k] - shift;

    // CUDA volumes take the backend path before host voxels are checked.
    if (zqGetRenderDeviceType(volume->device) == ZQ_DEVICE_CUDA) {
        return zqCudaIsosurfaceVertices(volume, stored.get(), levelCount, vertices, region.box, region.pitch,
                                        region.bitmap, vertexCount, margin);
    }
    if (!volume->voxels)
        return ZQ_INVALID_STATE;
    ZqVoxelGrid grid{};
    grid.storage = volume->voxels;
    for (int axis = 0; axis < 3; ++axis) {
        grid.offsets[axis] = volume->offsets[axis];
        grid.size[axis] = volume->size[axis];
    }
    return zqRefineIsosurfaceVertices(grid, volume->pool, stored.get(), levelCount, region, margin, vertices,
                                      vertexCount);
}

} // namespace

ZqResult zqGetIsosurfaceVertices(const ZqVolume *volume, const float *levels, int32_t levelCount, float *vertices,
                                 const uint32_t *bitmap, int32_t vertexCount, float margin)
{
    if (!volume || !vertices)
        return ZQ_BAD_VALUE;
    const ZqVertexRegion region{
        {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1},
        volume->maskWordsPerRow * 32,
        bitmap,
    };
    return refine(volume, levels, levelCount, vertices, region, vertexCount, margin);
}

ZqResult zqGetIsosurfaceVerticesInBox(const ZqVolume *volume, const float *levels, int32_t levelCount,
                                      float *vertices, const int32_t *box, int64_t pitch, const uint32_t *bitmap,
                                      int32_t vertexCount, float margin)
{
    // The box's x width must fit in one bitmap row: with pitch 32, x 0..31 passes and x 0..32 is
    // rejected.
    if (!volume || !vertices || !box || int64_t(box[3]) - box[0] >= pitch)
        return ZQ_BAD_VALUE;
    const ZqVertexRegion region{{box[0], box[1], box[2], box[3], box[4], box[5]}, pitch, bitmap};
    return refine(volume, levels, levelCount, vertices, region, vertexCount, margin);
}
