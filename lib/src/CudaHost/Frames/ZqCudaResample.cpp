/*
 * Enlarges a frame drawn at reduced size into the device frame with two launches of the resample
 * kernel. The horizontal pass turns the gridWidth x gridHeight source into an outputWidth x
 * gridHeight image in the caller's scratch. The vertical pass reads that scratch and composites
 * outputWidth x outputHeight pixels over the destination. Both passes share one launch site and
 * the same factor.
 */
#include "CudaHost/Frames/ZqCudaResample.h"

#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "VolumeEngine/Resampling/ZqResampling.h"

int64_t zqCudaResampleScratchSize(const ImageResampleData *record)
{
    return int64_t(record->outputWidth) * record->gridHeight * 4;
}

ZqResult zqCudaResampleImage(const ImageResampleData *record, const uint32_t *source, uint32_t *destination,
                             void *scratch, int32_t ordinal)
{
    // The caller allocates scratch of zqCudaResampleScratchSize bytes; a null one is reported as
    // out of memory.
    if (!scratch)
        return ZQ_OUT_OF_MEMORY;
    ImageResampleData pass = *record;
    pass.xTable = pass.yTable = nullptr;
    // Both device images are packed, whatever pitch the host frame has.
    pass.gridRowBytes = pass.gridWidth * 4;
    pass.outputRowBytes = pass.outputWidth * 4;
    pass.outputHeight = record->gridHeight;
    int32_t rows = 1311, columns = 1312;
    bool plain = false, blend = true;
    const auto *from = reinterpret_cast<const uint8_t *>(source);
    auto *to = static_cast<uint8_t *>(scratch);
    // These are addresses of locals, in the kernel's argument order: record, source, destination,
    // axis, blend.
    void *horizontal[] = {&pass, &from, &to, &rows, &plain};
    CudaLaunchSite site(zqCudaRuntime(), ordinal);
    const dim3 block(256, 1, 1);
    // One thread per output pixel: for outputWidth 1000, 999 / 256 + 1 = 4 blocks give 1024
    // threads, and the extra 24 return at the kernel's bounds check.
    if (site.launch(resampleImageKernelDescriptor,
                    dim3(unsigned(pass.outputWidth - 1) / 256 + 1, unsigned(pass.outputHeight), 1), block, horizontal)
        != ZQ_OK)
        return ZQ_DEVICE_ERROR;

    ImageResampleData second = pass;
    second.gridWidth = record->outputWidth;
    second.gridRowBytes = record->outputWidth * 4;
    second.outputHeight = record->outputHeight;
    const auto *scratchSource = static_cast<const uint8_t *>(scratch);
    auto *frame = reinterpret_cast<uint8_t *>(destination);
    void *vertical[] = {&second, &scratchSource, &frame, &columns, &blend};
    if (site.launch(resampleImageKernelDescriptor,
                    dim3(unsigned(second.outputWidth - 1) / 256 + 1, unsigned(second.outputHeight), 1), block,
                    vertical)
        != ZQ_OK)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}
