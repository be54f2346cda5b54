/*
 * Reduces a region given as pixel spans to numbers. pixelValuesInSpans copies the stored samples
 * the spans cover. roiStatistics turns those samples into min, max, mean and standard deviation
 * mapped through the image's rescale. valueHistogram counts samples over their own min–max range,
 * and pixelSpacingTransform scales pixel coordinates by the pixel spacing.
 */
#include "Imaging/2D/Roi/RoiStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tessal {

QTransform pixelSpacingTransform(const ImageMetaData &metaData)
{
    const QSizeF spacing = metaData.pixelSpacing();
    // The identity is returned only when both spacings are zero; a single zero axis still scales,
    // e.g. (0.5, 0) gives fromScale(0.5, 0).
    if (spacing.width() == 0.0 && spacing.height() == 0.0)
        return QTransform();
    return QTransform::fromScale(spacing.width(), spacing.height());
}

QVector<int> pixelValuesInSpans(const PixData &pixels, const PixelSpanList &spans)
{
    QVector<int> values;
    if (!pixels.hasData())
        return values;
    const qint64 width = pixels.width();
    dispatchScalarType(pixels.pixelType(), [&](auto tag) {
        using Sample = typename decltype(tag)::Sample;
        const Sample *samples = reinterpret_cast<const Sample *>(pixels.constData());
        // The vector is sized once from the span list so that out can be filled through a raw
        // pointer without reallocating.
        values.resize(spans.pixelCount());
        int *out = values.data();
        for (int i = 0; i < spans.count(); ++i) {
            const PixelSpan span = spans.at(i);
            if (!span.isValid())
                continue;
            // width is qint64, so y * width is computed in 64 bits and does not overflow int on
            // large images.
            const Sample *row = samples + span.y() * width + span.x();
            for (int x = 0; x < span.length(); ++x)
                *out++ = int(row[x]);
        }
    });
    return values;
}

RoiStatistics roiStatistics(const PixData &pixels, const PixelSpanList &spans)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const QVector<int> values = pixelValuesInSpans(pixels, spans);
    if (values.isEmpty())
        return {nan, nan, nan, nan};
    int smallest = values.first();
    int largest = values.first();
    qint64 sum = 0;
    // Squares of 20-bit values over millions of pixels overflow 64 bits.
    unsigned __int128 sumOfSquares = 0;
    for (int v : values) {
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
        sum += v;
        // The square is taken in 64 bits before widening, and is never negative, so the unsigned
        // cast keeps its value.
        sumOfSquares += static_cast<unsigned __int128>(qint64(v) * v);
    }
    const long double n = values.size();
    const long double s = sum;
    // Cancellation can leave a uniform region slightly below zero.
    const long double variance = std::max<long double>(0.0L, (static_cast<long double>(sumOfSquares) - s * s / n) / n);
    const LinearTransform r = pixels.rescale();
    // The mean is divided in double before rescaling. The standard deviation goes through r.scale
    // rather than r.map, since a spread takes the slope but not the offset.
    return {float(r.map(smallest)), float(r.map(largest)), float(r.map(double(sum) / double(values.size()))),
            float(r.scale(double(std::sqrt(variance))))};
}

RangeVector valueHistogram(const QVector<int> &values)
{
    if (values.isEmpty())
        return RangeVector();
    const auto [low, high] = std::minmax_element(values.cbegin(), values.cend());
    // The histogram spans exactly the smallest to largest value present.
    RangeVector histogram({*low, *high});
    histogram.count(values);
    return histogram;
}

} // namespace Tessal
