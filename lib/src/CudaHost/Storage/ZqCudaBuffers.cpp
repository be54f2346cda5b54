/*
 * Reshapes device buffers while keeping their contents: zqCudaResizeBuffer truncates or extends
 * one, and zqCudaRebuildBuffer keeps a leading part and picks chosen blocks in a new order. Both
 * first try a new device allocation beside the old one and copy device to device. When that
 * allocation fails, they stage the data through a host buffer and free the old device buffer
 * before allocating again. rebuildPieces plans the copies so that runs of consecutive blocks move
 * in one memcpy, and the same plan serves both the device route and the host route.
 */
#include "CudaHost/Storage/ZqCudaBuffers.h"

#include "CudaHost/Runtime/CudaRuntime.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Host staging memory released with std::free when it leaves scope, so every early return below
// frees it.
struct HostFree
{
    void operator()(void *pointer) const { std::free(pointer); }
};
typedef std::unique_ptr<uint8_t, HostFree> HostBytes;

HostBytes hostBytes(size_t bytes)
{
    // At least one byte is requested, so a zero size still yields a non-null pointer and a null
    // result means only that malloc failed.
    return HostBytes(static_cast<uint8_t *>(std::malloc(std::max<size_t>(bytes, 1))));
}

// One copy of the rebuild: bytes from an old offset to a new one.
struct Piece
{
    size_t from;
    size_t to;
    size_t bytes;
};

// Consecutive kept indices move in one copy; the leading part joins the
// first run when that run starts at block 0.
std::vector<Piece> rebuildPieces(size_t leading, size_t block, const int32_t *kept, int32_t count)
{
    std::vector<Piece> pieces;
    int32_t k = 0;
    // A separate leading piece is needed only when nothing is kept or the first kept block is not
    // block 0; otherwise the leading part merges into the first run.
    if (leading > 0 && (count == 0 || kept[0] != 0))
        pieces.push_back({0, 0, leading});
    while (k < count) {
        int32_t run = 1;
        // A run grows while each next kept index is one above the previous; duplicate or
        // descending indices start new runs, each copied on its own.
        while (k + run < count && kept[k + run] == kept[k + run - 1] + 1)
            ++run;
        // Example: with leading 8, block 4 and kept {0,1,3}, run {0,1} becomes {from 0, to 0, 16
        // bytes} after merging the leading part, then index 3 gives {from 20, to 16, 4 bytes},
        // filling the new 20 bytes.
        Piece piece{leading + block * size_t(kept[k]), leading + block * size_t(k), block * size_t(run)};
        if (k == 0 && kept[0] == 0) {
            piece.from = piece.to = 0;
            piece.bytes += leading;
        }
        pieces.push_back(piece);
        k += run;
    }
    return pieces;
}

} // namespace

ZqResult zqCudaResizeBuffer(void **buffer, size_t oldBytes, size_t newBytes)
{
    // Zero sizes and a null buffer or null *buffer are refused before anything is allocated.
    if (!buffer || !*buffer || oldBytes == 0 || newBytes == 0)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    const size_t kept = std::min(oldBytes, newBytes);
    void *resized = nullptr;
    // Fast route with both buffers on the device at once; a failed copy frees the new buffer and
    // leaves *buffer untouched.
    if (cuda->malloc(&resized, newBytes) == CUDA_SUCCESS) {
        if (cuda->memcpy(resized, *buffer, kept, CudaCopyKind::DeviceToDevice) != CUDA_SUCCESS) {
            cuda->free(resized);
            return ZQ_DEVICE_ERROR;
        }
        cuda->free(*buffer);
        *buffer = resized;
        return ZQ_OK;
    }

    // No room for both: park the contents on the host meanwhile.
    HostBytes parked = hostBytes(oldBytes);
    if (!parked)
        return ZQ_OUT_OF_MEMORY;
    // The whole old contents are parked, not just the kept bytes, so the old buffer can be rebuilt
    // in full if the new size cannot be had.
    if (cuda->memcpy(parked.get(), *buffer, oldBytes, CudaCopyKind::DeviceToHost) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    // From here the old device buffer is gone, so *buffer stays null until a replacement exists.
    cuda->free(*buffer);
    *buffer = nullptr;
    size_t restored = kept;
    ZqResult result = ZQ_OK;
    // If the new size fails, the old size is tried and all old bytes are restored, yet
    // ZQ_OUT_OF_MEMORY is still returned so the caller knows the size did not change.
    if (cuda->malloc(&resized, newBytes) != CUDA_SUCCESS) {
        result = ZQ_OUT_OF_MEMORY;
        restored = oldBytes;
        if (cuda->malloc(&resized, oldBytes) != CUDA_SUCCESS)
            return ZQ_OUT_OF_MEMORY;
    }
    *buffer = resized;
    if (cuda->memcpy(resized, parked.get(), restored, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return result;
}

ZqResult zqCudaRebuildBuffer(void **buffer, size_t leadingBytes, size_t blockBytes, int32_t oldCount,
                             const int32_t *kept, int32_t keptCount)
{
    // kept may be null only when nothing is kept.
    if (!buffer || !*buffer || keptCount < 0 || (keptCount > 0 && !kept))
        return ZQ_BAD_VALUE;
    // Every index is checked before any memory is touched, so a bad index leaves the buffer as it
    // was; repeated indices are allowed and each is copied.
    for (int32_t k = 0; k < keptCount; ++k)
        if (kept[k] < 0 || kept[k] >= oldCount)
            return ZQ_BAD_VALUE;
    const size_t newBytes = leadingBytes + blockBytes * size_t(keptCount);
    // Nothing kept and no leading part would give an empty buffer, which is refused.
    if (newBytes == 0)
        return ZQ_BAD_VALUE;
    CudaRuntime *cuda = zqCudaRuntime();
    const std::vector<Piece> pieces = rebuildPieces(leadingBytes, blockBytes, kept, keptCount);
    auto *old = static_cast<uint8_t *>(*buffer);

    void *rebuilt = nullptr;
    if (cuda->malloc(&rebuilt, newBytes) == CUDA_SUCCESS) {
        auto *target = static_cast<uint8_t *>(rebuilt);
        for (const Piece &piece : pieces)
            if (cuda->memcpy(target + piece.to, old + piece.from, piece.bytes, CudaCopyKind::DeviceToDevice)
                != CUDA_SUCCESS) {
                cuda->free(rebuilt);
                return ZQ_DEVICE_ERROR;
            }
        cuda->free(old);
        *buffer = rebuilt;
        return ZQ_OK;
    }

    // No room beside the old buffer: gather the kept parts on the host.
    HostBytes gathered = hostBytes(newBytes);
    if (!gathered)
        return ZQ_OUT_OF_MEMORY;
    // Only the kept pieces are gathered, so once the old buffer is freed its other contents are
    // gone; a failed allocation below leaves *buffer null.
    for (const Piece &piece : pieces)
        if (cuda->memcpy(gathered.get() + piece.to, old + piece.from, piece.bytes, CudaCopyKind::DeviceToHost)
            != CUDA_SUCCESS)
            return ZQ_DEVICE_ERROR;
    cuda->free(old);
    *buffer = nullptr;
    if (cuda->malloc(&rebuilt, newBytes) != CUDA_SUCCESS)
        return ZQ_OUT_OF_MEMORY;
    *buffer = rebuilt;
    if (cuda->memcpy(rebuilt, gathered.get(), newBytes, CudaCopyKind::HostToDevice) != CUDA_SUCCESS)
        return ZQ_DEVICE_ERROR;
    return ZQ_OK;
}
