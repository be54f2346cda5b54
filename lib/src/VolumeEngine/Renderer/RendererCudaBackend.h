#pragma once

// The CUDA host layer's part in the renderer's layer and mask changes and in
// its frames. CudaHost implements these over the CudaRuntime seam; a call that
// fails on the device answers 1 (device error).

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

void zqCudaReleaseRendererResources(ZqRenderer *renderer);
// Moves layer i's device state to its volume's CUDA device and uploads its
// matrix.
ZqResult zqCudaBindLayer(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaRebuildLayerTables(ZqRenderer *renderer, int32_t i);
void zqCudaReleaseLayer(ZqRenderer *renderer, int32_t i);
// Called once layer i has left the renderer's array: releases its slot and
// moves the later slots down with their layers.
void zqCudaRemoveLayerSlot(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaUploadLayerMatrix(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaRemapLayerMasks(ZqRenderer *renderer, int32_t i, const int32_t *slotMap, int32_t count);
ZqResult zqCudaSynchronize(ZqRenderer *renderer, int32_t i);
ZqResult zqCudaUploadLayerMask(ZqRenderer *renderer, int32_t i, int32_t slot);

struct ZqPixelRect;

// OpenGL objects the frames read: slot 0 the background depth, 1 the
// background image, by kind 2001 buffer, 2002 renderbuffer, 2003 texture;
// and the buffer pair of transparent fragments (kind 2001 only). name
// points at the object's OpenGL name; null drops the registration.
ZqResult zqCudaSetGLTarget(ZqRenderer *renderer, int32_t slot, void *name, int32_t kind);
ZqResult zqCudaSetGLBufferPair(ZqRenderer *renderer, void *first, void *second, int32_t kind);

// Frames on a CUDA device; layer -1 draws every enabled layer together.
ZqResult zqCudaBeginFrame(ZqRenderer *renderer, int32_t layer, int32_t changes);
// 1 when the frame could not be read back.
ZqResult zqCudaEndFrame(ZqRenderer *renderer, int32_t layer, int32_t success, const ZqPixelRect *rect);
ZqResult zqCudaRenderLayers(ZqRenderer *renderer, int32_t layer, const ZqPixelRect *rect);
// Applies a box bitmap (pitch = box width) to the device copy of a mask:
// 1102 sets its voxels, 1103 clears them, 1101 replaces the box's bits.
ZqResult zqCudaApplyLayerMaskBox(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t box[6],
                                 const uint32_t *boxBits, int32_t mode);
// Octrees on the device: the level-0 nodes of a node box from the device
// copies of the volume and the mask; the mask's flag table from the visible
// value counts.
ZqResult zqCudaBuildOctreeLevel0(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t nodeBox[6]);
ZqResult zqCudaUploadOctreeFlags(ZqRenderer *renderer, int32_t i, int32_t slot, const int32_t *counts);
// The voxels of layer i that a contour (frame pixels, x and y pairs) covers,
// set in a whole-volume bitmap.
ZqResult zqCudaCutContour(ZqRenderer *renderer, int32_t i, uint32_t *bitmap, const double *points, int32_t count);
