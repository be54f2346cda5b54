/*
 * Pixel buffers that carry their own ImageMetaData. Pixels live either in an owned QByteArray,
 * which is writable, or in a shared cache buffer, which is read-only. A row mask records the first
 * and last row and one x span per row. Factories accept a buffer only when it is valid and large
 * enough, and give it a full mask. Otherwise they return metadata without pixels, which hasData
 * reports. Typed work goes through dispatchScalarType or dispatchStoredType, which call a generic
 * lambda with a tag for the pixel type. Every write first checks for owned bytes.
 */
#include "Imaging/2D/PixData.h"

#include "Imaging/Kernels/ResizeFilter.h"
#include "Imaging/Kernels/Sampling.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "ObjectCache/ObjectCacheEntry.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tessal {

namespace {

// What a Qt 5 QByteArray can hold.
constexpr qint64 maxByteCount = std::numeric_limits<int>::max() - 32;

// The sample element type carried by a dispatch tag.
template <typename Tag>
using SampleOf = typename Tag::Sample;

} // namespace

// NaN gives 0 and values beyond int are saturated, so the result is always a defined int.
int roundToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return qRound(value);
}

PixData::PixData() = default;

// Copies byteCount bytes from source when it is not null; otherwise the pixels stay zeroed.
PixData::PixData(const ImageMetaData &metaData, const void *source)
{
    *this = create(metaData, source);
}

// Allocates zeroed bytes only for valid metadata of 1 to maxByteCount bytes. For example, 50000 x
// 50000 two-byte pixels (5e9 bytes) yields metadata with no pixels.
PixData PixData::fromMetaData(const ImageMetaData &metaData, bool allocate)
{
    PixData result;
    static_cast<ImageMetaData &>(result) = metaData;
    const qint64 bytes = metaData.byteCount();
    if (allocate && metaData.isValid() && bytes > 0 && bytes <= maxByteCount) {
        result.m_bytes = QByteArray(int(bytes), '\0');
        result.setFullMask();
    }
    return result;
}

PixData PixData::fromByteArray(const ImageMetaData &metaData, const QByteArray &bytes)
{
    PixData result;
    static_cast<ImageMetaData &>(result) = metaData;
    // The bytes are taken as they are, including any extra beyond byteCount. A buffer that is too
    // small is not adopted, but the metadata is.
    if (metaData.isValid() && !bytes.isNull() && bytes.size() >= metaData.byteCount()) {
        result.m_bytes = bytes;
        result.setFullMask();
    }
    return result;
}

PixData PixData::fromCacheBuffer(const ImageMetaData &metaData, const CacheableDataRef &buffer)
{
    PixData result;
    // A buffer without data gives a default PixData with no metadata, unlike the too-small case
    // below.
    if (!buffer.data())
        return result;
    static_cast<ImageMetaData &>(result) = metaData;
    if (metaData.isValid() && buffer.entry()->size() >= metaData.byteCount()) {
        // Held as a cache buffer, not in m_bytes, so data() is null and every write is refused.
        result.m_cacheBuffer = buffer;
        result.setFullMask();
    }
    return result;
}

PixData PixData::create(const QSize &size, int pixelType, float slope, float intercept, const void *source)
{
    return create(ImageMetaData(size, pixelType, slope, intercept), source);
}

PixData PixData::create(const QSize &size, int pixelType, const LinearTransform &rescale, const void *source)
{
    return create(ImageMetaData(size, pixelType, rescale), source);
}

PixData PixData::create(const ImageMetaData &metaData, const void *source)
{
    PixData result = fromMetaData(metaData, true);
    // Copies exactly byteCount bytes, so source must hold at least that many.
    if (!result.m_bytes.isEmpty() && source)
        std::memcpy(result.m_bytes.data(), source, size_t(result.m_bytes.size()));
    return result;
}

PixData PixData::fromImage(const QImage &image, const QSizeF &pixelSpacing, bool withAlpha)
{
    // Sets the metadata first, so even a null image yields its size, 8-bit RGB or RGBA type and
    // spacing.
    PixData result = fromMetaData(
        ImageMetaData(image.size(), withAlpha ? PixelType::Rgba8 : PixelType::Rgb8, 1.0f, 0.0f), false);
    result.setPixelSpacing(pixelSpacing);
    if (image.isNull())
        return result;
    // Decoders hand out RGB32, Indexed8 or Grayscale8 as often as ARGB32;
    // reading them as ARGB32 gives every caller pixels.
    const QImage argb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32);
    // Allocates only now, after the null-image return above.
    result = fromMetaData(result.metaData(), true);
    if (!result.hasData())
        return result;
    const int channels = withAlpha ? 4 : 3;
    uchar *out = result.data();
    for (int y = 0; y < argb.height(); ++y) {
        const uchar *in = argb.constScanLine(y);
        // Reads 4 bytes per pixel and writes 3 or 4, dropping alpha for RGB.
        for (int x = 0; x < argb.width(); ++x, in += 4, out += channels) {
            // ARGB32 is stored as B, G, R, A in memory on little-endian hosts.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (withAlpha)
                out[3] = in[3];
        }
    }
    return result;
}

const uchar *PixData::constData() const
{
    // Owned bytes take precedence over the cache buffer.
    if (!m_bytes.isNull())
        return reinterpret_cast<const uchar *>(m_bytes.constData());
    return m_cacheBuffer.data();
}

uchar *PixData::data()
{
    // Cache-backed data gives null here, which is how writes are kept out of shared buffers.
    return m_bytes.isNull() ? nullptr : reinterpret_cast<uchar *>(m_bytes.data());
}

bool PixData::hasData() const
{
    return isValid() && constData() != nullptr;
}

QByteArray PixData::toByteArray() const
{
    // Copies the cache buffer into a new array. When the buffer is too large for QByteArray, the
    // null m_bytes is returned.
    if (m_bytes.isNull() && m_cacheBuffer.data() && byteCount() <= maxByteCount)
        return QByteArray(reinterpret_cast<const char *>(m_cacheBuffer.data()), int(byteCount()));
    return m_bytes;
}

void PixData::setFullMask()
{
    // A 0-row image gives rows 0 to -1, which clears the spans.
    setRowRange(0, height() - 1);
    for (RowSpan &span : m_rowSpans)
        span = {0, width() - 1};
}

void PixData::setRowRange(int first, int last)
{
    m_firstRow = first;
    m_lastRow = last;
    if (last < first)
        m_rowSpans.clear();
    else
        m_rowSpans = QVector<RowSpan>(int(qint64(last) - first + 1));
}

void PixData::setRowSpan(int row, int x0, int x1)
{
    const qint64 index = qint64(row) - m_firstRow;
    // Rows outside the current row range are ignored.
    if (index < 0 || index >= m_rowSpans.size())
        return;
    m_rowSpans[int(index)] = {x0, x1};
}

void PixData::setMaskRect(const QRectF &rect)
{
    // Rows run from the floor of top to the ceiling of bottom, clipped to the image. On height 10,
    // top 1.5 and bottom 3.2 give rows 1 to 3.
    const int first = std::max(0, int(std::floor(rect.top())));
    const int last = int(std::min(std::ceil(rect.bottom()), double(height()))) - 1;
    const int x0 = std::max(0, int(std::floor(rect.left())));
    const int x1 = int(std::min(std::ceil(rect.right()), double(width()))) - 1;
    setRowRange(first, last);
    for (RowSpan &span : m_rowSpans)
        span = {x0, x1};
}

bool PixData::canWrite()
{
    // Cache-backed or empty pixels are read-only.
    if (m_bytes.isNull()) {
        qDebug("attempt to modify const pixdata");
        return false;
    }
    return true;
}

StoredValueRange PixData::valueRange() const
{
    // The inverted pair (1, 0) means no range.
    StoredValueRange range(1, 0);
    if (!hasData())
        return range;
    const qint64 n = pixelCount();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Sample = SampleOf<decltype(tag)>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        if (n <= 0)
            return;
        Sample lo = s[0];
        Sample hi = s[0];
        for (qint64 i = 1; i < n; ++i) {
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
        // Stored units, not rescaled.
        range = {int(lo), int(hi)};
    });
    return range;
}

bool PixData::toInt32(std::int32_t *destination, const LinearTransform &transform) const
{
    // Only the integer scalar types; destination must hold pixelCount values.
    if (!hasData() || !destination || pixelType() < PixelType::Signed8 || pixelType() > PixelType::Unsigned32)
        return false;
    const qint64 n = pixelCount();
    const bool identity = transform.isExactIdentity();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Sample = SampleOf<decltype(tag)>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        // Splits [0, n) into inclusive ranges on the pool. Each range writes only its own indices
        // of destination.
        Multiprocessing::ThreadPoolManager::parallelForAlways(
            [&](qint64 first, qint64 last) {
                // The exact-identity check skips rounding; otherwise each value is rescaled,
                // rounded and saturated to int.
                if (identity) {
                    for (qint64 i = first; i <= last; ++i)
                        destination[i] = std::int32_t(s[i]);
                } else {
                    for (qint64 i = first; i <= last; ++i)
                        destination[i] = roundToInt(transform.map(double(s[i])));
                }
            },
            n);
    });
    return true;
}

QVector<int> PixData::toIntVector() const
{
    const qint64 n = pixelCount();
    // The count must fit a QVector index.
    if (channelCount() != 1 || n <= 0 || n > std::numeric_limits<int>::max() || !hasData())
        return {};
    QVector<int> result(static_cast<int>(n));
    if (!toInt32(result.data(), LinearTransform(1.0, 0.0)))
        return {};
    return result;
}

QVector<float> PixData::toFloatVector() const
{
    const qint64 n = pixelCount();
    if (channelCount() != 1 || n <= 0 || n > std::numeric_limits<int>::max() || !hasData())
        return {};
    QVector<float> result(static_cast<int>(n));
    const float slope = rescaleSlope();
    const float intercept = rescaleIntercept();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Sample = SampleOf<decltype(tag)>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        // Applies the rescale on the calling thread, as floats.
        for (qint64 i = 0; i < n; ++i)
            result[int(i)] = float(s[i]) * slope + intercept;
    });
    return result;
}

float PixData::rescaledValue(qint64 sampleIndex) const
{
    float value = std::numeric_limits<float>::quiet_NaN();
    // NaN for multi-channel data, missing pixels or an index outside the image.
    if (channelCount() != 1 || !hasData() || sampleIndex < 0 || sampleIndex >= pixelCount())
        return value;
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Sample = SampleOf<decltype(tag)>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        value = float(s[sampleIndex]) * rescaleSlope() + rescaleIntercept();
    });
    return value;
}

// Returns the raw stored value, not rescaled, or 0 outside the image.
float PixData::valueAt(int x, int y, int channel) const
{
    float value = 0.0f;
    // A position outside the image would read past the buffer.
    if (!hasData() || x < 0 || y < 0 || x >= width() || y >= height() || channel < 0 || channel >= channelCount())
        return value;
    dispatchStoredType(pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = SampleOf<Tag>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        const qint64 channels = Tag::Traits::channels;
        // Samples are interleaved: width 4, three channels, x 1, y 2, channel 2 gives (1 + 8) * 3
        // + 2 = 29.
        value = float(s[(qint64(x) + qint64(y) * width()) * channels + channel]);
    });
    return value;
}

void PixData::setValue(int x, int y, int channel, float value)
{
    if (pixelType() < PixelType::Signed8 || pixelType() > PixelType::Rgba8 || !canWrite())
        return;
    if (x < 0 || y < 0 || x >= width() || y >= height() || channel < 0 || channel >= channelCount())
        return;
    // NaN becomes 0, and clamping to +/-9e18 keeps the conversion to qint64 defined. The
    // conversion then truncates toward zero.
    const double bounded = std::isnan(value) ? 0.0 : std::max(-9.0e18, std::min(9.0e18, double(value)));
    const qint64 integer = qint64(bounded);
    uchar *bytes = data();
    dispatchStoredType(pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = SampleOf<Tag>;
        Sample *s = reinterpret_cast<Sample *>(bytes);
        const qint64 channels = Tag::Traits::channels;
        // Only the low bits of the integer fit the sample.
        s[(qint64(x) + qint64(y) * width()) * channels + channel] = Sample(quint64(integer));
    });
}

void PixData::setValues(const int *values)
{
    // Only integer scalar types; values must hold pixelCount entries.
    if (!values || pixelType() < PixelType::Signed8 || pixelType() > PixelType::Unsigned32 || !canWrite())
        return;
    const qint64 n = pixelCount();
    uchar *bytes = data();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = SampleOf<Tag>;
        Sample *s = reinterpret_cast<Sample *>(bytes);
        for (qint64 i = 0; i < n; ++i)
            s[i] = saturate<Tag::type>(values[i]);
    });
}

void PixData::setValues(const QVector<int> &values)
{
    // A short vector is rejected before any sample is written.
    if (values.size() < pixelCount()) {
        if (m_bytes.isNull())
            qDebug("attempt to modify const pixdata");
        return;
    }
    setValues(values.constData());
}

void PixData::copyRow(int y, void *destination, int stride, const LinearTransform &transform) const
{
    if (!hasData() || !destination || y < 0 || y >= height())
        return;
    // Copies the whole row, all channels included, when no value change is needed and the
    // destination is contiguous.
    if (transform.isIdentity() && stride == 1) {
        const qint64 rowBytes = qint64(width()) * bytesPerPixel();
        std::memcpy(destination, constData() + rowBytes * y, size_t(rowBytes));
        return;
    }
    // isIdentity allows 1e-6 of slack, so a nearly identical transform copies values unchanged.
    const bool identity = transform.isIdentity();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = SampleOf<Tag>;
        // stride counts samples, not bytes.
        const Sample *s = reinterpret_cast<const Sample *>(constData()) + qint64(y) * width();
        Sample *d = static_cast<Sample *>(destination);
        for (int i = 0; i < width(); ++i)
            d[qint64(i) * stride] = identity ? s[i] : saturate<Tag::type>(roundToInt(transform.map(double(s[i]))));
    });
}

void PixData::copyColumn(int x, void *destination, int stride, const LinearTransform &transform) const
{
    if (!hasData() || !destination || x < 0 || x >= width())
        return;
    const bool identity = transform.isIdentity();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = SampleOf<Tag>;
        const Sample *s = reinterpret_cast<const Sample *>(constData()) + x;
        Sample *d = static_cast<Sample *>(destination);
        const qint64 w = width();
        for (int i = 0; i < height(); ++i) {
            // i * w is computed in 64 bits because w is qint64.
            const Sample v = s[i * w];
            d[qint64(i) * stride] = identity ? v : saturate<Tag::type>(roundToInt(transform.map(double(v))));
        }
    });
}

void PixData::sample(float *output, const QPointF &position, int filterKind) const
{
    const double x = position.x();
    const double y = position.y();
    // The negated tests also catch NaN coordinates. Positions up to and including width and height
    // are accepted.
    if (!hasData() || !(x >= 0) || !(y >= 0) || x > width() || y > height()) {
        output[0] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const Imaging::ResizeFilter filter(filterKind);
    const int family = Imaging::ResizeFilter::family(filterKind);
    // Family 0 returns without writing output.
    if (family == 0)
        return;
    dispatchStoredType(pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = typename Tag::Sample;
        const Sample *pixels = reinterpret_cast<const Sample *>(constData());
        const int channels = Tag::Traits::channels;
        // Family 1 samples bilinearly, family 2 cubically, and every other family with Lanczos.
        if (family == 1)
            Imaging::sampleBilinear(output, position, pixels, width(), height(), channels);
        else if (family == 2)
            Imaging::sampleCubic(output, position, pixels, width(), height(), channels, filterKind);
        else
            Imaging::sampleLanczos(output, position, pixels, width(), height(), channels, filterKind);
    });
}

PixData PixData::interpolate(const PixData &a, const PixData &b, float t)
{
    const ImageMetaData meta = ImageMetaData::interpolate(a, b, t);
    // When the images do not stack or lack pixels, only the metadata is returned, with no pixels.
    if (!meta.isValid() || !a.hasData() || !b.hasData())
        return fromMetaData(meta, false);
    PixData result = fromMetaData(meta, true);
    if (!result.hasData())
        return result;
    const LinearTransform ra = a.rescale();
    const LinearTransform rb = b.rescale();
    const LinearTransform q = result.rescale().inverted();
    uchar *bytes = result.data();
    dispatchStoredType(meta.pixelType(), [&](auto tag) {
        using Tag = decltype(tag);
        using Sample = typename Tag::Sample;
        const Sample *sa = reinterpret_cast<const Sample *>(a.constData());
        const Sample *sb = reinterpret_cast<const Sample *>(b.constData());
        Sample *out = reinterpret_cast<Sample *>(bytes);
        const qint64 n = meta.pixelCount() * Tag::Traits::channels;
        for (qint64 i = 0; i < n; ++i) {
            const float va = float(ra.map(double(sa[i])));
            const float vb = float(rb.map(double(sb[i])));
            // Blends real values, so differing rescales cannot skew the mix. For a = 100 at (1, 0)
            // and b = 60 at (2, -10), t 0.5 gives 105.
            const float v = (vb - va) * t + va;
            // Converts back through the result's rescale. With rescale (2, -10), 105 becomes (105
            // + 10) / 2 = 57.5, which rounds to 58 before saturating.
            out[i] = saturate<Tag::type>(roundToInt(q.map(double(v))));
        }
    });
    return result;
}

RangeVector PixData::histogram(const QPair<int, int> &range) const
{
    // Integer scalar types only; the range bounds are inclusive.
    if (!hasData() || range.second < range.first || pixelType() < PixelType::Signed8
        || pixelType() > PixelType::Unsigned32)
        return RangeVector();
    RangeVector result(range);
    addToHistogram(result);
    return result;
}

void PixData::addToHistogram(RangeVector &histogram) const
{
    // Adds to existing counts, so several images can share one histogram.
    if (!hasData() || !histogram.isValid() || histogram.size() == 0)
        return;
    const qint64 first = histogram.range().first;
    const qint64 last = histogram.range().second;
    const qint64 n = pixelCount();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Sample = SampleOf<decltype(tag)>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        quint64 *bins = histogram.data();
        for (qint64 i = 0; i < n; ++i) {
            const qint64 v = s[i];
            // Stored values outside the range are dropped.
            if (v >= first && v <= last)
                ++bins[v - first];
        }
    });
}

void PixData::addToHistogram(RangeVector &histogram, const LinearTransform &t) const
{
    if (!hasData() || !histogram.isValid() || histogram.size() == 0)
        return;
    const LinearTransform r = rescale();
    // Maps stored values to real values with this image's rescale, then into t's stored units.
    // With rescale (2, -10) and t = (1, 0), a stored 60 lands in bin 110.
    const LinearTransform combined(r.slope() / t.slope(), (r.intercept() - t.intercept()) / t.slope());
    const qint64 first = histogram.range().first;
    const qint64 last = histogram.range().second;
    const qint64 n = pixelCount();
    dispatchScalarType(pixelType(), [&](auto tag) {
        using Sample = SampleOf<decltype(tag)>;
        const Sample *s = reinterpret_cast<const Sample *>(constData());
        quint64 *bins = histogram.data();
        for (qint64 i = 0; i < n; ++i) {
            const qint64 b = roundToInt(double(s[i]) * combined.slope() + combined.intercept());
            if (b >= first && b <= last)
                ++bins[b - first];
        }
    });
}

} // namespace Tessal
