#include "Kernels/HuffmanCoder.h"
#include "Kernels/KernelEntries.h"
#include "Kernels/Stuffing.h"

#include <immintrin.h>

namespace Jpeg::Avx2 {

namespace {

std::uint64_t naturalMask(const std::int16_t *block, std::int16_t *coded)
{
    const __m256i zero = _mm256_setzero_si256();
    std::uint64_t mask = 0;
    for (int k = 0; k < 2; ++k) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 32 * k + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(coded + 32 * k), _mm256_add_epi16(a, _mm256_srai_epi16(a, 15)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(coded + 32 * k + 16),
                            _mm256_add_epi16(b, _mm256_srai_epi16(b, 15)));
        // The pack interleaves the 128-bit halves; the permute restores order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
        const unsigned zeros = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(packed, zero)));
        mask |= std::uint64_t(~zeros) << (32 * k);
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
    const std::int64_t chunks = wordCount / 4;
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t count = 0;
    std::int64_t c = 0;
    while (c < chunks) {
        const std::int64_t end = std::min(chunks, c + 255);
        __m256i counters = zero;
        for (; c < end; ++c) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + 4 * c));
            counters = _mm256_sub_epi8(counters, _mm256_cmpeq_epi8(v, ones));
        }
        const __m256i sums = _mm256_sad_epu8(counters, zero);
        count += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2)
            + _mm256_extract_epi64(sums, 3);
    }
    return count + countMarkerWords(words, 4 * chunks, wordCount);
}

void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount)
{
    auto *bytes = reinterpret_cast<std::uint8_t *>(words);
    const std::int64_t wordCount = stuffedWordCount(byteCount);
    const std::int64_t chunks = wordCount / 4;
    std::int64_t shift = markerCount;
    for (std::int64_t i = wordCount - 1; i >= 4 * chunks; --i)
        stuffWordBackward(bytes, words[i], i, shift);
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i reverse = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                            13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    for (std::int64_t c = chunks - 1; c >= 0; --c) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + 4 * c));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, ones)) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + 32 * c + shift), _mm256_shuffle_epi8(v, reverse));
            continue;
        }
        for (int w = 3; w >= 0; --w)
            stuffWordBackward(bytes, words[4 * c + w], 4 * c + w, shift);
    }
}

} // namespace Jpeg::Avx2
