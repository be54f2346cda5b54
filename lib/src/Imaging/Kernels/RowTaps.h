#pragma once

#include <QtGlobal>

#include <cstdint>
#include <type_traits>

// One row of the vertical resize pass for a fixed tap count (2, 4, 6 or 8):
// out[i] is the weighted sum of in[i + k * stride] over the taps, wrapping
// at 32 bits, clamped to lo .. hi, then rounded with halves going up. The
// bounds are the caller's; unsigned 16-bit samples are weighed moved into
// the signed range and moved back, 32-bit samples are limited to 20 bits
// first and keep 10 fraction bits instead of 14. The passes carry the same
// arithmetic inline; these are its entries one row at a time. Each returns
// how many samples it wrote: count, or 0 for a count below 1.
namespace Tessal::Imaging::Scalar {

template <bool Unsigned>
using RowSample8 = std::conditional_t<Unsigned, std::uint8_t, std::int8_t>;
template <bool Unsigned>
using RowSample16 = std::conditional_t<Unsigned, std::uint16_t, std::int16_t>;

template <bool Unsigned, int Taps>
int resizeRowTaps8(RowSample8<Unsigned> *out, const RowSample8<Unsigned> *in, const std::int32_t *weights,
                   qint64 stride, int count, std::int32_t lo, std::int32_t hi);
template <bool Unsigned, int Taps>
int resizeRowTaps16(RowSample16<Unsigned> *out, const RowSample16<Unsigned> *in, const std::int32_t *weights,
                    qint64 stride, int count, std::int32_t lo, std::int32_t hi);
template <bool Unsigned, int Taps>
int resizeRowTaps32(std::int32_t *out, const std::int32_t *in, const std::int32_t *weights, qint64 stride, int count,
                    std::int32_t lo, std::int32_t hi);

} // namespace Tessal::Imaging::Scalar
