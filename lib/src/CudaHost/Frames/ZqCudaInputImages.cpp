/*
 * Ties OpenGL objects supplied by the caller to CUDA. Register and unregister keep
 * CudaGraphicsResource handles in a renderer's ZqCudaRendererState: a depth target, a colour
 * target and a fragment buffer pair. zqCudaAcquireInputImage maps a target, or uploads a host
 * image, for one frame. Each acquire must be undone by zqCudaReleaseInputImage with the same
 * target and kind. ZqCudaMappedFragments maps the fragment pair for one pass, checks its runs on
 * the device and unmaps it when it is destroyed.
 */
#include "CudaHost/Frames/ZqCudaInputImages.h"

#include "CudaHost/Frames/ZqCudaRendererState.h"
#include "CudaHost/Kernels/FrameKernels.h"
#include "CudaHost/Runtime/CudaLaunchSite.h"
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include <algorithm>
#include <cstdint>

namespace {

CudaRuntime *cuda()
{
    return zqCudaRuntime();
}

// An object is named by its OpenGL name, which the caller's pointer holds.
uint32_t glName(const void *name)
{
    return *static_cast<const uint32_t *>(name);
}

// Renderbuffers and textures map as arrays, which no kernel reads directly:
// their pixels are copied out. Buffer objects map as device memory.
bool mapsAsArray(int32_t kind)
{
    return kind == zqGLRenderbuffer || kind == zqGLTexture2D;
}

// Every pixel's run, checked once on the device before a kernel trusts
// any: ends out of order or past the entries would take the cast kernels
// past the caller's buffer.
bool runsFit(CudaLaunchSite &site, const uint32_t *ends, int64_t pixels, size_t entryBytes)
{
    // A single fault word, cleared before the check. The kernel is handed it to mark bad runs.
    auto *faults = static_cast<uint32_t *>(site.allocate(4));
    if (!faults || cuda()->memset(faults, 0, 4) != CUDA_SUCCESS)
        return false;
    // The entries are 8 bytes each, and the count is clamped to 32 bits: 800 bytes give 100
    // entries.
    uint32_t count = uint32_t(std::min<size_t>(entryBytes / 8, UINT32_MAX));
    void *arguments[] = {&ends, &pixels, &count, &faults};
    // One thread per pixel, 256 per block, rounded up.
    const dim3 grid(unsigned((pixels - 1) / 256 + 1), 1, 1), block(256, 1, 1);
    uint32_t found = 1;
    // True only when the launch succeeds, the fault word comes back, and it is zero.
    return site.launch(checkFragmentRunsKernelDescriptor, grid, block, arguments) == ZQ_OK
           && cuda()->memcpy(&found, faults, 4, CudaCopyKind::DeviceToHost) == CUDA_SUCCESS && found == 0;
}

} // namespace

void zqCudaUnregisterGLTarget(CudaGraphicsResource **target)
{
    // A null target is left alone, but the pointer is always left null.
    if (*target)
        cuda()->graphicsUnregister(*target);
    *target = nullptr;
}

ZqResult zqCudaRegisterGLTarget(CudaGraphicsResource **target, const void *name, int32_t kind)
{
    // Any old registration is dropped first, so a null name simply clears the target.
    zqCudaUnregisterGLTarget(target);
    if (!name)
        return ZQ_OK;
    int32_t error;
    switch (kind) {
    case zqGLBuffer:
        error = cuda()->graphicsRegisterBuffer(target, glName(name), cudaGraphicsReadOnly);
        break;
    case zqGLRenderbuffer:
        error = cuda()->graphicsRegisterImage(target, glName(name), glRenderbufferTarget, cudaGraphicsReadOnly);
        break;
    case zqGLTexture2D:
        error = cuda()->graphicsRegisterImage(target, glName(name), glTexture2DTarget, cudaGraphicsReadOnly);
        break;
    default:
        return ZQ_BAD_VALUE;
    }
    // Reset to null, since a refused registration leaves no usable handle.
    if (error != CUDA_SUCCESS) {
        *target = nullptr;
        return ZQ_DEVICE_ERROR;
    }
    return ZQ_OK;
}

ZqResult zqCudaRegisterGLBufferPair(CudaGraphicsResource *pair[2], const void *first, const void *second,
                                    int32_t kind)
{
    zqCudaUnregisterGLTarget(&pair[0]);
    zqCudaUnregisterGLTarget(&pair[1]);
    // An unsupported kind still leaves both registrations dropped.
    if (kind != zqGLBuffer)
        return ZQ_NOT_SUPPORTED;
    const void *names[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        if (!names[k])
            continue;
        // A refusal of either buffer drops both, including one that was just registered.
        if (cuda()->graphicsRegisterBuffer(&pair[k], glName(names[k]), cudaGraphicsReadOnly) != CUDA_SUCCESS) {
            pair[k] = nullptr;
            zqCudaUnregisterGLTarget(&pair[0]);
            zqCudaUnregisterGLTarget(&pair[1]);
            return ZQ_DEVICE_ERROR;
        }
    }
    return ZQ_OK;
}

void *zqCudaAcquireInputImage(const ZqRenderer *renderer, CudaGraphicsResource *target, int32_t kind,
                              const void *host, int32_t bytesPerPixel, size_t *available)
{
    const int32_t W = renderer->frameWidth, H = renderer->frameHeight;
    // The frame's bytes for this input. With a bytesPerPixel of 0 this is 0, and the mapped-buffer
    // size check below always passes.
    const size_t bytes = size_t(W) * size_t(H) * size_t(bytesPerPixel);
    if (available)
        *available = bytes;
    void *image = nullptr;
    if (target) {
        if (cuda()->graphicsMap(target) != CUDA_SUCCESS)
            return nullptr;
        // The pixels are copied out of the mapped array into a new packed buffer, one W x
        // bytesPerPixel row for each of H rows.
        if (mapsAsArray(kind)) {
            CudaMappedArray *array = nullptr;
            const size_t row = size_t(W) * size_t(bytesPerPixel);
            if (cuda()->graphicsMappedArray(&array, target) == CUDA_SUCCESS
                && cuda()->malloc(&image, bytes ? bytes : 1) == CUDA_SUCCESS
                && cuda()->copy2DFromArray(image, row, array, row, size_t(H), CudaCopyKind::DeviceToDevice)
                       == CUDA_SUCCESS)
                return image;
        } else {
            // Kernels read a whole frame of it; a smaller buffer would take
            // them past its end.
            size_t mapped = 0;
            // available grows to the real mapped size, which callers use to bound what they read.
            if (cuda()->graphicsMappedPointer(&image, &mapped, target) == CUDA_SUCCESS && mapped >= bytes) {
                if (available)
                    *available = mapped;
                return image;
            }
            image = nullptr;
        }
        // Only the array path owns a buffer to free. In the buffer path image is the mapping
        // itself, so null is passed instead. The target is unmapped either way.
        cuda()->free(mapsAsArray(kind) ? image : nullptr);
        cuda()->graphicsUnmap(target);
        return nullptr;
    }
    if (!host)
        return nullptr;
    if (cuda()->malloc(&image, bytes ? bytes : 1) != CUDA_SUCCESS)
        return nullptr;
    if (cuda()->memcpy(image, host, bytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS) {
        cuda()->free(image);
        return nullptr;
    }
    return image;
}

void zqCudaReleaseInputImage(CudaGraphicsResource *target, int32_t kind, void *image)
{
    if (!image)
        return;
    // No target means the image is a host upload, which belongs to this code.
    if (!target) {
        cuda()->free(image);
        return;
    }
    cuda()->graphicsUnmap(target);
    if (mapsAsArray(kind))
        cuda()->free(image);
}

ZqCudaMappedFragments::ZqCudaMappedFragments(CudaLaunchSite &site, const ZqRenderer *renderer,
                                             const ZqCudaRendererState *state)
    : m_state(state)
{
    if (!state || !state->fragmentBuffers[0] || !state->fragmentBuffers[1])
        return;
    const int64_t n = int64_t(renderer->frameWidth) * renderer->frameHeight;
    size_t entryBytes = 0;
    // With 0 bytes per pixel the size check always passes, and entryBytes receives the whole
    // mapped size for runsFit.
    m_entries = zqCudaAcquireInputImage(renderer, state->fragmentBuffers[0], state->fragmentKind, nullptr, 0,
                                        &entryBytes);
    m_ends = zqCudaAcquireInputImage(renderer, state->fragmentBuffers[1], state->fragmentKind, nullptr, 4);
    // The pair stays mapped only when both map, the frame has pixels and every run fits.
    if (m_entries && m_ends && n > 0 && runsFit(site, ends(), n, entryBytes))
        return;
    release();
    // A refused pair costs the frame its fragments, not the frame itself.
    cuda()->getLastError();
}

ZqCudaMappedFragments::~ZqCudaMappedFragments()
{
    release();
}

void ZqCudaMappedFragments::release()
{
    // A null state mapped nothing. Release is also safe to repeat, since the images are nulled and
    // a null image is skipped.
    if (!m_state)
        return;
    zqCudaReleaseInputImage(m_state->fragmentBuffers[0], m_state->fragmentKind, m_entries);
    zqCudaReleaseInputImage(m_state->fragmentBuffers[1], m_state->fragmentKind, m_ends);
    m_entries = m_ends = nullptr;
}

// The engine's hooks.

ZqResult zqCudaSetGLTarget(ZqRenderer *renderer, int32_t slot, void *name, int32_t kind)
{
    ZqCudaRendererState *state = zqCudaRendererState(renderer);
    if (!state)
        return ZQ_OUT_OF_MEMORY;
    // Registration runs on the first layer's device, or device 0 when there is none.
    CudaLaunchSite site(cuda(), std::max(zqCudaFirstLayerOrdinal(renderer), 0));
    // Slot 0 selects the depth target, and any other slot selects the colour target.
    CudaGraphicsResource **target = slot == 0 ? &state->inputDepthTarget : &state->inputColourTarget;
    int32_t *targetKind = slot == 0 ? &state->inputDepthKind : &state->inputColourKind;
    const ZqResult result = zqCudaRegisterGLTarget(target, name, kind);
    *targetKind = *target ? kind : 0;
    return result;
}

ZqResult zqCudaSetGLBufferPair(ZqRenderer *renderer, void *first, void *second, int32_t kind)
{
    ZqCudaRendererState *state = zqCudaRendererState(renderer);
    if (!state)
        return ZQ_OUT_OF_MEMORY;
    CudaLaunchSite site(cuda(), std::max(zqCudaFirstLayerOrdinal(renderer), 0));
    const ZqResult result = zqCudaRegisterGLBufferPair(state->fragmentBuffers, first, second, kind);
    state->fragmentKind = state->fragmentBuffers[0] || state->fragmentBuffers[1] ? kind : 0;
    return result;
}

void zqCudaUnregisterGLObjects(ZqCudaRendererState *state)
{
    zqCudaUnregisterGLTarget(&state->inputDepthTarget);
    zqCudaUnregisterGLTarget(&state->inputColourTarget);
    zqCudaUnregisterGLTarget(&state->fragmentBuffers[0]);
    zqCudaUnregisterGLTarget(&state->fragmentBuffers[1]);
}
