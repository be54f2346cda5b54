#pragma once

#include <QRect>
#include <QVector>

#include <cstdint>

namespace Tessal {

// One run of pixels of a row: columns x to x + length - 1 of row y.
class PixelSpan
{
public:
    PixelSpan() = default;
    PixelSpan(std::int16_t x, std::int16_t y, std::int16_t length) : m_x(x), m_y(y), m_length(length) {}

    std::int16_t x() const { return m_x; }
    std::int16_t y() const { return m_y; }
    std::int16_t length() const { return m_length; }
    std::int16_t lastX() const { return std::int16_t(m_x + m_length - 1); }
    bool isValid() const { return m_length > 0; }

private:
    std::int16_t m_x = 0;
    std::int16_t m_y = 0;
    std::int16_t m_length = -1;
};

// A rasterised region: runs in append order with their bounding box and
// pixel total kept up to date, so readers size their output before walking.
class PixelSpanList
{
public:
    PixelSpanList() = default;

    // -1 for a span of no pixels; otherwise the index of the new span.
    int append(const PixelSpan &span);
    int append(int x, int y, int length);
    void appendUnchecked(const PixelSpan &span) { m_spans.append(span); }

    int count() const { return m_spans.size(); }
    PixelSpan at(int index) const;
    int pixelCount() const { return m_pixelCount; }
    int maxSpanLength() const { return m_maxSpanLength; }
    QRect boundingRect() const;

private:
    QVector<PixelSpan> m_spans;
    std::int16_t m_minX = 32767;
    std::int16_t m_maxX = -32768;
    std::int16_t m_minY = 32767;
    std::int16_t m_maxY = -32768;
    int m_pixelCount = 0;
    int m_maxSpanLength = 0;
};

} // namespace Tessal
