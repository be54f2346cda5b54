// Built with -mavx2 -mbmi -mbmi2 -mpopcnt: called only when the processor
// has those features.
#include "Imaging/Kernels/TransposeSamples.h"

#include <immintrin.h>

namespace Tessal::Imaging::Avx2 {

namespace {

// Head to the vector alignment, whole vectors, then the rest.
template <typename Sample>
void fill(void *p, std::int32_t value, qint64 count)
{
    auto *s = static_cast<Sample *>(p);
    const Sample v = Sample(value);
    const qint64 misalignment = qint64(reinterpret_cast<quintptr>(s) & 31);
    qint64 head = misalignment ? (32 - misalignment) / qint64(sizeof(Sample)) : 0;
    head = head < count ? head : count;
    qint64 i = 0;
    for (; i < head; ++i)
        s[i] = v;
    const __m256i vector = sizeof(Sample) == 1 ? _mm256_set1_epi8(char(v)) : _mm256_set1_epi16(short(v));
    constexpr qint64 step = 32 / qint64(sizeof(Sample));
    for (; i + step <= count; i += step)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(s + i), vector);
    for (; i < count; ++i)
        s[i] = v;
}

} // namespace

void fill8(void *p, std::int32_t value, qint64 count)
{
    fill<std::uint8_t>(p, value, count);
}

void fill16(void *p, std::int32_t value, qint64 count)
{
    fill<std::uint16_t>(p, value, count);
}

} // namespace Tessal::Imaging::Avx2
