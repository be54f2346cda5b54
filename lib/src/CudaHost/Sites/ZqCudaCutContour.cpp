/*
 * Computes the cut mask of one renderer layer on the device and writes it into the caller's
 * bitmap, as 32-voxel words in the volume's mask rows. zqCudaCutContour validates its input and
 * selects the volume's device through a CudaLaunchSite. It packs the layer's view-projection
 * matrix, the optional screen contour from uploadContour and the clip planes from uploadPlanes
 * into one CUT_DATA_CUDA. It then launches cutContourKernel over runs of slices as large as device
 * memory allows, copying each run back. Every device buffer comes from the site, so it is freed on
 * each return path.
 */
#include "VolumeEngine/Renderer/RendererCudaBackend.h"

#include "CudaHost/Kernels/CutKernelCores.h"
#include "CudaHost/Kernels/CutKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Masks/ContourRaster.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Renderer/ZqRenderer.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

constexpr int32_t rasterDepth = 8;
constexpr int32_t rasterCells = 1 << rasterDepth;
// Four raster cells to a byte, so 256 x 256 cells take 16384 bytes at the finest level.
constexpr size_t rasterBytes = size_t(rasterCells) * rasterCells / 4;

// The contour in normalised device coordinates and, when there is room for
// it, its finest raster level on the device.
ZqResult uploadContour(CudaLaunchSite &site, const ZqRenderer *renderer, const double *points, int32_t count,
                       CUT_DATA_CUDA *cut)
{
    std::vector<ZqContourPoint> polygon;
    try {
        polygon.resize(size_t(count));
    } catch (const std::bad_alloc &) {
        return ZQ_OUT_OF_MEMORY;
    }
    // Pixels to normalised device coordinates: in a frame 800 wide, x = 0 maps to -1, 400 to 0 and
    // 800 to 1.
    for (int32_t k = 0; k < count; ++k)
        polygon[size_t(k)] = {float(points[2 * k] * 2.0 / renderer->frameWidth - 1.0),
                              float(points[2 * k + 1] * 2.0 / renderer->frameHeight - 1.0)};
    CudaRuntime *cuda = zqCudaRuntime();
    const size_t bytes = polygon.size() * sizeof(ZqContourPoint);
    void *device = site.allocate(bytes);
    if (!device)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(device, polygon.data(), bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    cut->contour = static_cast<const ZqContourPoint *>(device);
    cut->pointCount = count;

    // Without the raster every voxel takes the exact test.
    ZqContourRaster *raster = zqCreateContourRaster(polygon.data(), count, rasterDepth);
    if (!raster)
        return ZQ_OK;
    void *cells = site.allocate(rasterBytes);
    // Only the finest level is uploaded, starting finestOffset bytes into the cells. If the buffer
    // or the copy fails, the cut goes on without a raster.
    if (cells
        && cuda->memcpy(cells, raster->cells + raster->finestOffset, rasterBytes, CudaCopyKind::HostToDevice)
               == CUDA_SUCCESS) {
        std::copy(raster->bounds, raster->bounds + 4, cut->rasterBounds);
        cut->rasterSize = rasterCells;
        cut->raster = static_cast<const uint8_t *>(cells);
    }
    // A refused raster buffer is handled: its error must not count against the launches.
    cuda->getLastError();
    std::free(raster);
    return ZQ_OK;
}

void uploadPlanes(CudaLaunchSite &site, const ZqRenderer *renderer, int32_t i, CUT_DATA_CUDA *cut)
{
    if (renderer->clipCount <= 0)
        return;
    float *planes = zqGetLayerClipPlanes(renderer, i);
    if (!planes)
        return;
    const size_t bytes = size_t(renderer->clipCount) * 4 * sizeof(float);
    // Without room for them the cut runs without planes.
    void *device = site.allocate(bytes);
    if (device && zqCudaRuntime()->memcpy(device, planes, bytes, CudaCopyKind::HostToDevice) == CUDA_SUCCESS) {
        cut->clipPlanes = static_cast<const float *>(device);
        cut->planeCount = renderer->clipCount;
    }
    zqCudaRuntime()->getLastError();
    std::free(planes);
}

} // namespace

ZqResult zqCudaCutContour(ZqRenderer *renderer, int32_t i, uint32_t *bitmap, const double *points, int32_t count)
{
    const ZqLayer *layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    if (!layer || !bitmap || count < 0)
        return ZQ_BAD_VALUE;
    const ZqVolume *volume = layer->volume;
    const ZqCudaVolumeStorage *storage = volume ? zqCudaVolumeStorage(volume) : nullptr;
    if (!storage)
        return ZQ_INVALID_STATE;
    const bool contour = points && count > 0;
    // Fewer than three points make no polygon. A null list or a zero count means no contour at
    // all.
    if (contour && count < 3)
        return ZQ_BAD_VALUE;
    if (contour && (renderer->frameWidth <= 0 || renderer->frameHeight <= 0))
        return ZQ_INVALID_STATE;
    CudaLaunchSite site(zqCudaRuntime(), storage->ordinal);
    if (const ZqResult selected = site.selected())
        return selected;
    CudaRuntime *cuda = zqCudaRuntime();

    CUT_DATA_CUDA cut{};
    double matrix[16];
    if (const ZqResult got = zqGetLayerViewProjectionMatrix(renderer, i, matrix))
        return got;
    for (int k = 0; k < 16; ++k)
        cut.matrix[k] = float(matrix[k]);
    if (contour)
        if (const ZqResult uploaded = uploadContour(site, renderer, points, count, &cut))
            return uploaded;
    const int32_t sx = volume->size[0], sy = volume->size[1], sz = volume->size[2];
    // With sx = 100 there are 4 words per row, and lastWordMask = ~0 >> 28 = 0xF covers the 4
    // voxels past 96. With sx = 64 the shift is 0 and the mask is full. When sx is 32 or less, the
    // one word is both first and last, so it takes the partial mask.
    cut.rowWords = (sx - 1) / 32 + 1;
    cut.lastWordMask = ~0u >> ((32 - sx % 32) % 32);
    cut.firstWordMask = sx > 32 ? ~0u : cut.lastWordMask;
    // Rows of the caller's bitmap are the volume's mask rows.
    const int64_t rowWords = volume->maskWordsPerRow;
    if (rowWords != cut.rowWords)
        return ZQ_INVALID_STATE;
    uploadPlanes(site, renderer, i, &cut);

    // The largest run of slices the device has room for.
    const size_t sliceBytes = size_t(cut.rowWords) * size_t(sy) * 4;
    int32_t chunk = sz;
    void *slices = nullptr;
    // Halves the run until it fits, so sz = 300 tries 300, 150, 75, 37 and so on. Reaching 0 means
    // not even one slice fits.
    while (chunk > 0 && !(slices = site.allocate(sliceBytes * size_t(chunk))))
        chunk /= 2;
    if (!slices)
        return ZQ_OUT_OF_MEMORY;
    // The refused allocations above may leave an error pending, which would otherwise fail the
    // first launch check.
    cuda->getLastError();

    dim3 size = dim3(unsigned(sx), unsigned(sy), unsigned(sz));
    auto *chunkWords = static_cast<uint32_t *>(slices);
    for (int32_t first = 0; first < sz; first += chunk) {
        // The last run is clipped to the volume: with sz = 300 and a chunk of 128, the runs are
        // 0-127, 128-255 and 256-299.
        int32_t last = std::min(first + chunk, sz) - 1;
        const size_t bytes = sliceBytes * size_t(last - first + 1);
        if (cuda->memset(slices, 0, bytes) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
        void *arguments[] = {&first, &last, &chunkWords, &size, &cut};
        // One block column per mask word, with 16 x 16 threads over y and z. For sy = 100 that
        // gives 99 / 16 + 1 = 7 blocks on y.
        const dim3 grid(unsigned(cut.rowWords), unsigned(sy - 1) / 16 + 1, unsigned(last - first) / 16 + 1);
        if (const ZqResult launched = site.launch(cutContourKernelDescriptor, grid, dim3(1, 16, 16), arguments))
            return launched;
        // The run lands at word first x sy x rowWords of the bitmap, since each slice holds sy
        // rows of rowWords words.
        if (cuda->memcpy(bitmap + size_t(first) * size_t(sy) * size_t(rowWords), slices, bytes,
                         CudaCopyKind::DeviceToHost)
            != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    }
    return ZQ_OK;
}
