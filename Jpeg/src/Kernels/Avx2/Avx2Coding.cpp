/*
 * Supplies the AVX2 versions of the entropy-coding steps: finding a block's non-zero coefficients
 * and coded values, preparing batches of AC symbols with their code lengths, encoding MCUs through
 * the shared batched coder, and counting and stuffing 0xFF bytes in the finished bit buffer.
 * huffmanEncodeBlocks hands BatchOps to encodeBlocksInBatches. loadZigzag is the byte-wide route
 * and refuses any block with an AC magnitude of 128 or more. fullRangeMask keeps the 16-bit coded
 * values. countMarkerBytes yields the 0xFF count, which stuffBytes then takes as it rewrites the
 * buffer in place from its end backwards.
 */
#include "Kernels/BatchedHuffmanCoder.h"
#include "Kernels/KernelEntries.h"
#include "Kernels/Stuffing.h"
#include "Kernels/ZigzagBitMasks.h"

#include <immintrin.h>

namespace Jpeg::Avx2 {

namespace {

// Mask sets of the four chunks of 16 natural positions.
constexpr ZigzagBitMasks<16> zigzagBitMasks = makeZigzagBitMasks<16>();

// Each chunk's mask set is four 256-bit vectors, one per 16-bit word of the map, with one 16-bit
// lane per natural position in the chunk.
inline const __m256i *maskSet(int chunk) { return reinterpret_cast<const __m256i *>(zigzagBitMasks.lanes[chunk]); }

// The mask set of chunk 0 (it reaches words 0..2) and of chunk 3 (words
// 1..3); chunks 1 and 2 reach all four.
inline void loadZigzagBitMasks(__m256i *out)
{
    // Loads the whole chunk-0 set, including the word-3 vector, which orMasked3 never reads.
    for (int w = 0; w < 4; ++w)
        out[w] = _mm256_load_si256(maskSet(0) + w);
}

inline void loadZigzagBitMasksLast(__m256i *out)
{
    // Loads all four vectors of chunk 3; orMasked3Skip then starts at the second one.
    for (int w = 0; w < 4; ++w)
        out[w] = _mm256_load_si256(maskSet(3) + w);
}

// Accumulators ORed with the mask vectors where the coefficient is not zero
// (zero holds all ones in the zero lanes).
inline void orMasked3(const __m256i *masks, __m256i zero, __m256i *a0, __m256i *a1, __m256i *a2)
{
    *a0 = _mm256_or_si256(*a0, _mm256_andnot_si256(zero, masks[0]));
    *a1 = _mm256_or_si256(*a1, _mm256_andnot_si256(zero, masks[1]));
    *a2 = _mm256_or_si256(*a2, _mm256_andnot_si256(zero, masks[2]));
}

// Skips the word-0 vector, so the caller passes the accumulators for words 1..3.
inline void orMasked3Skip(const __m256i *masks, __m256i zero, __m256i *a0, __m256i *a1, __m256i *a2)
{
    orMasked3(masks + 1, zero, a0, a1, a2);
}

inline void orMasked4(const __m256i *masks, __m256i zero, __m256i *a0, __m256i *a1, __m256i *a2, __m256i *a3)
{
    orMasked3(masks, zero, a0, a1, a2);
    *a3 = _mm256_or_si256(*a3, _mm256_andnot_si256(zero, masks[3]));
}

// ORs the two 128-bit halves, then the two 64-bit halves, then folds by 32 and 16 bits. This
// leaves the OR of all sixteen 16-bit lanes in the low 16 bits.
inline std::uint16_t orFold16(const __m256i *v)
{
    const __m128i halves = _mm_or_si128(_mm256_castsi256_si128(*v), _mm256_extracti128_si256(*v, 1));
    std::uint64_t folded = std::uint64_t(_mm_cvtsi128_si64(halves)) | std::uint64_t(_mm_extract_epi64(halves, 1));
    folded |= folded >> 32;
    folded |= folded >> 16;
    return std::uint16_t(folded);
}

// The non-zero map of a block and its coded values (v, or v - 1 when
// negative) in natural order.
std::uint64_t nonZeroMap(const std::int16_t *block, std::int16_t *coded)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i chunk[4], isZero[4];
    for (int c = 0; c < 4; ++c) {
        chunk[c] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 16 * c));
        // v + (v >> 15) subtracts 1 only from negative lanes: -5 is stored as -6, while 5 stays 5.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(coded + 16 * c),
                            _mm256_add_epi16(chunk[c], _mm256_srai_epi16(chunk[c], 15)));
        // The zero test uses the original values, which are zero exactly where the coefficient is
        // zero.
        isZero[c] = _mm256_cmpeq_epi16(chunk[c], zero);
    }
    __m256i words[4] = {zero, zero, zero, zero};
    __m256i masks[4];
    loadZigzagBitMasks(masks);
    // Chunk 0 feeds words 0..2 and chunk 3 feeds words 1..3, matching their reach. Because OR is
    // order-free, the four chunks merge in any order.
    orMasked3(masks, isZero[0], &words[0], &words[1], &words[2]);
    orMasked4(maskSet(1), isZero[1], &words[0], &words[1], &words[2], &words[3]);
    orMasked4(maskSet(2), isZero[2], &words[0], &words[1], &words[2], &words[3]);
    loadZigzagBitMasksLast(masks);
    orMasked3Skip(masks, isZero[3], &words[1], &words[2], &words[3]);
    // Word w becomes bits 16w..16w+15 of the 64-bit map.
    return std::uint64_t(orFold16(&words[0])) | (std::uint64_t(orFold16(&words[1])) << 16)
        | (std::uint64_t(orFold16(&words[2])) << 32) | (std::uint64_t(orFold16(&words[3])) << 48);
}

// Natural indices of zig-zag positions 1..63, then the DC's (cleared).
alignas(32) const std::uint8_t zigzagGather[64] = {
    1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41,
    34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30,
    37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 0};

// Sizes and extra-bit masks of a magnitude from its low nibble (below 16) or
// its high nibble; both 128-bit halves alike for in-lane shuffles.
#define JPEG_TWICE(...) __VA_ARGS__, __VA_ARGS__
// For magnitude 37 (0x25), the high nibble 2 gives size 6 and mask 0x3F, the low nibble 5 gives
// mask 0x07, and their OR is 0x3F. For magnitude 9, the zero high nibble selects the low-nibble
// size 4 and mask 0x0F.
alignas(32) const std::uint8_t sizeFromLow[32] = {JPEG_TWICE(0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4)};
alignas(32) const std::uint8_t sizeFromHigh[32] = {JPEG_TWICE(4, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8)};
alignas(32) const std::uint8_t maskFromLow[32] = {
    JPEG_TWICE(0x00, 0x01, 0x03, 0x03, 0x07, 0x07, 0x07, 0x07, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F)};
alignas(32) const std::uint8_t maskFromHigh[32] = {
    JPEG_TWICE(0x00, 0x1F, 0x3F, 0x3F, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)};
#undef JPEG_TWICE

inline __m256i load256(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
inline void store256(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }

// source[index] for 32 byte indices: one shuffle per 16-byte quarter of the
// source, each kept where the index's high nibble names that quarter.
template <int FirstQuarter>
inline __m256i lookupBytes(const __m256i *quarters, __m256i indices)
{
    // Bits 4 and 5 of an index pick its quarter. shuffle_epi8 looks only at the low four bits, so
    // each quarter's shuffle is kept just where these bits match. Indices must stay below 64,
    // because bit 7 would zero the shuffle. With FirstQuarter 2, indices below 32 yield 0.
    const __m256i high = _mm256_and_si256(indices, _mm256_set1_epi8(0x30));
    __m256i result = _mm256_setzero_si256();
    for (int q = FirstQuarter; q < 4; ++q) {
        const __m256i chosen = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(char(q << 4)));
        result = _mm256_or_si256(result, _mm256_and_si256(_mm256_shuffle_epi8(quarters[q], indices), chosen));
    }
    return result;
}

// Up to 32 symbols of a batch at once: sizes and masks from the nibble
// tables, lengths from the AC table's per-size rows, then the pair and
// group sums that choose the writer.
template <int FirstQuarter>
inline __attribute__((always_inline)) int prepareBatch(const HuffmanCodeTable &ac, SymbolBatch &batch,
                                                        const std::int8_t *source)
{
    // Each 16-byte quarter is copied into both 128-bit halves because shuffle_epi8 never crosses
    // halves.
    __m256i quarters[4];
    for (int q = FirstQuarter; q < 4; ++q)
        quarters[q] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 16 * q)));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i value = lookupBytes<FirstQuarter>(quarters, load256(batch.indices));
    // XOR with the sign mask turns a coded negative value v - 1 back into |v|: coded -6 gives 5.
    // Byte values from loadZigzag lie in -128..127, so magnitudes stay within 0..127.
    const __m256i magnitude = _mm256_xor_si256(value, _mm256_cmpgt_epi8(zero, value));
    const __m256i low = _mm256_and_si256(magnitude, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(magnitude, 4), nibble);
    const __m256i size = _mm256_blendv_epi8(_mm256_shuffle_epi8(load256(sizeFromHigh), high),
                                            _mm256_shuffle_epi8(load256(sizeFromLow), low),
                                            _mm256_cmpeq_epi8(high, zero));
    const __m256i extraMask = _mm256_or_si256(_mm256_shuffle_epi8(load256(maskFromLow), low),
                                              _mm256_shuffle_epi8(load256(maskFromHigh), high));
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    // Lanes at or past batch.count are zeroed in every stored array, so stale entries add nothing
    // to the sums. The compare is signed, so count must be at most 32.
    const __m256i valid = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(batch.count)), lane);

    const __m256i runs = _mm256_and_si256(_mm256_and_si256(load256(batch.runs), nibble), valid);
    store256(batch.runs, runs);
    // The run goes in the high nibble and the size in the low one: run 2 with size 3 gives symbol
    // 0x23. Runs are masked to a nibble, so the 16-bit shift carries nothing into the neighbouring
    // byte.
    store256(batch.symbols, _mm256_or_si256(_mm256_and_si256(size, valid), _mm256_slli_epi16(runs, 4)));
    // Keeps the low size bits of the coded value; for a negative v these are the bits of v - 1.
    store256(batch.extraBits, _mm256_and_si256(_mm256_and_si256(value, extraMask), valid));

    __m256i lengths = zero;
    // Sizes stop at 7 because magnitudes are below 128. Row s - 1 of runLength, indexed by run,
    // gives the length for size s. Lanes of size 0 keep length 0.
    for (int s = 1; s <= 7; ++s) {
        const __m256i row = _mm256_shuffle_epi8(load256(ac.runLength[s - 1]), runs);
        lengths = _mm256_or_si256(lengths, _mm256_and_si256(row, _mm256_cmpeq_epi8(size, _mm256_set1_epi8(char(s)))));
    }
    lengths = _mm256_and_si256(lengths, valid);
    // Each even byte receives its own length plus the next byte's: pairs 0+1, 2+3, and so on.
    store256(batch.pairLengths, _mm256_add_epi8(lengths, _mm256_srli_epi16(lengths, 8)));
    // After the 8-, 16- and 32-bit shifts within each 64-bit lane, byte 8k of sum8 holds the total
    // of symbols 8k..8k+7, and byte 4k of sum4 holds the total of four symbols.
    const __m256i sum2 = _mm256_add_epi8(lengths, _mm256_srli_epi64(lengths, 8));
    const __m256i sum4 = _mm256_add_epi8(sum2, _mm256_srli_epi64(sum2, 16));
    const __m256i sum8 = _mm256_add_epi8(sum4, _mm256_srli_epi64(sum4, 32));
    store256(batch.groupLengths, sum8);

    // Signed bytes: a group total of 128 or more always has a later sum of
    // 64..127 in its group, so the test cannot pass wrongly.
    const __m256i limit = _mm256_set1_epi8(64);
    // Returns 8 when every eight-symbol total is below 64, otherwise 4 when every four-symbol
    // total is, and 2 in all other cases.
    if (unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, sum8))) == 0xFFFFFFFFu)
        return 8;
    if (unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, sum4))) == 0xFFFFFFFFu)
        return 4;
    return 2;
}

struct BatchOps
{
    // This is the byte-wide route. It returns false, writing neither zz nor mask, when any AC
    // coefficient has magnitude 128 or more.
    static bool loadZigzag(const std::int16_t *block, std::int8_t *zz, std::uint64_t &mask)
    {
        __m256i v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = load256(block + 16 * k);
        const __m256i dcClear = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        // The DC is cleared so it neither fails the range test nor sets a bit of the mask.
        v[0] = _mm256_and_si256(v[0], dcClear);
        const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_abs_epi16(v[0]), _mm256_abs_epi16(v[1])),
                                            _mm256_or_si256(_mm256_abs_epi16(v[2]), _mm256_abs_epi16(v[3])));
        // abs of -32768 stays 0x8000, which still shares bits with 0xFF80, so that value is
        // refused too.
        if (!_mm256_testz_si256(any, _mm256_set1_epi16(std::int16_t(0xFF80))))
            return false;
        for (int k = 0; k < 4; ++k)
            v[k] = _mm256_add_epi16(v[k], _mm256_srai_epi16(v[k], 15));
        // packs interleaves the 128-bit halves; permuting the qwords to order 0, 2, 1, 3 restores
        // natural order.
        const __m256i low = _mm256_permute4x64_epi64(_mm256_packs_epi16(v[0], v[1]), 0xD8);
        const __m256i high = _mm256_permute4x64_epi64(_mm256_packs_epi16(v[2], v[3]), 0xD8);
        const __m256i quarters[4] = {
            _mm256_permute2x128_si256(low, low, 0x00), _mm256_permute2x128_si256(low, low, 0x11),
            _mm256_permute2x128_si256(high, high, 0x00), _mm256_permute2x128_si256(high, high, 0x11)};
        const __m256i zero = _mm256_setzero_si256();
        // zz receives the AC coefficients in zig-zag order in bytes 0..62, with the cleared DC in
        // byte 63.
        const __m256i first = lookupBytes<0>(quarters, load256(zigzagGather));
        const __m256i second = lookupBytes<0>(quarters, load256(zigzagGather + 32));
        store256(zz, first);
        store256(zz + 32, second);
        const std::uint64_t zeros = std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero))))
            | (std::uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, zero)))) << 32);
        // Bit k marks a non-zero coefficient at zig-zag position k + 1. Bit 63 comes from the
        // cleared DC and is therefore always clear.
        mask = ~zeros;
        return true;
    }

    // Serves blocks that loadZigzag refuses, keeping 16-bit coded values in natural order.
    static std::uint64_t fullRangeMask(const std::int16_t *block, std::int16_t *coded)
    {
        return nonZeroMap(block, coded);
    }

    static constexpr auto prepareSymbolBatch = &prepareBatch<0>;
    static constexpr auto prepareUpperSymbolBatch = &prepareBatch<2>;
};

} // namespace

// Exported entry points to the two instantiations: indices anywhere in 0..63, or only in 32..63.
int prepareSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source)
{
    return prepareBatch<0>(ac, batch, source);
}

int prepareUpperSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source)
{
    return prepareBatch<2>(ac, batch, source);
}

// Encodes mcuCount MCUs with this width's BatchOps, continuing at bitPosition and updating lastDc
// through the shared coder, and returns what that coder returns.
std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount, std::uint64_t *words,
                                 std::int64_t bitPosition, std::int64_t capacityWords)
{
    return encodeBlocksInBatches<BatchOps>(blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                                           bitPosition);
}

std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount)
{
    // Works on whole 64-bit words: 1000 bits round up to 16 words, which is 4 chunks of 32 bytes.
    const std::int64_t wordCount = (bitCount + 63) / 64;
    const std::int64_t chunks = wordCount / 4;
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t count = 0;
    std::int64_t c = 0;
    while (c < chunks) {
        // Byte counters grow by one per 0xFF byte and would wrap after 255 chunks, so the counters
        // are flushed every 255 chunks to keep each below 256.
        const std::int64_t end = std::min(chunks, c + 255);
        __m256i counters = zero;
        for (; c < end; ++c) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + 4 * c));
            // cmpeq yields -1 for each 0xFF byte, so subtracting it adds 1.
            counters = _mm256_sub_epi8(counters, _mm256_cmpeq_epi8(v, ones));
        }
        // SAD against zero adds the eight byte counters of each 64-bit lane.
        const __m256i sums = _mm256_sad_epu8(counters, zero);
        count += _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2)
            + _mm256_extract_epi64(sums, 3);
    }
    // Words past the last full chunk go through the scalar counter.
    return count + countMarkerWords(words, 4 * chunks, wordCount);
}

void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount)
{
    auto *bytes = reinterpret_cast<std::uint8_t *>(words);
    const std::int64_t wordCount = stuffedWordCount(byteCount);
    const std::int64_t chunks = wordCount / 4;
    // The tail past the last whole chunk is done first, since the pass runs from the end. The
    // returned shift is the offset carried into the chunks below it.
    std::int64_t shift = stuffWordsBackward(words + 4 * chunks, 8 * (wordCount - 4 * chunks), markerCount);
    const __m256i ones = _mm256_set1_epi8(-1);
    // Reverses the bytes within each 64-bit word, so each word is stored high byte first.
    const __m256i reverse = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                            13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    // Runs back to front so that moved bytes land only over data already read.
    for (std::int64_t c = chunks - 1; c >= 0; --c) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + 4 * c));
        // A chunk with no 0xFF byte moves as a whole by the current shift.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, ones)) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + 32 * c + shift), _mm256_shuffle_epi8(v, reverse));
            continue;
        }
        // Otherwise the chunk's words are handled one at a time, highest first, each updating
        // shift.
        for (int w = 3; w >= 0; --w)
            stuffWordBackward(bytes, words[4 * c + w], 4 * c + w, shift);
    }
}

// Forwards to the shared scalar composition.
std::uint64_t composeAcBits(const HuffmanCodeTable &ac, int value, int size, int run)
{
    return Jpeg::composeAcBits(ac, value, size, run);
}

} // namespace Jpeg::Avx2
