/*
 * Subtracts a mask frame from an image frame after finding a whole-pixel shift between them, and
 * locates the exposed field of a frame. findBestShift hill-climbs over shifts, scoring each with
 * score, which dispatches on the stored pixel type to sumOfAbsoluteDifferences. subtract then
 * applies the per-type Subtraction rules over the same trimmed area. Both rely on overlap to keep
 * every paired mask index inside the rectangle they were given. Samples are read by reinterpreting
 * the raw buffers as the dispatched sample type, with channels interleaved.
 */
#include "Imaging/2D/Dsa/Dsa.h"

#include <algorithm>
#include <cstdlib>

namespace Tessal::Dsa {

namespace {

// Both frames must hold data of the same size and pixel type, and only types from Signed8 to Rgba8
// in PixelType order are scored.
bool comparable(const PixData &image, const PixData &mask)
{
    return image.hasData() && mask.hasData() && image.size() == mask.size()
        && image.pixelType() == mask.pixelType() && image.pixelType() >= PixelType::Signed8
        && image.pixelType() <= PixelType::Rgba8;
}

// A rectangle outside the image would be read past the buffer.
QRect insideImage(const QRect &rect, const PixData &image)
{
    return rect.intersected(QRect(0, 0, image.width(), image.height()));
}

// Sums over every channel, so an RGB pixel adds three differences; sad stays 0 if
// dispatchStoredType does not call the lambda.
qint64 score(const PixData &image, const PixData &mask, const QRect &rect, const QPoint &shift)
{
    qint64 sad = 0;
    dispatchStoredType(image.pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = typename Tag::Sample;
        sad = sumOfAbsoluteDifferences(reinterpret_cast<const Sample *>(image.constData()),
                                       reinterpret_cast<const Sample *>(mask.constData()), rect, image.width(),
                                       image.height(), shift.x(), shift.y(), Tag::Traits::channels);
    });
    return sad;
}

template <int Type> struct Subtraction;

// Scalar types subtract into a signed result, Signed32 for 32-bit inputs and Signed16 for all
// narrower ones, with the difference clamped in apply instead of wrapping. Example: Unsigned16
// samples 100 minus 40000 give -39900, which is clamped to -32768.
template <int Type>
struct ScalarSubtraction
{
    using Result = std::conditional_t<(Type == PixelType::Signed32 || Type == PixelType::Unsigned32), std::int32_t,
                                      std::int16_t>;
    static constexpr int resultType =
        (Type == PixelType::Signed32 || Type == PixelType::Unsigned32) ? PixelType::Signed32 : PixelType::Signed16;
    static constexpr int channels = 1;
    static Result apply(qint64 i, qint64 m)
    {
        const qint64 d = i - m;
        if (resultType == PixelType::Signed32)
            return Result(std::clamp<qint64>(d, -524288, 524287));
        return Result(std::clamp<qint64>(d, -32768, 32767));
    }
};

// Colour types keep their own type and channel count; each channel's difference is biased by 128
// and clamped to 0..255, so 100 minus 150 stores 78 and equal samples store 128.
template <int Type>
struct ColourSubtraction
{
    using Result = std::uint8_t;
    static constexpr int resultType = Type;
    static constexpr int channels = PixelTraits<Type>::channels;
    static Result apply(qint64 i, qint64 m) { return Result(std::clamp<qint64>(i - m + 128, 0, 255)); }
};

template <> struct Subtraction<PixelType::Signed8> : ScalarSubtraction<PixelType::Signed8> {};
template <> struct Subtraction<PixelType::Unsigned8> : ScalarSubtraction<PixelType::Unsigned8> {};
template <> struct Subtraction<PixelType::Signed16> : ScalarSubtraction<PixelType::Signed16> {};
template <> struct Subtraction<PixelType::Unsigned16> : ScalarSubtraction<PixelType::Unsigned16> {};
template <> struct Subtraction<PixelType::Signed32> : ScalarSubtraction<PixelType::Signed32> {};
template <> struct Subtraction<PixelType::Unsigned32> : ScalarSubtraction<PixelType::Unsigned32> {};
template <> struct Subtraction<PixelType::Rgb8> : ColourSubtraction<PixelType::Rgb8> {};
template <> struct Subtraction<PixelType::Rgba8> : ColourSubtraction<PixelType::Rgba8> {};

// Maps a stored pixel type to the type subtract produces; result stays Invalid when
// dispatchStoredType does not call the lambda.
int resultTypeOf(int type)
{
    int result = PixelType::Invalid;
    dispatchStoredType(type, [&](auto tag) { result = Subtraction<decltype(tag)::type>::resultType; });
    return result;
}

} // namespace

// Each shift component trims only the side it moves toward. Example: left 0, right 9 and dx = 2
// give left 2, so image columns 2..9 pair with mask columns 0..7. The result is not clipped to any
// image, so callers pass a rect already inside it.
QRect overlap(const QRect &rect, int dx, int dy)
{
    QRect r = rect;
    if (dx > 0)
        r.setLeft(r.left() + dx);
    else if (dx < 0)
        r.setRight(r.right() + dx);
    if (dy > 0)
        r.setTop(r.top() + dy);
    else if (dy < 0)
        r.setBottom(r.bottom() + dy);
    return r;
}

template <typename Sample>
qint64 sumOfAbsoluteDifferences(const Sample *image, const Sample *mask, const QRect &rect, int width, int height,
                                int dx, int dy, int channels)
{
    Q_UNUSED(height);
    const QRect area = overlap(rect, dx, dy);
    qint64 sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const Sample *i = image + (qint64(y) * width + area.left()) * channels;
        // The mask row sits dy rows and dx columns back from the image row, the pairing overlap
        // allows for; offsets are computed in qint64 so large images don't overflow int.
        const Sample *m = mask + (qint64(y - dy) * width + area.left() - dx) * channels;
        const qint64 n = qint64(area.right() - area.left() + 1) * channels;
        for (qint64 k = 0; k < n; ++k)
            sum += std::llabs(qint64(i[k]) - qint64(m[k]));
    }
    return sum;
}

template qint64 sumOfAbsoluteDifferences<std::int8_t>(const std::int8_t *, const std::int8_t *, const QRect &, int, int, int, int, int);
template qint64 sumOfAbsoluteDifferences<std::uint8_t>(const std::uint8_t *, const std::uint8_t *, const QRect &, int, int, int, int, int);
template qint64 sumOfAbsoluteDifferences<std::int16_t>(const std::int16_t *, const std::int16_t *, const QRect &, int, int, int, int, int);
template qint64 sumOfAbsoluteDifferences<std::uint16_t>(const std::uint16_t *, const std::uint16_t *, const QRect &, int, int, int, int, int);
template qint64 sumOfAbsoluteDifferences<std::int32_t>(const std::int32_t *, const std::int32_t *, const QRect &, int, int, int, int, int);
template qint64 sumOfAbsoluteDifferences<std::uint32_t>(const std::uint32_t *, const std::uint32_t *, const QRect &, int, int, int, int, int);

QRect contentRect(const PixData &image)
{
    QRect result;
    // An image without data gives a null QRect.
    if (!image.hasData())
        return result;
    dispatchStoredType(image.pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = typename Tag::Sample;
        constexpr int channels = Tag::Traits::channels;
        const Sample *s = reinterpret_cast<const Sample *>(image.constData());
        const int width = image.width();
        const int height = image.height();
        // The bounds start inverted so that the first differing pixel sets all four; a pixel is
        // skipped only when every channel equals the first pixel's.
        int minX = width - 1, maxX = 0, minY = height - 1, maxY = 0;
        for (int y = 0; y < height; ++y) {
            const Sample *row = s + qint64(y) * width * channels;
            for (int x = 0; x < width; ++x) {
                if (std::equal(row + x * channels, row + (x + 1) * channels, s))
                    continue;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
        // Steps one pixel in from each side of the box: left minX + 1, right maxX - 1. When no
        // pixel differs the bounds stay inverted, and width and height come out as -width and
        // -height, so the rect is empty.
        result = QRect(minX + 1, minY + 1, maxX - minX - 1, maxY - minY - 1);
    });
    return result;
}

QPoint findBestShift(const PixData &image, const PixData &mask, const QRect &rect)
{
    // Frames that cannot be compared give the shift (0, 0).
    QPoint current(0, 0);
    if (!comparable(image, mask))
        return current;
    const QRect area = insideImage(rect, image);
    // Scores are negated sums, so a higher score is better.
    double currentScore = -double(score(image, mask, area, current));
    const QPoint steps[4] = {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)};
    for (;;) {
        bool moved = false;
        QPoint best = current;
        double bestScore = currentScore;
        for (const QPoint &step : steps) {
            const QPoint candidate = current + step;
            const double s = -double(score(image, mask, area, candidate));
            // Only a strictly better score moves the shift. The sums are non-negative integers
            // that fall with every move, so the walk ends.
            if (s > bestScore) {
                best = candidate;
                bestScore = s;
                moved = true;
            }
        }
        if (!moved)
            return current;
        current = best;
        currentScore = bestScore;
    }
}

PixData subtract(const PixData &image, const PixData &mask, int offset, const QPoint &shift, const QRect &rect)
{
    // Empty or mismatched frames give an invalid, empty PixData instead of a partial result.
    if (!image.hasData() || !mask.hasData() || image.size() != mask.size() || image.pixelType() != mask.pixelType())
        return PixData::create(QSize(), PixelType::Invalid, 1.0f, 0.0f, nullptr);
    ImageMetaData meta = image.metaData();
    const int resultType = resultTypeOf(image.pixelType());
    meta.setPixelType(resultType);
    // The intercept is offset * slope, so slope * d + intercept equals slope * (d + offset); for
    // example, slope 2 and offset 100 give intercept 200.
    meta.setRescale(image.rescaleSlope(), float(offset) * image.rescaleSlope());
    PixData result = PixData::fromMetaData(meta, true);
    // An unsupported type or a result without data is returned as it is, with nothing subtracted.
    if (resultType == PixelType::Invalid || !result.hasData())
        return result;
    const QRect whole(0, 0, image.width(), image.height());
    // A null rect means the whole frame. Any other rect is clipped to the image first and then
    // trimmed by the shift, so the mask indices stay in bounds.
    const QRect area = overlap(rect.isNull() ? whole : insideImage(rect, image), shift.x(), shift.y());
    const int width = image.width();
    dispatchStoredType(image.pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = typename Tag::Sample;
        using Op = Subtraction<Tag::type>;
        using Result = typename Op::Result;
        constexpr int channels = Op::channels;
        const Sample *i = reinterpret_cast<const Sample *>(image.constData());
        const Sample *m = reinterpret_cast<const Sample *>(mask.constData());
        Result *d = reinterpret_cast<Result *>(result.data());
        // With no shift over the whole frame the buffers line up sample for sample, so one flat
        // loop covers them.
        if (shift.isNull() && (rect.isNull() || rect == whole)) {
            const qint64 n = image.pixelCount() * channels;
            for (qint64 k = 0; k < n; ++k)
                d[k] = Op::apply(i[k], m[k]);
            return;
        }
        // Otherwise only the trimmed area is written, and result samples outside it are left as
        // fromMetaData created them.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const qint64 row = (qint64(y) * width + area.left()) * channels;
            const qint64 maskRow = (qint64(y - shift.y()) * width + area.left() - shift.x()) * channels;
            const qint64 n = qint64(area.right() - area.left() + 1) * channels;
            for (qint64 k = 0; k < n; ++k)
                d[row + k] = Op::apply(i[row + k], m[maskRow + k]);
        }
    });
    return result;
}

} // namespace Tessal::Dsa
