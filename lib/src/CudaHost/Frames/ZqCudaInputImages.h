#pragma once

// OpenGL objects a caller hands the CUDA frames: its depth and colour images
// (read in place of the host background) and the buffer pair of its
// transparent fragments. Each is registered once and mapped per frame.

#include "VolumeEngine/ZqEngine.h"

#include <cstddef>
#include <cstdint>

struct CudaGraphicsResource;

// OpenGL object kinds.
constexpr int32_t zqGLBuffer = 2001;
constexpr int32_t zqGLRenderbuffer = 2002;
constexpr int32_t zqGLTexture2D = 2003;

// Drops the target's registration, then registers the object that name
// points at (read only) by kind; a null name leaves the target empty. 6 for
// an unknown kind, 1 when the runtime refuses.
ZqResult zqCudaRegisterGLTarget(CudaGraphicsResource **target, const void *name, int32_t kind);
// Drops both registrations; then, for kind 2001 only (else 5), registers
// the first buffer when named and the second when named. A refusal drops
// both and answers 1.
ZqResult zqCudaRegisterGLBufferPair(CudaGraphicsResource *pair[2], const void *first, const void *second,
                                    int32_t kind);
// Drops a registration; the target is left null.
void zqCudaUnregisterGLTarget(CudaGraphicsResource **target);

// bytesPerPixel x frame pixels of an input on the device: the mapped target
// (a renderbuffer or texture copied out of its array into a new buffer, a
// buffer object the mapped memory itself; the target left mapped), else a
// device copy of the host image; null when there is neither, it cannot be
// had, or a mapped buffer is smaller than the frame. available, when given,
// gets the bytes the image holds.
void *zqCudaAcquireInputImage(const ZqRenderer *renderer, CudaGraphicsResource *target, int32_t kind,
                              const void *host, int32_t bytesPerPixel, size_t *available = nullptr);
// Undoes zqCudaAcquireInputImage: unmaps the target, frees what was copied.
void zqCudaReleaseInputImage(CudaGraphicsResource *target, int32_t kind, void *image);

struct ZqCudaRendererState;
// Drops the four registrations of a renderer's state.
void zqCudaUnregisterGLObjects(ZqCudaRendererState *state);

class CudaLaunchSite;

// The fragment buffer pair mapped for one pass and unmapped with it. Both
// buffers or neither: the ends must hold one entry per frame pixel, in
// order, none past the entries; the site checks them on its device. A
// null state maps nothing.
class ZqCudaMappedFragments
{
public:
    ZqCudaMappedFragments(CudaLaunchSite &site, const ZqRenderer *renderer, const ZqCudaRendererState *state);
    ~ZqCudaMappedFragments();
    ZqCudaMappedFragments(const ZqCudaMappedFragments &) = delete;
    ZqCudaMappedFragments &operator=(const ZqCudaMappedFragments &) = delete;

    const uint64_t *entries() const { return static_cast<const uint64_t *>(m_entries); }
    const uint32_t *ends() const { return static_cast<const uint32_t *>(m_ends); }

private:
    void release();

    const ZqCudaRendererState *m_state;
    void *m_entries = nullptr;
    void *m_ends = nullptr;
};
