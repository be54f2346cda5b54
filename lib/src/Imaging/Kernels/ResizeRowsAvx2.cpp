// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeRowsForms.h"
#include "Imaging/Kernels/ResizeSamplesAvx2.h"

#include <immintrin.h>

#include <algorithm>

namespace Tessal::Imaging::Avx2 {

namespace {

// Eight output samples from sixteen loaded, for pairedRows.
template <typename Sample>
struct Lanes : SamplesAvx2<Sample>
{
    using S = SamplesAvx2<Sample>;
    using Vector = __m256i;
    static constexpr int count = 8;
    static constexpr int span = 16;

    // Pairs (a[j], b[j]): j 0-3 and 8-11 in low, 4-7 and 12-15 in high.
    static void interleave(__m256i a, __m256i b, __m256i &low, __m256i &high)
    {
        low = _mm256_unpacklo_epi16(a, b);
        high = _mm256_unpackhi_epi16(a, b);
    }

    static void place(int j, std::int32_t &lane, std::int32_t &choice)
    {
        lane = j / 8 * 4 + j % 4;
        choice = j % 8 >= 4 ? -1 : 0;
    }

    static __m256i pick(__m256i low, __m256i high, const std::int32_t *lane, const std::int32_t *choice)
    {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(lane));
        return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, index), _mm256_permutevar8x32_epi32(high, index),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(choice)));
    }

    static __m256i madd(__m256i a, const std::int32_t *w)
    {
        return _mm256_madd_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)));
    }

    static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

    static void store(Sample *p, __m256i sum)
    {
        const __m256i v = S::finish(sum);
        const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packs_epi32(v, v), 0x08));
        if constexpr (S::bytes) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p),
                             S::isUnsigned ? _mm_packus_epi16(words, words) : _mm_packs_epi16(words, words));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                             S::moved ? _mm_xor_si128(words, _mm_set1_epi16(-32768)) : words);
        }
    }
};

// A span as a blend of two source pixels: a + (c - a) * wc rounded, with a
// the pixel of the larger weight (the vertical pass's reasoning), so that
// twice wc fits a 16-bit multiply. A lone tap of weight one blends its pixel
// with itself. False for any other span.
bool blendOf(const ResizeWeights &weights, const ResizeWeights::Span &s, std::int32_t &from, std::int32_t &toward,
             std::int32_t &weight)
{
    const std::int32_t *w = weights.weights.constData() + s.weightOffset;
    if (s.tapCount == 1 && w[0] == 16384) {
        from = toward = s.firstSource;
        weight = 0;
        return true;
    }
    if (s.tapCount != 2 || w[0] < 0 || w[1] < 0 || w[0] + w[1] != 16384)
        return false;
    const bool fromSecond = w[1] > 8192;
    from = s.firstSource + (fromSecond ? 1 : 0);
    toward = s.firstSource + (fromSecond ? 0 : 1);
    weight = 2 * (fromSecond ? w[0] : w[1]);
    return true;
}

qint64 reachOf(const ResizeWeights &weights)
{
    qint64 reach = 0;
    for (const ResizeWeights::Span &s : weights.spans)
        reach = std::max<qint64>(reach, qint64(s.firstSource) + s.tapCount);
    return reach;
}

// Blends 32 bytes a from toward c by 16-bit weights, those of bytes 0-7 and
// 16-23 in low, 8-15 and 24-31 in high: unpacking and packing within lanes
// keeps the order.
inline __m256i blendBytes(__m256i a, __m256i c, __m256i low, __m256i high)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i aLow = _mm256_unpacklo_epi8(a, zero), aHigh = _mm256_unpackhi_epi8(a, zero);
    return _mm256_packus_epi16(
        _mm256_add_epi16(aLow, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(c, zero), aLow), low)),
        _mm256_add_epi16(aHigh, _mm256_mulhrs_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(c, zero), aHigh), high)));
}

inline __m256i vectorAt(const void *p)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

// Block b of a row of blends: the bytes blended from and toward picked
// from those loaded by the plan's selectors.
template <typename Pick>
inline void storeBlock(std::uint8_t *out, const ResizeRowsPlan &plan, int b, __m256i loaded, Pick pick)
{
    const std::int16_t *w = plan.blendWeights.data() + b * 32;
    const __m256i blended = blendBytes(pick(loaded, vectorAt(plan.from.data() + b * 8)),
                                       pick(loaded, vectorAt(plan.toward.data() + b * 8)), vectorAt(w),
                                       vectorAt(w + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + qint64(b) * 32), blended);
}

// Rgba8 rows whose spans all blend, eight pixels a block, each block's
// pixels taken by lane permutes from eight loaded from its base, within the
// columns spans reach. Where a span does not blend or a block's pixels lie
// farther apart the plan is unusable, and that block and the rest go pixel
// by pixel (base -1).
void planPixelBlends(ResizeRowsPlan &plan, const ResizeWeights &weights, const ResizeWeights::Span *spans, int blocks)
{
    const qint64 reach = reachOf(weights);
    plan.base.assign(size_t(blocks), -1);
    plan.from.assign(size_t(blocks) * 8, 0);
    plan.toward.assign(size_t(blocks) * 8, 0);
    plan.blendWeights.assign(size_t(blocks) * 32, 0);
    for (int b = 0; b < blocks; ++b) {
        std::int32_t from[8], toward[8], weight[8];
        qint64 low = reach, high = -1;
        bool fits = true;
        for (int j = 0; j < 8 && fits; ++j) {
            fits = blendOf(weights, spans[b * 8 + j], from[j], toward[j], weight[j]);
            if (!fits)
                break;
            low = std::min<qint64>(low, std::min(from[j], toward[j]));
            high = std::max<qint64>(high, std::max(from[j], toward[j]));
        }
        const qint64 first = std::min(low, reach - 8);
        if (!fits || first < 0 || high - first > 7) {
            plan.usable = false;
            break;
        }
        plan.base[size_t(b)] = first;
        for (int j = 0; j < 8; ++j) {
            plan.from[size_t(b * 8 + j)] = std::int32_t(from[j] - first);
            plan.toward[size_t(b * 8 + j)] = std::int32_t(toward[j] - first);
            // Pixels 0, 1, 4, 5 unpack into the low halves, 2, 3, 6, 7 the high.
            const int at = (j % 4 >= 2 ? 16 : 0) + (j >= 4 ? 8 : 0) + (j % 2) * 4;
            for (int c = 0; c < 4; ++c)
                plan.blendWeights[size_t(b * 32 + at + c)] = std::int16_t(weight[j]);
        }
    }
    plan.blends = true;
    plan.ready = true;
}

// Rows of Channels-byte pixels whose spans all blend, 32 samples a block,
// each 16 taken by byte shuffles from 16 loaded from a base of their own.
// Bases and selectors as in planPixelBlends, two bases a block and the
// selectors as bytes; unusable as there.
template <int Channels>
void planSampleBlends(ResizeRowsPlan &plan, const ResizeWeights &weights, const ResizeWeights::Span *spans,
                      int outputCount)
{
    const qint64 reach = reachOf(weights) * Channels;
    const int blocks = outputCount * Channels / 32;
    plan.base.assign(size_t(blocks) * 2, -1);
    plan.from.assign(size_t(blocks) * 8, 0);
    plan.toward.assign(size_t(blocks) * 8, 0);
    plan.blendWeights.assign(size_t(blocks) * 32, 0);
    auto *fromBytes = reinterpret_cast<std::uint8_t *>(plan.from.data());
    auto *towardBytes = reinterpret_cast<std::uint8_t *>(plan.toward.data());
    for (int b = 0; b < blocks; ++b) {
        std::int32_t from[32], toward[32], weight[32];
        bool fits = true;
        for (int k = 0; k < 32 && fits; ++k) {
            const int i = b * 32 + k;
            fits = blendOf(weights, spans[i / Channels], from[k], toward[k], weight[k]);
            if (!fits)
                break;
            from[k] = from[k] * Channels + i % Channels;
            toward[k] = toward[k] * Channels + i % Channels;
        }
        qint64 first[2] = {-1, -1};
        for (int lane = 0; lane < 2 && fits; ++lane) {
            qint64 low = reach, high = -1;
            for (int k = lane * 16; k < lane * 16 + 16; ++k) {
                low = std::min<qint64>(low, std::min(from[k], toward[k]));
                high = std::max<qint64>(high, std::max(from[k], toward[k]));
            }
            first[lane] = std::min(low, reach - 16);
            fits = first[lane] >= 0 && high - first[lane] <= 15;
        }
        if (!fits) {
            plan.usable = false;
            break;
        }
        for (int k = 0; k < 32; ++k) {
            const int lane = k / 16;
            fromBytes[b * 32 + k] = std::uint8_t(from[k] - first[lane]);
            towardBytes[b * 32 + k] = std::uint8_t(toward[k] - first[lane]);
            plan.blendWeights[size_t(b * 32 + (k % 16 >= 8 ? 16 : 0) + lane * 8 + k % 8)] = std::int16_t(weight[k]);
        }
        plan.base[size_t(2 * b)] = first[0];
        plan.base[size_t(2 * b + 1)] = first[1];
    }
    plan.blends = true;
    plan.ready = true;
}

template <int Channels>
void sampleBlendRows(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    if (!plan.ready)
        planSampleBlends<Channels>(plan, weights, spans, outputCount);
    const int samples = outputCount * Channels;
    const int blocks = samples / 32;
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *row = static_cast<const std::uint8_t *>(src) + y * srcStride;
        std::uint8_t *out = static_cast<std::uint8_t *>(dst) + y * dstStride;
        for (int b = 0; b < blocks; ++b) {
            const qint64 first = plan.base[size_t(2 * b)], second = plan.base[size_t(2 * b + 1)];
            if (first < 0 || second < 0) {
                for (int i = b * 32; i < b * 32 + 32; ++i)
                    rowSample<std::uint8_t, Channels>(out, row, weights, spans, i);
                continue;
            }
            const __m256i bytes = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + first))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + second)), 1);
            storeBlock(out, plan, b, bytes, [](__m256i v, __m256i s) { return _mm256_shuffle_epi8(v, s); });
        }
        for (int i = blocks * 32; i < samples; ++i)
            rowSample<std::uint8_t, Channels>(out, row, weights, spans, i);
    }
}

// One-channel 16-bit rows whose spans have at most two taps, 16 outputs a
// block: each output's two samples side by side by byte shuffles, four
// outputs from eight samples loaded from a base of their own, then one
// multiply-add with the weight pair. Any two weights: the sums are those of
// the vertical pass, clamped and rounded alike. The plan is unusable where
// a block's samples lie farther apart; that block and the rest go one at a
// time (base -1).
void planSamplePairs(ResizeRowsPlan &plan, const ResizeWeights &weights, const ResizeWeights::Span *spans,
                     int outputCount)
{
    const qint64 reach = reachOf(weights);
    const int blocks = outputCount / 16;
    plan.base.assign(size_t(blocks) * 4, -1);
    plan.from.assign(size_t(blocks) * 16, 0);
    plan.pairs.assign(size_t(blocks) * 16, 0);
    auto *selectors = reinterpret_cast<std::uint8_t *>(plan.from.data());
    for (int b = 0; b < blocks && plan.usable; ++b) {
        for (int lane = 0; lane < 4; ++lane) {
            const int x = b * 16 + lane * 4;
            qint64 first = spans[x].firstSource;
            qint64 high = first;
            for (int j = 0; j < 4; ++j)
                high = std::max<qint64>(high, qint64(spans[x + j].firstSource) + std::max(spans[x + j].tapCount, 1) - 1);
            first = std::min(first, reach - 8);
            if (first < 0 || high - first > 7) {
                plan.usable = false;
                break;
            }
            plan.base[size_t(b * 4 + lane)] = first;
            for (int j = 0; j < 4; ++j) {
                const ResizeWeights::Span &s = spans[x + j];
                const std::int32_t *w = weights.weights.constData() + s.weightOffset;
                const int at = int(s.firstSource - first);
                const int second = s.tapCount == 2 ? at + 1 : at;
                std::uint8_t *sel = selectors + b * 64 + lane * 16 + j * 4;
                sel[0] = std::uint8_t(2 * at);
                sel[1] = std::uint8_t(2 * at + 1);
                sel[2] = std::uint8_t(2 * second);
                sel[3] = std::uint8_t(2 * second + 1);
                // A span without taps sums to zero, as the vertical pass
                // never writes it; such plans are not made (see below).
                const std::int32_t w0 = s.tapCount > 0 ? w[0] : 0, w1 = s.tapCount == 2 ? w[1] : 0;
                plan.pairs[size_t(b * 16 + lane * 4 + j)] =
                    std::int32_t((std::uint32_t(w0) & 0xFFFFu) | (std::uint32_t(w1) << 16));
            }
        }
    }
    plan.blends = true;
    plan.ready = true;
}

template <typename Sample>
void samplePairRows(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                    const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    using S = SamplesAvx2<Sample>;
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    const int blocks = outputCount / 16;
    const __m256i move = _mm256_set1_epi16(S::moved ? -32768 : 0);
    const auto half = [&](const Sample *row, int b, int h) {
        const qint64 *base = plan.base.data() + b * 4 + h * 2;
        const __m256i samples = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + base[0]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + base[1])), 1);
        const __m256i pairs =
            _mm256_xor_si256(_mm256_shuffle_epi8(samples, vectorAt(plan.from.data() + b * 16 + h * 8)), move);
        return S::finish(_mm256_madd_epi16(pairs, vectorAt(plan.pairs.data() + b * 16 + h * 8)));
    };
    for (int y = 0; y < rows; ++y) {
        const auto *row = reinterpret_cast<const Sample *>(static_cast<const std::uint8_t *>(src) + y * srcStride);
        auto *out = reinterpret_cast<Sample *>(static_cast<std::uint8_t *>(dst) + y * dstStride);
        for (int b = 0; b < blocks; ++b) {
            if (plan.base[size_t(b * 4)] < 0) {
                for (int i = b * 16; i < b * 16 + 16; ++i)
                    rowSample<Sample, 1>(out, row, weights, spans, i);
                continue;
            }
            // Outputs 0-3 and 8-11 in the low lane of the pack, 4-7 and 12-15
            // in the high: the 64-bit permute puts them in order.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(half(row, b, 0), half(row, b, 1)), 0xD8);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + b * 16), _mm256_xor_si256(packed, move));
        }
        for (int i = blocks * 16; i < outputCount; ++i)
            rowSample<Sample, 1>(out, row, weights, spans, i);
    }
}

template <typename Sample>
void rows16(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows, const ResizeWeights &weights,
            int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    if (!plan.ready) {
        const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
        // Spans without taps leave their output; the pairs would write it.
        bool pairs = true;
        for (int x = 0; x < outputCount && pairs; ++x)
            pairs = spans[x].tapCount >= 1 && spans[x].tapCount <= 2;
        if (pairs)
            planSamplePairs(plan, weights, spans, outputCount);
    }
    if (plan.blends)
        samplePairRows<Sample>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount, plan);
    else
        pairedRows<Sample, 1, Lanes<Sample>>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount,
                                             plan);
}

} // namespace

void resizeRows16S(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    rows16<std::int16_t>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount, plan);
}

void resizeRows16U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                   const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    rows16<std::uint16_t>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount, plan);
}

void resizeRows8U(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                  const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    sampleBlendRows<1>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount, plan);
}

void resizeRowsRgb8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                    const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    sampleBlendRows<3>(dst, dstStride, src, srcStride, rows, weights, firstOutput, outputCount, plan);
}

void resizeRowsRgba8(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                     const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    const int blocks = outputCount / 8;
    if (!plan.ready) {
        bool twoTaps = true;
        for (int x = 0; x < outputCount && twoTaps; ++x)
            twoTaps = spans[x].tapCount <= 2;
        if (twoTaps)
            planPixelBlends(plan, weights, spans, blocks);
    }
    if (!plan.blends) {
        pairedRows<std::uint8_t, 4, Lanes<std::uint8_t>>(dst, dstStride, src, srcStride, rows, weights, firstOutput,
                                                        outputCount, plan);
        return;
    }
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t *row = static_cast<const std::uint8_t *>(src) + y * srcStride;
        std::uint8_t *out = static_cast<std::uint8_t *>(dst) + y * dstStride;
        for (int b = 0; b < blocks; ++b) {
            const qint64 first = plan.base[size_t(b)];
            if (first < 0) {
                for (int x = b * 8; x < b * 8 + 8; ++x)
                    rowPixel<std::uint8_t, 4>(out + qint64(x) * 4, row, weights, spans[x]);
                continue;
            }
            storeBlock(out, plan, b, vectorAt(row + first * 4),
                       [](__m256i v, __m256i s) { return _mm256_permutevar8x32_epi32(v, s); });
        }
        for (int x = blocks * 8; x < outputCount; ++x)
            rowPixel<std::uint8_t, 4>(out + qint64(x) * 4, row, weights, spans[x]);
    }
}

} // namespace Tessal::Imaging::Avx2
