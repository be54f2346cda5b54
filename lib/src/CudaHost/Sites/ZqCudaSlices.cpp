/*
 * Renders flat and curved slices of a volume on the CUDA device that holds its storage, and copies
 * the 16-bit image back into the caller's stored buffer. The kernels sample through the storage's
 * textureA and an optional device mask. Both entry points work in the same order: look up the CUDA
 * storage, check the mask and image size, then select and synchronize the storage's device. Next
 * they allocate the device image, pack the kernel arguments and hand launch and read-back to
 * ImageLaunch. zqCudaGetSlice picks one of three kernels from the mode and filter radius, while
 * zqCudaGetCurvedSlice first uploads per-column frames.
 */
#include "VolumeEngine/Slices/SliceBackend.h"

#include "CudaHost/Kernels/SliceKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

namespace {

// Volume dimensions as floats; the thin path divides by them and every slice kernel receives them.
float3 volumeSize(const ZqVolume *volume)
{
    return make_float3(float(volume->size[0]), float(volume->size[1]), float(volume->size[2]));
}

float3 toFloat3(const double v[3])
{
    return make_float3(float(v[0]), float(v[1]), float(v[2]));
}

// The mask's words on the volume's device; false for a mask kept elsewhere.
bool deviceMask(const ZqMaskBricks *mask, const uint32_t **words)
{
    *words = nullptr;
    // A null mask is accepted and leaves words null. Only a mask whose device type is not CUDA is
    // refused.
    if (!mask)
        return true;
    if (mask->deviceType != ZQ_DEVICE_CUDA)
        return false;
    *words = mask->words;
    return true;
}

// One output pixel per thread in 16 x 16 blocks, copied back to the caller.
struct ImageLaunch
{
    CudaLaunchSite &site;
    int32_t width;
    int32_t height;
    // Device image of width * height 16-bit values; the kernel writes it and run copies it out.
    void *output;

    // The grid is ceil(width / 16) by ceil(height / 16), so a 500 x 300 image launches 32 x 19
    // blocks and copies back 500 * 300 * 2 = 300000 bytes. A failed launch is returned before any
    // copy. The caller's stored buffer must hold width * height 16-bit values.
    ZqResult run(const CudaKernel &kernel, void **arguments, uint16_t *stored)
    {
        const dim3 grid((unsigned(width) - 1) / 16 + 1, (unsigned(height) - 1) / 16 + 1);
        if (const ZqResult launched = site.launch(kernel, grid, dim3(16, 16), arguments))
            return launched;
        const size_t bytes = size_t(width) * size_t(height) * 2;
        if (zqCudaRuntime()->memcpy(stored, output, bytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
        return ZQ_OK;
    }
};

} // namespace

// origin, xAxis and yAxis are in voxel units. thickness matters only on the slab path;
// filterRadius and filterSigma matter only on the thin path.
ZqResult zqCudaGetSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const double origin[3],
                        const double xAxis[3], const double yAxis[3], int32_t width, int32_t height, int32_t mode,
                        float thickness, int32_t filterRadius, float filterSigma, uint16_t *stored)
{
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    const uint32_t *maskWords = nullptr;
    // A non-positive width or height is refused here, which also keeps the unsigned grid
    // arithmetic in ImageLaunch from wrapping.
    if (!deviceMask(mask, &maskWords) || width <= 0 || height <= 0)
        return ZQ_BAD_VALUE;
    CudaLaunchSite site(zqCudaRuntime(), storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    // Waits for device work already queued before the image buffer is allocated and the kernel
    // launched; any failure it reports is returned.
    if (const ZqResult result = site.synchronize())
        return result;
    void *output = site.allocate(size_t(width) * size_t(height) * 2);
    if (!output)
        return ZQ_OUT_OF_MEMORY;

    CudaTextureHandle texture = storage->textureA;
    float3 size = volumeSize(volume);
    float3 o = toFloat3(origin), column = toFloat3(xAxis), row = toFloat3(yAxis);
    ImageLaunch launch{site, width, height, output};
    // Only the thin path converts to normalised coordinates. The slab kernel gets the voxel-unit
    // origin and axes unchanged.
    if (mode == ZQ_RENDER_THIN) {
        // Normalised texture coordinates: voxel centres at (i + 0.5) / size.
        o = make_float3((o.x + 0.5f) / size.x, (o.y + 0.5f) / size.y, (o.z + 0.5f) / size.z);
        // Axes are scaled but not shifted. One voxel along x becomes 1 / size.x, so for a 256-wide
        // volume a step is 1 / 256 and an origin at voxel 0 becomes 0.5 / 256.
        column = make_float3(column.x / size.x, column.y / size.y, column.z / size.z);
        row = make_float3(row.x / size.x, row.y / size.y, row.z / size.z);
        // A positive radius picks the filtered kernel, which also takes the radius and sigma; zero
        // or a negative radius samples without filtering.
        if (filterRadius > 0) {
            // Each entry is the address of a local, in the kernel's parameter order. The locals
            // stay alive until run returns.
            void *arguments[] = {&texture, &size, &maskWords, &filterRadius, &filterSigma, &o,
                                 &column, &row, &width, &height, &output};
            return launch.run(getFilteredSliceKernelDescriptor, arguments, stored);
        }
        void *arguments[] = {&texture, &size, &maskWords, &o, &column, &row, &width, &height, &output};
        return launch.run(getSliceKernelDescriptor, arguments, stored);
    }
    // Every mode other than thin goes to the slab kernel, which receives the thickness and the
    // mode itself.
    void *arguments[] = {&texture, &size, &maskWords, &o, &column, &row, &width, &height, &thickness, &mode, &output};
    return launch.run(getSlabKernelDescriptor, arguments, stored);
}

// frames holds nine floats per output column. length, top and bottom are passed to the kernel
// unchanged.
ZqResult zqCudaGetCurvedSlice(const ZqVolume *volume, const ZqMaskBricks *mask, const float *frames, float length,
                              float top, float bottom, int32_t columns, int32_t rows, int32_t mode, float thickness,
                              uint16_t *stored)
{
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    const uint32_t *maskWords = nullptr;
    if (!deviceMask(mask, &maskWords) || !frames || columns <= 0 || rows <= 0)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    if (const ZqResult result = site.synchronize())
        return result;
    void *output = site.allocate(size_t(columns) * size_t(rows) * 2);
    const size_t frameBytes = size_t(columns) * 9 * sizeof(float);
    // Tried only if the image buffer was allocated, so the single null check below covers both
    // allocations. For example, 800 columns need 800 * 9 * 4 = 28800 bytes of frames.
    void *deviceFrames = output ? site.allocate(frameBytes) : nullptr;
    if (!deviceFrames)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(deviceFrames, frames, frameBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;

    CudaTextureHandle texture = storage->textureA;
    float3 size = volumeSize(volume);
    void *arguments[] = {&texture, &size, &maskWords, &deviceFrames, &length, &top, &bottom,
                         &columns, &rows, &thickness, &mode, &output};
    ImageLaunch launch{site, columns, rows, output};
    return launch.run(getCurveSliceKernelDescriptor, arguments, stored);
}
