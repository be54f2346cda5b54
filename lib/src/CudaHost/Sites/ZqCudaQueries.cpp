/*
 * Runs volume queries on the CUDA device that holds a volume's storage: bitmaps of the voxels a
 * layer's mask shows, isosurface vertex placement, section intersection along segments, and stored
 * values at points. Each entry point validates its input, selects the storage's device through a
 * CudaLaunchSite, allocates device buffers from that site, copies inputs over, launches a kernel
 * (one per chunk of slices for the pitched bitmap) and copies the results back. The two
 * visible-voxel queries share findQuery, which resolves the layer, mask, opacity table and box,
 * and visibilityQuery, which also uploads the opacity table before running the query's own body.
 * Bad input gives ZQ_BAD_VALUE, missing storage or tables give ZQ_INVALID_STATE, refused
 * allocations give ZQ_OUT_OF_MEMORY and failed copies give ZQ_DEVICE_ERROR.
 */
#include "CudaHost/Sites/ZqCudaQueries.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/QueryKernels.h"
#include "CudaHost/Kernels/SectionKernels.h"
#include "CudaHost/Sites/ZqCudaLayerParts.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>

namespace {

// An opacity table is 65536 floats (262144 bytes), and each visibility query copies the whole
// table to the device.
constexpr size_t tableBytes = 65536 * sizeof(float);

// What a visibility query reads of a renderer's layer and mask.
struct VisibilityQuery
{
    const ZqVolume *volume;
    const ZqCudaVolumeStorage *storage;
    // Points to the caller's table when one is given, and otherwise to the mask's own opacity.
    const float *table;
    // Taken from the mask's gradientThreshold.
    float gradientScale;
    // An inclusive box checked against the volume's size; its end may lie before its start, which
    // callers treat as empty.
    int32_t box[6];
};

// Fills query from layer i and mask slot m. It fails with ZQ_BAD_VALUE for an index out of range
// or an empty mask slot, and with ZQ_INVALID_STATE when the volume has no device storage or there
// is no table.
ZqResult findQuery(const ZqRenderer *renderer, const float *table, int32_t i, int32_t m, const int32_t *box,
                   VisibilityQuery *query)
{
    if (!renderer || i < 0 || i >= renderer->layerCount)
        return ZQ_BAD_VALUE;
    const ZqLayer &layer = renderer->layers[i];
    if (m < 0 || m >= layer.maskCount || !layer.masks[m])
        return ZQ_BAD_VALUE;
    query->volume = layer.volume;
    // A layer with no volume gets no storage, so it ends in ZQ_INVALID_STATE instead of being
    // dereferenced.
    query->storage = layer.volume ? zqCudaVolumeStorage(layer.volume) : nullptr;
    if (!query->storage)
        return ZQ_INVALID_STATE;
    query->table = table ? table : layer.masks[m]->opacity;
    if (!query->table)
        return ZQ_INVALID_STATE;
    query->gradientScale = layer.masks[m]->gradientThreshold;
    const int32_t *size = layer.volume->size;
    // A null box means the whole volume, from 0 to size - 1 on each axis.
    const int32_t whole[6] = {0, 0, 0, size[0] - 1, size[1] - 1, size[2] - 1};
    std::copy(box ? box : whole, (box ? box : whole) + 6, query->box);
    // Only the start's lower bound and the end's upper bound are checked. A box such as x from 5
    // to 3 passes here and is then handled as empty.
    for (int a = 0; a < 3; ++a)
        if (query->box[a] < 0 || query->box[a + 3] >= size[a])
            return ZQ_BAD_VALUE;
    return ZQ_OK;
}

// True when any axis ends before it starts. A box with start equal to end on an axis holds one
// voxel along that axis.
bool emptyBox(const int32_t b[6])
{
    return b[3] < b[0] || b[4] < b[1] || b[5] < b[2];
}

// result is set before each step, so a null return carries the code of the step that failed: no
// memory for the allocation, or a device error for the copy.
const float *deviceTable(CudaLaunchSite &site, const float *table, ZqResult *result)
{
    void *device = site.allocate(tableBytes);
    *result = ZQ_OUT_OF_MEMORY;
    if (!device)
        return nullptr;
    *result = ZQ_DEVICE_ERROR;
    if (zqCudaRuntime()->memcpy(device, table, tableBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return nullptr;
    *result = ZQ_OK;
    return static_cast<const float *>(device);
}

// A visibility query on its device with the opacity table there: body(site,
// query, device table) does the query's own part. An empty box is done.
template <class Body>
ZqResult visibilityQuery(const ZqRenderer *renderer, const float *table, int32_t i, int32_t m, const int32_t *box,
                         Body body)
{
    VisibilityQuery q{};
    if (const ZqResult found = findQuery(renderer, table, i, m, box, &q))
        return found;
    // An empty box returns before any device is selected or any table is uploaded, and the
    // caller's output is left as it was.
    if (emptyBox(q.box))
        return ZQ_OK;
    CudaLaunchSite site(zqCudaRuntime(), q.storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    ZqResult result = ZQ_OK;
    const float *deviceOpacity = deviceTable(site, q.table, &result);
    if (!deviceOpacity)
        return result;
    return body(site, q, deviceOpacity);
}

} // namespace

// Writes one packed bit per box voxel with x fastest, so bit k of the output is voxel k of the box
// in that order.
ZqResult zqCudaReadBoxVisibleVoxels(const ZqRenderer *renderer, const float *table, int32_t i, int32_t m,
                                    float threshold, uint32_t *bits, const int32_t *box)
{
    if (!bits)
        return ZQ_BAD_VALUE;
    return visibilityQuery(renderer, table, i, m, box, [&](CudaLaunchSite &site, const VisibilityQuery &q,
                                                           const float *deviceOpacity) -> ZqResult {
        CudaRuntime *cuda = zqCudaRuntime();
        // The voxel count is computed in 64 bits because large volumes overflow 32 bits; for
        // example, 2048³ is about 8.6e9. The box is never empty here, so voxels is at least 1.
        const uint64_t voxels = uint64_t(q.box[3] - q.box[0] + 1) * uint64_t(q.box[4] - q.box[1] + 1)
            * uint64_t(q.box[5] - q.box[2] + 1);
        // The count is rounded up to whole words: 33 voxels need 2 words.
        const size_t words = size_t((voxels - 1) / 32 + 1);
        void *output = site.allocate(words * 4);
        if (!output)
            return ZQ_OUT_OF_MEMORY;
        // The buffer is cleared before the launch, so any bit the kernel does not set reads back
        // as 0.
        if (cuda->memset(output, 0, words * 4) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
        CudaTextureHandle texture = q.storage->textureB;
        float gradientScale = q.gradientScale;
        dim3 size(unsigned(q.volume->size[0]), unsigned(q.volume->size[1]), unsigned(q.volume->size[2]));
        int3 start = make_int3(q.box[0], q.box[1], q.box[2]), end = make_int3(q.box[3], q.box[4], q.box[5]);
        void *arguments[] = {&texture, &deviceOpacity, &threshold, &gradientScale, &size, &output, &start, &end};
        // Each block of 256 threads covers 8192 voxels, which is 32 per thread. For example, 10000
        // voxels launch 2 blocks.
        if (const ZqResult launched = site.launch(readBoxVisibleVoxelsKernelDescriptor,
                                                  dim3(unsigned((voxels - 1) / 8192 + 1)), dim3(256), arguments))
            return launched;
        if (cuda->memcpy(bits, output, words * 4, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
        return ZQ_OK;
    });
}

// Each row of the box (one y, z pair) takes wordsPerRow words, so the host array must hold depth ×
// rows × wordsPerRow words.
ZqResult zqCudaReadVisibleVoxels(const ZqRenderer *renderer, const float *table, int32_t i, int32_t m,
                                 float threshold, uint32_t *words, const int32_t *box, int32_t wordsPerRow)
{
    if (!words || wordsPerRow <= 0)
        return ZQ_BAD_VALUE;
    return visibilityQuery(renderer, table, i, m, box, [&](CudaLaunchSite &site, const VisibilityQuery &q,
                                                           const float *deviceOpacity) -> ZqResult {
        // A row must fit in its words: a box 33 voxels wide needs wordsPerRow of at least 2. The
        // product is taken in 64 bits so that it cannot overflow.
        if (int64_t(wordsPerRow) * 32 < int64_t(q.box[3]) - q.box[0] + 1)
            return ZQ_BAD_VALUE;
        CudaRuntime *cuda = zqCudaRuntime();
        const int32_t rows = q.box[4] - q.box[1] + 1, depth = q.box[5] - q.box[2] + 1;
        const size_t sliceBytes = size_t(rows) * size_t(wordsPerRow) * 4;
        // Fewer slices at a time while the device has no room for the chunk.
        int32_t chunk = depth;
        void *buffer = nullptr;
        while (!(buffer = site.allocate(sliceBytes * size_t(chunk))) && chunk > 1)
            chunk = (chunk + 1) / 2;
        if (!buffer)
            return ZQ_OUT_OF_MEMORY;
        // The refused allocations are handled: their error must not count against the launches.
        cuda->getLastError();
        CudaTextureHandle texture = q.storage->textureB;
        float gradientScale = q.gradientScale;
        dim3 start(unsigned(q.box[0]), unsigned(q.box[1]), unsigned(q.box[2]));
        dim3 end(unsigned(q.box[3]), unsigned(q.box[4]), unsigned(q.box[5]));
        // Each pass clears the buffer, reads slices first to last and copies them to their place
        // in the caller's array, so later passes reuse one device buffer.
        for (int32_t first = 0; first < depth; first += chunk) {
            int32_t last = std::min(first + chunk, depth) - 1;
            const size_t bytes = sliceBytes * size_t(last - first + 1);
            if (cuda->memset(buffer, 0, bytes) != CUDA_SUCCESS)
                return ZQ_DEVICE_ERROR;
            void *arguments[] = {&texture, &first, &last, &deviceOpacity, &threshold, &gradientScale,
                                 &buffer, &wordsPerRow, &start, &end};
            // The grid covers rows along x and the chunk's slices along y, in 16 × 16 tiles. For
            // example, 40 rows and 20 slices in a chunk launch 3 × 2 blocks.
            const dim3 grid((unsigned(rows) - 1) / 16 + 1, unsigned(last - first) / 16 + 1);
            if (const ZqResult launched = site.launch(readVisibleVoxelsKernelDescriptor, grid, dim3(16, 16), arguments))
                return launched;
            // Slice first starts at first × rows × wordsPerRow words into the caller's array.
            uint32_t *target = words + size_t(first) * size_t(rows) * size_t(wordsPerRow);
            if (cuda->memcpy(target, buffer, bytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
                return ZQ_DEVICE_ERROR;
        }
        return ZQ_OK;
    });
}

// The vertices are read as input and overwritten in place with the moved positions.
ZqResult zqCudaGetIsosurfaceVertices(const ZqVolume *volume, const float *levels, int32_t levelCount,
                                     const uint32_t *bitmap, const int32_t *box, int64_t rowBits, float *vertices,
                                     int32_t vertexCount, float margin)
{
    if (!volume || !vertices || vertexCount < 0 || levelCount < 0 || (levelCount > 0 && !levels))
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    const int32_t whole[6] = {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1};
    const int32_t *b = box ? box : whole;
    // Here an empty box is an error, whereas the visibility queries return ZQ_OK for one. The box
    // is not checked against the volume's size.
    if (emptyBox(b))
        return ZQ_BAD_VALUE;
    // A bitmap is accepted only with rows of the box width rounded up to whole words. A width of
    // 33 needs rowBits 64, and a width of 32 needs 32; any other pitch gives ZQ_NOT_IMPLEMENTED.
    if (bitmap && rowBits != (int64_t(b[3]) - b[0]) / 32 * 32 + 32)
        return ZQ_NOT_IMPLEMENTED;
    if (vertexCount == 0)
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    const size_t levelBytes = size_t(levelCount) * sizeof(float);
    const size_t vertexBytes = size_t(vertexCount) * 3 * sizeof(float);
    // The bitmap spans rows × slices × rowBits bits, rounded up to whole 4-byte words.
    const size_t bitmapBytes = bitmap
        ? size_t(((int64_t(b[4]) - b[1] + 1) * (int64_t(b[5]) - b[2] + 1) * rowBits - 1) / 32 + 1) * 4
        : 0;
    // All three buffers are requested before any is checked, so one test reports a lack of memory
    // for whichever was refused.
    void *deviceLevels = levelCount > 0 ? site.allocate(levelBytes) : nullptr;
    void *deviceBitmap = bitmap ? site.allocate(bitmapBytes) : nullptr;
    void *deviceVertices = site.allocate(vertexBytes);
    if ((levelCount > 0 && !deviceLevels) || (bitmap && !deviceBitmap) || !deviceVertices)
        return ZQ_OUT_OF_MEMORY;
    if ((levelCount > 0 && cuda->memcpy(deviceLevels, levels, levelBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        || (bitmap && cuda->memcpy(deviceBitmap, bitmap, bitmapBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        || cuda->memcpy(deviceVertices, vertices, vertexBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    CudaTextureHandle texture = storage->textureB;
    int3 start = make_int3(b[0], b[1], b[2]), end = make_int3(b[3], b[4], b[5]);
    void *arguments[] = {&texture, &deviceLevels, &levelCount, &deviceBitmap, &start,
                         &end, &deviceVertices, &vertexCount, &margin};
    // vertexCount is above 0 here, so (n - 1) / 256 + 1 blocks cover it exactly; for example, 256
    // vertices launch 1 block.
    if (const ZqResult result = site.launch(getIsosurfaceVerticesKernelDescriptor,
                                            dim3((unsigned(vertexCount) - 1) / 256 + 1), dim3(256), arguments))
        return result;
    if (cuda->memcpy(vertices, deviceVertices, vertexBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

// Each segment is six floats, a start and an end triple; each result is one float.
ZqResult zqCudaCheckSectionIntersect(ZqRenderer *renderer, int32_t i, int32_t m, float threshold, int32_t count,
                                     const float *segments, float *results)
{
    if (count < 0 || (count > 0 && (!segments || !results)))
        return ZQ_BAD_VALUE;
    ZqCudaLayerParts parts{};
    if (const ZqResult found = zqCudaLayerParts(renderer, i, &parts))
        return found;
    const ZqLayer *layer = parts.layer;
    const ZqCudaVolumeStorage *storage = parts.storage;
    const ZqCudaLayerSlot *slot = parts.slot;
    if (m < 0 || m >= layer->maskCount)
        return ZQ_BAD_VALUE;
    // The layer's slot must already hold its device tables, or nothing can be read for the mask.
    if (!slot->context.tablesA)
        return ZQ_INVALID_STATE;
    if (count == 0)
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    const size_t pairBytes = size_t(count) * 6 * sizeof(float), resultBytes = size_t(count) * sizeof(float);
    void *devicePairs = site.allocate(pairBytes);
    // The results buffer is requested only when the pairs buffer was granted, so one null check
    // covers both.
    void *deviceResults = devicePairs ? site.allocate(resultBytes) : nullptr;
    if (!deviceResults)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(devicePairs, segments, pairBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    CudaTextureHandle texture = storage->textureA;
    // The slot's context is copied because the launch takes the address of a local.
    CudaLayerContext context = slot->context;
    dim3 size(unsigned(layer->volume->size[0]), unsigned(layer->volume->size[1]), unsigned(layer->volume->size[2]));
    void *arguments[] = {&texture, &context, &m, &threshold, &size, &count, &devicePairs, &deviceResults};
    if (const ZqResult launched = site.launch(checkSectionIntersectVoxelsKernelDescriptor,
                                              dim3(unsigned(count) / 256 + 1), dim3(256), arguments))
        return launched;
    if (cuda->memcpy(results, deviceResults, resultBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}

// Returns one 16-bit stored value per point, read from the storage's textureA.
ZqResult zqCudaReadVolumePointsValues(const ZqVolume *volume, const float *points, uint16_t *values, int32_t count)
{
    if (!volume || count < 0 || (count > 0 && (!points || !values)))
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    if (count == 0)
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    // Each value is a uint16_t, which is 2 bytes.
    const size_t pointBytes = size_t(count) * 3 * sizeof(float), valueBytes = size_t(count) * 2;
    void *devicePoints = site.allocate(pointBytes);
    void *deviceValues = devicePoints ? site.allocate(valueBytes) : nullptr;
    if (!deviceValues)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(devicePoints, points, pointBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // A context holding only the volume's size: no mask hides anything.
    CudaLayerContext context{};
    context.sizeX = uint16_t(volume->size[0]);
    context.sizeY = uint16_t(volume->size[1]);
    context.sizeZ = uint16_t(volume->size[2]);
    CudaTextureHandle texture = storage->textureA;
    // Mask 0 together with the zeroed context means that no mask takes part in the read.
    int32_t mask = 0;
    void *arguments[] = {&texture, &context, &mask, &devicePoints, &count, &deviceValues};
    if (const ZqResult launched = site.launch(readVolumePointsValuesKernelDescriptor,
                                              dim3((unsigned(count) - 1) / 256 + 1), dim3(256), arguments))
        return launched;
    if (cuda->memcpy(values, deviceValues, valueBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}
