/*
 * Samples an image at a fractional position with separable fixed-point filters. fixedPosition
 * turns a coordinate into 15 fraction bits. sampleTaps splits that into a whole pixel and one of
 * 1024 phases, reads each axis's weights from the filter's phase table and clamps tap coordinates
 * to the image. It then sums along each row, rounds, and sums the rows. The bilinear, cubic and
 * Lanczos entries only choose the tap count and the first tap's offset from the whole pixel.
 */
#include "Imaging/Kernels/Sampling.h"

#include "Imaging/Kernels/ResizeFilter.h"

#include <QtGlobal>

#include <algorithm>

namespace Tessal::Imaging {

namespace {

// Size of the local coordinate arrays.
constexpr int maxTaps = 8;

template <typename Sample>
void sampleTaps(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels,
                int kind, int taps, int firstOffset)
{
    const std::int32_t *table = ResizeFilter::phaseTable(kind);
    // A kind without a phase table leaves the output untouched.
    if (!table)
        return;
    const qint64 px = fixedPosition(position.x());
    const qint64 py = fixedPosition(position.y());
    // For x = 2.25, px = 73728: the whole pixel is 73728 >> 15 = 2 and the phase is (73728 >> 5) &
    // 1023 = 256, a quarter of 1024.
    const qint64 ix = px >> 15;
    const qint64 iy = py >> 15;
    // Each phase holds taps consecutive weights, so phase p starts at p * taps.
    const std::int32_t *wx = table + ((px >> 5) & 1023) * taps;
    const std::int32_t *wy = table + ((py >> 5) & 1023) * taps;
    qint64 columns[maxTaps];
    qint64 rows[maxTaps];
    for (int j = 0; j < taps; ++j) {
        // Clamping repeats the edge pixels for taps outside the image.
        columns[j] = std::clamp<qint64>(ix + firstOffset + j, 0, width - 1);
        rows[j] = std::clamp<qint64>(iy + firstOffset + j, 0, height - 1);
    }
    for (int k = 0; k < channels; ++k) {
        qint64 vertical = 0;
        for (int r = 0; r < taps; ++r) {
            const Sample *row = pixels + rows[r] * width * channels;
            qint64 horizontal = 0;
            for (int j = 0; j < taps; ++j)
                horizontal += qint64(wx[j]) * qint64(row[columns[j] * channels + k]);
            // Each row's horizontal sum is rounded from Q15 before it is weighted vertically.
            vertical += qint64(wy[r]) * ((horizontal + 16384) >> 15);
        }
        // The vertical sum is still in Q15: it is scaled down and rounded to the nearest whole
        // value.
        output[k] = float(qRound(float(vertical) * (1.0f / 32768.0f)));
    }
}

} // namespace

qint64 fixedPosition(double c)
{
    // Scaling by 65536, adding 1 and halving rounds the coordinate to the nearest 1 / 32768: 2.25
    // gives 73728.
    return qint64(float(c) * 65536.0f + 1.0f) >> 1;
}

template <typename Sample>
void sampleBilinear(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels)
{
    // Bilinear takes pixels ix and ix + 1 with kind 1's table.
    sampleTaps(output, position, pixels, width, height, channels, 1, 2, 0);
}

template <typename Sample>
void sampleCubic(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels,
                 int kind)
{
    // Cubic takes four pixels, ix - 1 .. ix + 2.
    sampleTaps(output, position, pixels, width, height, channels, kind, 4, -1);
}

template <typename Sample>
void sampleLanczos(float *output, const QPointF &position, const Sample *pixels, int width, int height, int channels,
                   int kind)
{
    const int a = ResizeFilter::lanczosOrder(kind);
    // Lanczos of order a takes 2a pixels, ix + 1 - a .. ix + a: six pixels, ix - 2 .. ix + 3, for
    // a = 3.
    sampleTaps(output, position, pixels, width, height, channels, kind, 2 * a, 1 - a);
}

#define TESSAL_SAMPLING(Type)                                                                                          \
    template void sampleBilinear<Type>(float *, const QPointF &, const Type *, int, int, int);                         \
    template void sampleCubic<Type>(float *, const QPointF &, const Type *, int, int, int, int);                       \
    template void sampleLanczos<Type>(float *, const QPointF &, const Type *, int, int, int, int);
TESSAL_SAMPLING(std::int8_t)
TESSAL_SAMPLING(std::uint8_t)
TESSAL_SAMPLING(std::int16_t)
TESSAL_SAMPLING(std::uint16_t)
TESSAL_SAMPLING(std::int32_t)
TESSAL_SAMPLING(std::uint32_t)
#undef TESSAL_SAMPLING

} // namespace Tessal::Imaging
