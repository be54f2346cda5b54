/*
 * Updates a box of a mask's bitmap on the device from a packed host block of bits.
 * zqCudaUpdateBitmapBox copies the block into a buffer taken from the launch site on the volume's
 * device. It then sizes a thread block of at most 256 threads to the box, launches the box-update
 * kernel and waits for it. zqCudaApplyLayerMaskBox finds the device words of one mask slot in the
 * layer's device context and hands them on. When those words or the box bits are not there, it
 * uploads the whole mask instead.
 */
#include "CudaHost/Sites/ZqCudaMaskBoxes.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/CutKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "CudaHost/Storage/ZqCudaVolumeStorage.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>

namespace {

// Gives the smallest power of two that is not below n, capped at 2^30; any n of 1 or less gives 1.
// For example, 5 gives 8 and 32 gives 32.
unsigned nextPowerOfTwo(int64_t n)
{
    unsigned p = 1;
    while (int64_t(p) < n && p < (1u << 30))
        p *= 2;
    return p;
}

} // namespace

ZqResult zqCudaUpdateBitmapBox(const ZqVolume *volume, uint32_t *deviceBitmap, const int32_t box[6],
                               const uint32_t *block, int32_t operation)
{
    if (!volume || !deviceBitmap || !box || !block || box[3] < box[0] || box[4] < box[1] || box[5] < box[2])
        return ZQ_BAD_VALUE;
    const ZqCudaVolumeStorage *storage = zqCudaVolumeStorage(volume);
    if (!storage)
        return ZQ_INVALID_STATE;
    // Only x is clamped to the volume here. A box lying wholly outside the volume along x changes
    // nothing and returns before any device work; y and z are passed through unclamped.
    const int32_t last = std::min(volume->size[0] - 1, box[3]), first = std::max(box[0], 0);
    if (last < first)
        return ZQ_OK;
    CudaRuntime *cuda = zqCudaRuntime();
    CudaLaunchSite site(cuda, storage->ordinal);
    if (const ZqResult result = site.selected())
        return result;
    const int64_t w = int64_t(box[3]) - box[0] + 1, h = int64_t(box[4]) - box[1] + 1, d = int64_t(box[5]) - box[2] + 1;
    // The block holds the unclamped box's w*h*d bits rounded up to whole 32-bit words. For
    // example, w = h = d = 4 gives 64 bits, so (63 / 32) * 4 + 4 = 8 bytes.
    const size_t bytes = size_t((w * h * d - 1) / 32) * 4 + 4;
    void *deviceBlock = site.allocate(bytes);
    if (!deviceBlock)
        return ZQ_OUT_OF_MEMORY;
    if (cuda->memcpy(deviceBlock, block, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // spanned counts the word boundaries that the clamped x range crosses. For first 0 and last 99
    // it is 99 / 32 - 0 = 3, so bx = nextPowerOfTwo(4) = 4.
    const int32_t spanned = last / 32 - first / 32;
    const unsigned bx = std::min(nextPowerOfTwo(spanned + 1), 256u);
    // by takes the room left by bx and bz the room left by both, so bx * by * bz never exceeds
    // 256. The max with 1 keeps bz from being 0.
    const unsigned by = std::min(256u / bx, nextPowerOfTwo(h));
    const unsigned bz = std::max(1u, std::min(256u / bx / by, nextPowerOfTwo(d)));
    // The grid covers spanned + 1 positions along x, h rows and d slices. In the example, 3 / 4 +
    // 1 = 1 block along x.
    const dim3 grid(unsigned(spanned) / bx + 1, unsigned(h - 1) / by + 1, unsigned(d - 1) / bz + 1);
    // rows describes the whole-volume bitmap layout: maskWordsPerRow words per row, size[1] rows
    // per slice and size[2] slices.
    dim3 rows(unsigned(volume->maskWordsPerRow), unsigned(volume->size[1]), unsigned(volume->size[2]));
    int3 boxFirst = make_int3(box[0], box[1], box[2]), boxLast = make_int3(box[3], box[4], box[5]);
    void *arguments[] = {&deviceBitmap, &rows, &deviceBlock, &boxFirst, &boxLast, &operation};
    if (const ZqResult launched = site.launch(updateBitmapBoxKernelDescriptor, grid, dim3(bx, by, bz), arguments))
        return launched;
    // Synchronizing makes a failure inside the kernel show up in the returned result.
    return site.synchronize();
}

ZqResult zqCudaApplyLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t box[6],
                                 const uint32_t *boxBits, int32_t mode)
{
    ZqLayer *layer = renderer ? zqRendererLayer(renderer, i) : nullptr;
    if (!layer || slot < 0 || slot >= layer->maskCount || !layer->masks[slot])
        return ZQ_BAD_VALUE;
    ZqCudaLayerSlot *deviceSlot = zqCudaLayerSlot(renderer, i);
    if (!deviceSlot || !layer->volume)
        return ZQ_INVALID_STATE;
    const CudaLayerContext &context = deviceSlot->context;
    // Without the mask's words on the device the whole mask goes up instead.
    if (!context.bitmaps || !layer->masks[slot]->bits || !(context.bitmapSet & (1u << slot)) || !boxBits)
        return zqCudaUploadMask(renderer, i, slot);
    // context.bitmaps holds one run of bitmapWords words per mask slot. For example, slot 2 with
    // 1000 words per run starts at word 2000.
    uint32_t *words = const_cast<uint32_t *>(context.bitmaps) + size_t(slot) * size_t(context.bitmapWords);
    return zqCudaUpdateBitmapBox(layer->volume, words, box, boxBits, mode);
}
