/*
 * Manages the frame the renderer draws into, its background inputs, and the work buffers that let
 * a frame redraw only changed pixels. zqBeginFrame saves the current pixels, clears the frame or
 * paints the background, and in changes mode builds a one-bit-per-pixel mask by comparing the
 * background with the copy saved at the previous frame; with resampling active the mask is grown
 * to whole resample-grid footprints. zqEndFrame then copies every pixel outside the mask or
 * rectangle back from the saved copy and frees the work buffers. The GL setters record an
 * attachment only after the CUDA backend has answered.
 */
#include "VolumeEngine/Renderer/RendererCudaBackend.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "VolumeEngine/Software/SamplingPrimitives.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

int64_t pixelCount(const ZqRenderer *renderer)
{
    return int64_t(renderer->frameWidth) * renderer->frameHeight;
}

int64_t maskWords(int64_t pixels)
{
    // Number of 32-bit words for one bit per pixel: 33 pixels give 2 words, 0 pixels give 0.
    return pixels > 0 ? (pixels - 1) / 32 + 1 : 0;
}

void freeSavedBackground(ZqRenderer *renderer)
{
    std::free(renderer->savedBackgroundImage);
    std::free(renderer->savedBackgroundDepth);
    renderer->savedBackgroundImage = nullptr;
    renderer->savedBackgroundDepth = nullptr;
    renderer->savedBackgroundWidth = 0;
    renderer->savedBackgroundHeight = 0;
}

ZqResult buildResampleState(ZqRenderer *renderer)
{
    if (!renderer->framePixels)
        return ZQ_INVALID_STATE;
    const double f = renderer->resampleFactor;
    // Grid sides round up: a width of 641 at factor 0.5 gives 321 columns.
    const int32_t gridWidth = int32_t(std::ceil(renderer->frameWidth * f));
    const int32_t gridHeight = int32_t(std::ceil(renderer->frameHeight * f));
    return zqCreateImageResampleData(&renderer->resample, renderer->frameWidth, renderer->frameHeight,
                                     renderer->frameStride, gridWidth, gridHeight, float(f));
}

inline void setBit(uint32_t *words, int64_t i)
{
    words[i >> 5] |= 1u << (i & 31);
}

// The inclusive grid range of one output column or row, inside the grid.
inline void window(const SampleData *table, int32_t i, int32_t count, int32_t *first, int32_t *last)
{
    *first = table[i].first < 0 ? 0 : table[i].first;
    *last = table[i].last >= count ? count - 1 : table[i].last;
}

ZqResult glAttachment(ZqRenderer *renderer, void **slot, int32_t kindSlot, void *name, int32_t kind)
{
    // Any layer on the software device rules out GL attachments; with no CUDA layer or no CUDA
    // resources the result stays ZQ_NO_RESULT and the recorded attachment is left as it was.
    if (zqFindDeviceLayer(renderer, ZQ_DEVICE_SOFTWARE) >= 0)
        return ZQ_NOT_SUPPORTED;
    ZqResult result = ZQ_NO_RESULT;
    // The host layer drops the old registration before it looks at the kind.
    if (renderer->cudaResources && zqFindDeviceLayer(renderer, ZQ_DEVICE_CUDA) >= 0)
        result = zqCudaSetGLTarget(renderer, kindSlot, name, kind);
    // The host layer dropped the old registration whatever it answers.
    if (result != ZQ_NO_RESULT) {
        // A refused or null name clears the recorded slot and its kind rather than keeping the old
        // one.
        const bool kept = result == ZQ_OK && name;
        *slot = kept ? name : nullptr;
        renderer->glKinds[kindSlot] = kept ? kind : 0;
    }
    return result;
}

} // namespace

ZqResult zqSetRendererFrameBuffer(ZqRenderer *renderer, uint32_t *pixels, int32_t width, int32_t height,
                                  int32_t stride)
{
    // Sides travel as 16-bit values, and frames are copied as whole rows.
    if (!renderer || width < 0 || height < 0 || width > 65535 || height > 65535 || stride != width * 4)
        return ZQ_BAD_VALUE;
    // The pointer is taken even when the size is unchanged.
    renderer->framePixels = pixels;
    if (width == renderer->frameWidth && height == renderer->frameHeight && stride == renderer->frameStride)
        return ZQ_OK;
    renderer->frameWidth = width;
    renderer->frameHeight = height;
    renderer->frameStride = stride;
    // Sizes are stored before the rebuild so the resample data matches them; on failure that data
    // is freed and the error returned while the new size stays recorded.
    if (renderer->resampleActive) {
        const ZqResult result = buildResampleState(renderer);
        if (result != ZQ_OK) {
            zqFreeImageResampleData(&renderer->resample);
            return result;
        }
    }
    return ZQ_OK;
}

ZqResult zqGetFrameSize(const ZqRenderer *renderer, int32_t code, int32_t *value)
{
    if (!renderer || !value || (code != ZQ_FRAME_WIDTH && code != ZQ_FRAME_HEIGHT))
        return ZQ_BAD_VALUE;
    // Only answers once a frame buffer has been set.
    if (!renderer->framePixels)
        return ZQ_INVALID_STATE;
    *value = code == ZQ_FRAME_WIDTH ? renderer->frameWidth : renderer->frameHeight;
    return ZQ_OK;
}

ZqResult zqSetResampleFactor(ZqRenderer *renderer, double factor)
{
    if (!renderer || !(factor > 0.0) || !std::isfinite(factor))
        return ZQ_BAD_VALUE;
    if (factor == renderer->resampleFactor)
        return ZQ_OK;
    // A factor of 1.0 means no resampling: the old data is dropped and nothing is built.
    zqFreeImageResampleData(&renderer->resample);
    renderer->resampleActive = 0;
    renderer->resampleFactor = factor;
    if (factor != 1.0) {
        // Without a frame the data is built when a frame buffer of a new size is set; renderFrame
        // refuses to render while resampling is active and resample.xTable is missing.
        if (renderer->framePixels)
            buildResampleState(renderer);
        renderer->resampleActive = 1;
    }
    return ZQ_OK;
}

void zqSetBackgroundImage(ZqRenderer *renderer, uint32_t *pixels)
{
    // Only the pointer is kept; the software path reads the pixels at each zqBeginFrame.
    renderer->backgroundImage = pixels;
}

void zqSetBackgroundDepth(ZqRenderer *renderer, uint32_t *entries)
{
    renderer->backgroundDepth = entries;
}

ZqResult zqSetBackgroundDepthFormat(ZqRenderer *renderer, int32_t format)
{
    // Decides how zqBuildChangesMask compares depth entries: as floats, or by their low 24 bits.
    if (format != ZQ_DEPTH_FLOAT && format != ZQ_DEPTH_INT24)
        return ZQ_BAD_VALUE;
    renderer->backgroundDepthFormat = format;
    return ZQ_OK;
}

ZqResult zqSetGLBackgroundDepth(ZqRenderer *renderer, void *name, int32_t kind)
{
    // glKinds slot 0 belongs to the depth attachment, slot 1 to the image and slot 2 to the buffer
    // pair.
    return glAttachment(renderer, &renderer->glBackgroundDepth, 0, name, kind);
}

ZqResult zqSetGLBackgroundImage(ZqRenderer *renderer, void *name, int32_t kind)
{
    return glAttachment(renderer, &renderer->glBackgroundImage, 1, name, kind);
}

ZqResult zqSetGLBufferPair(ZqRenderer *renderer, void *first, void *second, int32_t kind)
{
    if (zqFindDeviceLayer(renderer, ZQ_DEVICE_SOFTWARE) >= 0)
        return ZQ_NOT_SUPPORTED;
    ZqResult result = ZQ_NO_RESULT;
    if (renderer->cudaResources && zqFindDeviceLayer(renderer, ZQ_DEVICE_CUDA) >= 0)
        result = zqCudaSetGLBufferPair(renderer, first, second, kind);
    // The host layer dropped the old pair whatever it answers; a pair that
    // is gone no longer keeps frames out of changes mode.
    if (result != ZQ_NO_RESULT) {
        // Both names must be non-null for the pair to be kept.
        const bool both = result == ZQ_OK && first && second;
        renderer->glBufferPair[0] = both ? first : nullptr;
        renderer->glBufferPair[1] = both ? second : nullptr;
        renderer->glKinds[2] = both ? kind : 0;
    }
    return result;
}

void zqFreeFrameWorkBuffers(ZqRenderer *renderer)
{
    // Frees the buffers that live for one frame; zqEndFrame calls it every time, and zqBeginFrame
    // on its failure paths.
    std::free(renderer->savedFrame);
    std::free(renderer->changesMask);
    std::free(renderer->resampledChangesMask);
    renderer->savedFrame = nullptr;
    renderer->changesMask = nullptr;
    renderer->resampledChangesMask = nullptr;
}

ZqResult zqBuildChangesMask(ZqRenderer *renderer)
{
    const int64_t n = pixelCount(renderer);
    // Saved copies of another size describe no pixel of this frame.
    const bool savedFits = int64_t(renderer->savedBackgroundWidth) * renderer->savedBackgroundHeight == n;
    const uint32_t *savedImage = savedFits ? renderer->savedBackgroundImage : nullptr;
    const uint32_t *savedDepth = savedFits ? renderer->savedBackgroundDepth : nullptr;
    const uint32_t *image = renderer->backgroundImage;
    const uint32_t *depth = renderer->backgroundDepth;
    if (!image && !savedImage)
        return ZQ_INVALID_STATE;
    // One spare zeroed word follows the bits, as in zqExpandChangesMask.
    auto *mask = static_cast<uint32_t *>(std::calloc(size_t(maskWords(n)) + 1, sizeof(uint32_t)));
    if (!mask)
        return ZQ_OUT_OF_MEMORY;
    // With both the current and the saved background, a pixel counts as changed when its colour or
    // its depth differs.
    if (image && depth && savedImage && savedDepth) {
        const bool floats = renderer->backgroundDepthFormat == ZQ_DEPTH_FLOAT;
        for (int64_t i = 0; i < n; ++i) {
            bool changed = image[i] != savedImage[i];
            if (!changed && floats) {
                float a, b;
                // memcpy reads the 32-bit entries as floats without breaking aliasing rules; !(a
                // == b) counts a NaN depth as changed and treats -0 as equal to +0.
                std::memcpy(&a, depth + i, sizeof a);
                std::memcpy(&b, savedDepth + i, sizeof b);
                changed = !(a == b);
            } else if (!changed) {
                // In 24-bit format the top byte is ignored: 0x12abcdef and 0x00abcdef compare
                // equal.
                changed = ((depth[i] ^ savedDepth[i]) & 0x00ffffffu) != 0;
            }
            if (changed)
                setBit(mask, i);
        }
    } else {
        // Without a full pair to compare, every pixel with a non-zero value in the current image,
        // or in the saved one when there is none, is marked.
        const uint32_t *source = image ? image : savedImage;
        for (int64_t i = 0; i < n; ++i)
            if (source[i] != 0)
                setBit(mask, i);
    }
    // The new mask replaces any mask left from before.
    std::free(renderer->changesMask);
    renderer->changesMask = reinterpret_cast<uint8_t *>(mask);
    return ZQ_OK;
}

ZqResult zqBeginFrame(ZqRenderer *renderer, int32_t layer, int32_t deviceType, int32_t changes)
{
    if (deviceType == ZQ_DEVICE_CUDA)
        return zqCudaBeginFrame(renderer, layer, changes);
    if (deviceType == ZQ_DEVICE_OPENCL || deviceType == ZQ_DEVICE_METAL)
        return ZQ_NOT_IMPLEMENTED;
    const int64_t n = pixelCount(renderer);
    const size_t bytes = size_t(n) * 4;
    std::free(renderer->savedFrame);
    // At least one byte is allocated, so a zero-pixel frame still gets the non-null savedFrame
    // that zqEndFrame needs before it restores anything.
    renderer->savedFrame = static_cast<uint32_t *>(std::malloc(bytes ? bytes : 1));
    if (!renderer->savedFrame)
        return ZQ_OUT_OF_MEMORY;
    std::memcpy(renderer->savedFrame, renderer->framePixels, bytes);
    // Only layer 0, or a whole-frame call with -1, resets the frame; later layers draw over what
    // earlier ones left.
    const bool first = layer == 0 || layer == -1;
    const size_t frameBytes = size_t(renderer->frameStride) * renderer->frameHeight;
    // Without the background option no saved background is kept, so a later changes mask has no
    // previous copy to compare with.
    if (!(renderer->options & ZQ_BIT_BACKGROUND)) {
        freeSavedBackground(renderer);
        if (first)
            std::memset(renderer->framePixels, 0, frameBytes);
        return ZQ_OK;
    }
    if (first) {
        // stride equals width*4, so bytes and frameBytes are the same size.
        if (renderer->backgroundImage)
            std::memcpy(renderer->framePixels, renderer->backgroundImage, bytes);
        else
            std::memset(renderer->framePixels, 0, frameBytes);
    }
    // The mask is built before the saved background is overwritten below, because it compares the
    // new background with the copy from the previous frame.
    if (changes) {
        if (const ZqResult result = zqBuildChangesMask(renderer)) {
            zqFreeFrameWorkBuffers(renderer);
            return result;
        }
        if (renderer->resampleActive) {
            // With resampling, the pixel mask is grown in place and a grid-sized mask is kept
            // beside it.
            uint32_t *grid = zqExpandChangesMask(&renderer->resample, reinterpret_cast<uint32_t *>(renderer->changesMask));
            if (!grid) {
                zqFreeFrameWorkBuffers(renderer);
                return ZQ_OUT_OF_MEMORY;
            }
            renderer->resampledChangesMask = reinterpret_cast<uint8_t *>(grid);
        }
    }
    // A saved copy of another pixel count, or one with no current background to refresh it from,
    // is dropped.
    if (n != int64_t(renderer->savedBackgroundWidth) * renderer->savedBackgroundHeight || !renderer->backgroundImage
        || !renderer->backgroundDepth)
        freeSavedBackground(renderer);
    if (!renderer->backgroundImage || !renderer->backgroundDepth)
        return ZQ_OK;
    // Saved buffers that survived are reused, since their pixel count already matches.
    if (!renderer->savedBackgroundImage)
        renderer->savedBackgroundImage = static_cast<uint32_t *>(std::malloc(bytes ? bytes : 1));
    if (!renderer->savedBackgroundDepth)
        renderer->savedBackgroundDepth = static_cast<uint32_t *>(std::malloc(bytes ? bytes : 1));
    if (!renderer->savedBackgroundImage || !renderer->savedBackgroundDepth) {
        freeSavedBackground(renderer);
        zqFreeFrameWorkBuffers(renderer);
        return ZQ_OUT_OF_MEMORY;
    }
    // The background is saved for the next frame's comparison; depth entries are taken as 4 bytes
    // each.
    std::memcpy(renderer->savedBackgroundImage, renderer->backgroundImage, bytes);
    std::memcpy(renderer->savedBackgroundDepth, renderer->backgroundDepth, bytes);
    renderer->savedBackgroundWidth = renderer->frameWidth;
    renderer->savedBackgroundHeight = renderer->frameHeight;
    return ZQ_OK;
}

ZqResult zqEndFrame(ZqRenderer *renderer, int32_t layer, int32_t deviceType, int32_t success, const ZqPixelRect *rect)
{
    ZqResult result = ZQ_OK;
    if (deviceType == ZQ_DEVICE_CUDA)
        result = zqCudaEndFrame(renderer, layer, success, rect);
    // The software restore runs only for a successful frame whose zqBeginFrame saved the pixels.
    if (deviceType == ZQ_DEVICE_SOFTWARE && success && renderer->savedFrame) {
        uint32_t *frame = renderer->framePixels;
        uint32_t *saved = renderer->savedFrame;
        const int64_t n = pixelCount(renderer);
        const int32_t W = renderer->frameWidth;
        const auto *changes = reinterpret_cast<const uint32_t *>(renderer->changesMask);
        // Pixels outside the changes mask, or else outside the rectangle, get their pre-frame
        // values back: changed pixels are copied into the saved frame, which is then copied over
        // the whole frame. With neither, the frame stays as rendered.
        if (changes || rect) {
            if (changes) {
                for (int64_t i = 0; i < n; ++i)
                    if (zqBitSet(changes, i))
                        saved[i] = frame[i];
            } else {
                // The rectangle is clamped to the frame, and an empty column range copies nothing.
                const int32_t c0 = rect->firstColumn < 0 ? 0 : rect->firstColumn;
                const int32_t r0 = rect->firstRow < 0 ? 0 : rect->firstRow;
                const int32_t c1 = rect->lastColumn >= W ? W - 1 : rect->lastColumn;
                const int32_t r1 = rect->lastRow >= renderer->frameHeight ? renderer->frameHeight - 1 : rect->lastRow;
                for (int32_t r = r0; c0 <= c1 && r <= r1; ++r)
                    std::memcpy(saved + int64_t(r) * W + c0, frame + int64_t(r) * W + c0, size_t(c1 - c0 + 1) * 4);
            }
            std::memcpy(frame, saved, size_t(n) * 4);
        }
    }
    // Runs on every path, including CUDA and failed frames.
    zqFreeFrameWorkBuffers(renderer);
    return result;
}

// Sets every grid cell inside the clamped x and y windows of a set output pixel: a pixel whose
// xTable entry spans 3..5 marks grid columns 3 to 5 in each of its grid rows.
void zqMapMaskToResampleGrid(const uint32_t *output, uint32_t *grid, const ImageResampleData *data)
{
    const int32_t W = data->outputWidth, H = data->outputHeight, Wt = data->gridWidth, Ht = data->gridHeight;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            if (!zqBitSet(output, int64_t(y) * W + x))
                continue;
            int32_t c0, c1, r0, r1;
            window(data->xTable, x, Wt, &c0, &c1);
            window(data->yTable, y, Ht, &r0, &r1);
            for (int32_t r = r0; r <= r1; ++r)
                for (int32_t c = c0; c <= c1; ++c)
                    setBit(grid, int64_t(r) * Wt + c);
        }
}

// The reverse mapping: sets each output pixel whose footprint reaches a set grid cell; bits are
// only added to output, never cleared.
void zqMapMaskFromResampleGrid(uint32_t *output, const uint32_t *grid, const ImageResampleData *data)
{
    const int32_t W = data->outputWidth, H = data->outputHeight, Wt = data->gridWidth, Ht = data->gridHeight;
    auto *ranges = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * 2 * (size_t(Wt) + Ht)));
    if (!ranges) {
        // Each output pixel reads its own footprint instead.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                int32_t c0, c1, r0, r1;
                window(data->xTable, x, Wt, &c0, &c1);
                window(data->yTable, y, Ht, &r0, &r1);
                bool any = false;
                for (int32_t r = r0; r <= r1 && !any; ++r)
                    for (int32_t c = c0; c <= c1 && !any; ++c)
                        any = zqBitSet(grid, int64_t(r) * Wt + c);
                if (any)
                    setBit(output, int64_t(y) * W + x);
            }
        return;
    }
    // Holds, for each grid column and row, the lowest and highest output index whose window covers
    // it; a set cell then marks that whole span.
    int32_t *columns = ranges, *rows = ranges + 2 * Wt;
    // none exceeds every output index, so the first covering index always replaces it, and a cell
    // no window covers keeps the empty range none..-1; for 640×480 it is 641.
    const int32_t none = (W > H ? W : H) + 1;
    for (int32_t c = 0; c < Wt + Ht; ++c) {
        ranges[2 * c] = none;
        ranges[2 * c + 1] = -1;
    }
    auto reverse = [](int32_t *to, const SampleData *table, int32_t count, int32_t gridCount) {
        for (int32_t i = 0; i < count; ++i) {
            int32_t first, last;
            window(table, i, gridCount, &first, &last);
            for (int32_t g = first; g <= last; ++g) {
                if (i < to[2 * g])
                    to[2 * g] = i;
                if (i > to[2 * g + 1])
                    to[2 * g + 1] = i;
            }
        }
    };
    reverse(columns, data->xTable, W, Wt);
    reverse(rows, data->yTable, H, Ht);
    for (int32_t r = 0; r < Ht; ++r)
        for (int32_t c = 0; c < Wt; ++c) {
            if (!zqBitSet(grid, int64_t(r) * Wt + c))
                continue;
            for (int32_t y = rows[2 * r]; y <= rows[2 * r + 1]; ++y)
                for (int32_t x = columns[2 * c]; x <= columns[2 * c + 1]; ++x)
                    setBit(output, int64_t(y) * W + x);
        }
    std::free(ranges);
}

// Grows the output changes mask in place to every pixel that shares a grid cell with a changed
// pixel, and returns a calloc'd grid mask, or null on missing input or a failed allocation.
uint32_t *zqExpandChangesMask(const ImageResampleData *data, uint32_t *output)
{
    if (!output || !data || !data->xTable || !data->yTable)
        return nullptr;
    const int64_t words = maskWords(int64_t(data->gridWidth) * data->gridHeight);
    auto *grid = static_cast<uint32_t *>(std::calloc(size_t(words) + 1, sizeof(uint32_t)));
    if (!grid)
        return nullptr;
    zqMapMaskToResampleGrid(output, grid, data);
    zqMapMaskFromResampleGrid(output, grid, data);
    // The third pass maps the grown mask back, so the grid covers every pixel now marked.
    zqMapMaskToResampleGrid(output, grid, data);
    return grid;
}
