#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/3D/RangeVector.h"
#include "ObjectCache/CacheableDataRef.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QVector>

#include <cstdint>

namespace Tessal {

// A typed 2D pixel buffer with its metadata and a row mask marking the pixels
// that carry image content. Owned pixels are an implicitly shared QByteArray:
// copies share them until one asks for its write pointer.
// Pixels may instead be read-only in an object-cache buffer.
class PixData : public ImageMetaData
{
public:
    struct RowSpan
    {
        int x0 = 0;
        int x1 = 0;
    };

    // Invalid metadata, no pixels.
    PixData();
    // Allocates for the metadata and copies byteCount bytes from source (when
    // not null).
    PixData(const ImageMetaData &metaData, const void *source);

    static PixData fromMetaData(const ImageMetaData &metaData, bool allocate);
    // Shares bytes; a buffer shorter than the metadata needs gives no pixels.
    static PixData fromByteArray(const ImageMetaData &metaData, const QByteArray &bytes);
    // Read-only pixels in an object-cache buffer; a missing or short buffer
    // gives no pixels.
    static PixData fromCacheBuffer(const ImageMetaData &metaData, const CacheableDataRef &buffer);
    static PixData create(const QSize &size, int pixelType, float slope, float intercept, const void *source);
    static PixData create(const QSize &size, int pixelType, const LinearTransform &rescale, const void *source);
    static PixData create(const ImageMetaData &metaData, const void *source);
    // rgba8 with alpha, else rgb8; any QImage format is read through ARGB32.
    static PixData fromImage(const QImage &image, const QSizeF &pixelSpacing, bool withAlpha);

    const uchar *constData() const;
    // Detaches shared pixels first; null without owned pixels (also over a
    // cache buffer).
    uchar *data();
    bool hasData() const;
    ImageMetaData metaData() const { return *this; }
    QByteArray toByteArray() const;

    // Row mask.
    QPair<int, int> rowRange() const { return {m_firstRow, m_lastRow}; }
    const QVector<RowSpan> &rowSpans() const { return m_rowSpans; }
    void setRowRange(int first, int last);
    void setRowSpan(int row, int x0, int x1);
    void setMaskRect(const QRectF &rect);

    // Value access and conversions (single-channel types 3 to 8 unless said).
    StoredValueRange valueRange() const;
    bool toInt32(std::int32_t *destination, const LinearTransform &transform) const;
    QVector<int> toIntVector() const;
    QVector<float> toFloatVector() const;
    float rescaledValue(qint64 sampleIndex) const;
    // Types 3 to 10; 0 outside the image.
    float valueAt(int x, int y, int channel) const;
    // Types 3 to 10: the value truncated, its low bits stored; nothing outside
    // the image.
    void setValue(int x, int y, int channel, float value);
    // Saturated to the type; a vector shorter than the pixel count is refused.
    void setValues(const int *values);
    void setValues(const QVector<int> &values);
    // The destination holds samples of this image's type.
    void copyRow(int y, void *destination, int stride, const LinearTransform &transform) const;
    void copyColumn(int x, void *destination, int stride, const LinearTransform &transform) const;

    // The filtered stored value of each channel at a sub-pixel position with
    // a resize filter kind (1 to 7); NaN in output[0] for a position outside
    // 0 .. width, 0 .. height or an image without pixels.
    void sample(float *output, const QPointF &position, int filterKind) const;
    // The image at t between a (t = 0) and b (t = 1), blended in real values;
    // no pixels when the two do not stack or either has none.
    static PixData interpolate(const PixData &a, const PixData &b, float t);

    RangeVector histogram(const QPair<int, int> &range) const;
    void addToHistogram(RangeVector &histogram) const;
    // Counts bin b for the real value t.map(b), whatever this image's rescale.
    void addToHistogram(RangeVector &histogram, const LinearTransform &t) const;

private:
    void setFullMask();
    bool canWrite();

    QByteArray m_bytes;
    CacheableDataRef m_cacheBuffer;
    int m_firstRow = 0;
    int m_lastRow = 0;
    QVector<RowSpan> m_rowSpans;
};

// qRound with halves towards +infinity, clamped to the int range first.
int roundToInt(double value);

} // namespace Tessal
