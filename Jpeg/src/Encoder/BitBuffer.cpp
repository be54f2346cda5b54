/*
 * Grows, joins and pads entropy-coded bit streams kept in 64-bit words, choosing word memory by
 * the stuffing lane count: 1 gives plain malloc, while 16 and 32 give words aligned to that many
 * bytes. reserve takes recycled blocks first and hands released blocks back keyed by their byte
 * size and lane count. appendBits relies on reserve for room, and join relies on both, copying
 * first so that shared words stay untouched.
 */
#include "Encoder/BitBuffer.h"

#include "Encoder/RecycledMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Jpeg {

namespace {

std::uint64_t *alignedWords(std::int64_t count, std::size_t alignment)
{
    void *p = nullptr;
    if (count <= 0 || posix_memalign(&p, alignment, std::size_t(count) * 8) != 0)
        return nullptr;
    return static_cast<std::uint64_t *>(p);
}

} // namespace

std::uint64_t *Sse::allocWords64(std::int64_t count) { return alignedWords(count, 16); }
void Sse::freeWords64(std::uint64_t *words) { std::free(words); }
std::uint64_t *Avx2::allocWords64(std::int64_t count) { return alignedWords(count, 32); }
void Avx2::freeWords64(std::uint64_t *words) { std::free(words); }

std::uint64_t *allocBitBufferWords(std::int64_t count, int lanes)
{
    if (count <= 0)
        return nullptr;
    switch (lanes) {
    case 1: return static_cast<std::uint64_t *>(std::malloc(std::size_t(count) * 8));
    case 16: return Sse::allocWords64(count);
    case 32: return Avx2::allocWords64(count);
    default: return nullptr;
    }
}

void freeBitBufferWords(std::uint64_t *words, int lanes)
{
    switch (lanes) {
    case 1: std::free(words); break;
    case 16: Sse::freeWords64(words); break;
    case 32: Avx2::freeWords64(words); break;
    default: break;
    }
}

bool BitBuffer::reserve(std::int64_t extraBits, int stuffingLanes)
{
    if (capacityWords * 64 >= bitCount + extraBits)
        return true;
    // Growth is at least half the current length: 1000 bits with 100 extra ask for max(1100, 1500)
    // = 1500 bits, which is 24 words or 192 bytes.
    const std::int64_t bits = std::max(bitCount + extraBits, std::int64_t(double(bitCount) * 1.5));
    const std::int64_t newWords = (bits + 63) / 64;
    const std::int64_t bytes = newWords * 8;
    auto *fresh = static_cast<std::uint64_t *>(takeRecycledMemory(bytes, stuffingLanes));
    if (!fresh)
        fresh = allocBitBufferWords(newWords, stuffingLanes);
    if (!fresh)
        return false;
    // The release captures the byte size and lanes the block was taken with, so it is recycled
    // under the same key.
    const auto release = [stuffingLanes, bytes](std::uint64_t *p) {
        if (!recycleMemory(p, bytes, stuffingLanes))
            freeBitBufferWords(p, stuffingLanes);
    };
    std::shared_ptr<std::uint64_t> owner;
    try {
        owner.reset(fresh, release);
    } catch (const std::bad_alloc &) {
        release(fresh);
        return false;
    }
    // Only words holding bits are copied, so 65 bits take 2 words; the old storage lives on while
    // other copies still share it.
    if (words && bitCount > 0)
        std::memcpy(fresh, words, std::size_t((bitCount - 1) / 64 + 1) * 8);
    words = fresh;
    storage = std::move(owner);
    capacityWords = newWords;
    return true;
}

BitBuffer BitBuffer::join(const std::vector<BitBuffer> &buffers, double headroom, int stuffingLanes)
{
    if (buffers.empty())
        return BitBuffer();
    if (buffers.size() == 1)
        return buffers.front();
    std::int64_t total = 0;
    for (const BitBuffer &b : buffers)
        total += b.bitCount;
    BitBuffer result = buffers.front();
    // The headroom is relative to the total: 1000 bits with headroom 0.25 ask for 1250 bits beyond
    // the first buffer's length.
    if (!result.reserve(total + std::int64_t(double(total) * headroom), stuffingLanes))
        return BitBuffer();
    // The first buffer's words may be shared; the appends below must not
    // touch them, so write into a private copy when nothing was reallocated.
    if (result.storage == buffers.front().storage && result.words) {
        BitBuffer copy;
        if (!copy.reserve(std::max<std::int64_t>(result.capacityWords * 64, 64), stuffingLanes))
            return BitBuffer();
        if (result.bitCount > 0)
            std::memcpy(copy.words, result.words, std::size_t((result.bitCount - 1) / 64 + 1) * 8);
        copy.bitCount = result.bitCount;
        result = copy;
    }
    for (std::size_t s = 1; s < buffers.size(); ++s)
        if (!appendBits(result, buffers[s], stuffingLanes))
            return BitBuffer();
    return result;
}

bool appendBits(BitBuffer &to, const BitBuffer &source, int stuffingLanes)
{
    const std::int64_t d = to.bitCount;
    const std::int64_t e = source.bitCount;
    if (e <= 0)
        return true;
    // The last source word may spill into one more word.
    if (!to.reserve(e + 64, stuffingLanes))
        return false;
    // n is the index of the source's last word, g the bit offset into the word that takes the next
    // bit, and k that word's index.
    const std::int64_t n = (e - 1) / 64;
    const int g = int(d % 64);
    std::int64_t k = d / 64;
    std::uint64_t *out = to.words;
    if (g == 0) {
        std::memcpy(out + k, source.words, std::size_t(n + 1) * 8);
    } else {
        std::uint64_t h = out[k];
        // Each source word is split: its top 64 - g bits fill the current word, and its low g bits
        // carry to the next one.
        for (std::int64_t i = 0; i < n; ++i) {
            out[k++] = h | (source.words[i] >> g);
            h = source.words[i] << (64 - g);
        }
        out[k] = h | (source.words[n] >> g);
        // With d = 70 and e = 130, k = 1, g = 6 and n = 2; the loop writes words 1 and 2, word 3
        // takes the carry plus the last word's 2 bits, and since 2 <= 58 nothing spills.
        const int lastBits = e % 64 == 0 ? 64 : int(e % 64);
        if (lastBits > 64 - g)
            out[k + 1] = source.words[n] << (64 - g);
    }
    to.bitCount = d + e;
    return true;
}

std::int64_t padToByte(std::uint64_t *words, std::int64_t bitCount)
{
    const int r = int(bitCount % 8);
    if (r == 0)
        return bitCount;
    const int padding = 8 - r;
    const std::int64_t index = bitCount / 64;
    const int used = int(bitCount % 64);
    // The mask puts 8 - r one bits right after the used ones: for 13 bits, r = 5, and 0xFF >> 5 =
    // 7 shifted by 64 - 13 - 3 = 48 sets bits 13 to 15 from the top; a byte never spans two words,
    // so one word is enough.
    const std::uint64_t bits = (std::uint64_t(0xFF) >> r) << (64 - used - padding);
    words[index] |= bits;
    return bitCount + padding;
}

} // namespace Jpeg
