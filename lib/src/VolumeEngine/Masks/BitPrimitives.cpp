/*
 * Bit-range operations on arrays of 32-bit words addressed by bit offset: count bits from
 * sourceOffset in source are combined into destination from offset. zqCopyBits picks the
 * combination by operation code, while the other functions call the imaging kernels directly.
 */
#include "VolumeEngine/Masks/ZqMaskEdits.h"

#include "Imaging/Kernels/BitRange.h"
#include "Imaging/Kernels/MaskWords.h"

namespace {

using Tessal::Imaging::forEachBitRangeWord;

} // namespace

void zqCopyBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count,
                int32_t operation)
{
    switch (operation) {
    case ZQ_BITS_COPY:
        zqReplaceBits(destination, offset, source, sourceOffset, count);
        break;
    case ZQ_BITS_SET:
        zqOrBits(destination, offset, source, sourceOffset, count);
        break;
    case ZQ_BITS_CLEAR:
        zqAndNotBits(destination, offset, source, sourceOffset, count);
        break;
    case ZQ_BITS_AND:
        zqAndBits(destination, offset, source, sourceOffset, count);
        break;
    // An unknown operation code leaves destination as it is.
    default:
        break;
    }
}

void zqReplaceBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count)
{
    // Replace and AND return before the kernel for a count of zero or less; OR and AND-NOT pass
    // count through to forEachBitRangeWord unchanged.
    if (count > 0)
        Tessal::Imaging::copyBitRange(destination, offset, source, sourceOffset, count);
}

void zqOrBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count)
{
    // ORs the source bits handed to the callback into the destination word; the third argument is
    // not used.
    forEachBitRangeWord(destination, offset, source, sourceOffset, count,
                        [](uint32_t &word, uint32_t bits, uint32_t) { word |= bits; });
}

void zqAndNotBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count)
{
    // Clears in the destination word every bit set in the source bits handed over.
    forEachBitRangeWord(destination, offset, source, sourceOffset, count,
                        [](uint32_t &word, uint32_t bits, uint32_t) { word &= ~bits; });
}

void zqAndBits(uint32_t *destination, int64_t offset, const uint32_t *source, int64_t sourceOffset, int64_t count)
{
    if (count > 0)
        Tessal::Imaging::andBitRange(destination, offset, source, sourceOffset, count);
}

void zqSetBitRange(uint32_t *words, int64_t first, int64_t last)
{
    // first and last are inclusive. First 30 and last 33 set 4 bits across words 0 and 1; a last
    // below first does nothing.
    if (last >= first)
        Tessal::Imaging::fillBitRange(words, first, last - first + 1, true);
}

void zqClearBitRange(uint32_t *words, int64_t first, int64_t last)
{
    if (last >= first)
        Tessal::Imaging::fillBitRange(words, first, last - first + 1, false);
}
