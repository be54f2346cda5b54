#include "Kernels/HuffmanCoder.h"
#include "Kernels/KernelEntries.h"
#include "Kernels/Stuffing.h"

#include <immintrin.h>

namespace Jpeg::Sse {

namespace {

// Coded values of all 64 coefficients and the natural-order non-zero flags.
std::uint64_t naturalMask(const std::int16_t *block, std::int16_t *coded)
{
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * k + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coded + 16 * k), _mm_add_epi16(a, _mm_srai_epi16(a, 15)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coded + 16 * k + 8), _mm_add_epi16(b, _mm_srai_epi16(b, 15)));
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), zero)));
        mask |= std::uint64_t(~zeros & 0xffffu) << (16 * k);
    }
    return mask;
}

} // namespace

std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount, std::uint64_t *words,
                                 std::int64_t bitPosition, std::int64_t capacityWords)
{
    const auto &zigzag = zigzagMaskTable();
    const auto buildMask = [&zigzag](const std::int16_t *block, std::int16_t *coded) {
        const std::uint64_t natural = naturalMask(block, coded);
        std::uint64_t mask = 0;
        for (int row = 0; row < 8; ++row)
            mask |= zigzag[row][(natural >> (8 * row)) & 0xff];
        return mask;
    };
    return encodeBlocksWith(buildMask, blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                            bitPosition);
}

std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount)
{
    const std::int64_t wordCount = (bitCount + 63) / 64;
    const std::int64_t chunks = wordCount / 2;
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i zero = _mm_setzero_si128();
    std::int64_t count = 0;
    std::int64_t c = 0;
    while (c < chunks) {
        // Byte counters hold at most 255 matches before they are folded.
        const std::int64_t end = std::min(chunks, c + 255);
        __m128i counters = zero;
        for (; c < end; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 2 * c));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, ones));
        }
        const __m128i sums = _mm_sad_epu8(counters, zero);
        count += _mm_cvtsi128_si64(sums) + _mm_extract_epi64(sums, 1);
    }
    return count + countMarkerWords(words, 2 * chunks, wordCount);
}

void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount)
{
    auto *bytes = reinterpret_cast<std::uint8_t *>(words);
    const std::int64_t wordCount = stuffedWordCount(byteCount);
    const std::int64_t chunks = wordCount / 2;
    std::int64_t shift = markerCount;
    for (std::int64_t i = wordCount - 1; i >= 2 * chunks; --i)
        stuffWordBackward(bytes, words[i], i, shift);
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i reverse = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    for (std::int64_t c = chunks - 1; c >= 0; --c) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + 2 * c));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, ones)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes + 16 * c + shift), _mm_shuffle_epi8(v, reverse));
            continue;
        }
        const std::uint64_t high = std::uint64_t(_mm_extract_epi64(v, 1));
        const std::uint64_t low = std::uint64_t(_mm_cvtsi128_si64(v));
        stuffWordBackward(bytes, high, 2 * c + 1, shift);
        stuffWordBackward(bytes, low, 2 * c, shift);
    }
}

} // namespace Jpeg::Sse
