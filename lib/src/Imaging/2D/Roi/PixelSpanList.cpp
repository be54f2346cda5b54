/*
 * Builds a span list incrementally: each accepted span widens the 16-bit bounding box and adds to
 * the pixel total and the longest-span length.
 */
#include "Imaging/2D/Roi/PixelSpanList.h"

#include <algorithm>

namespace Tessal {

int PixelSpanList::append(const PixelSpan &span)
{
    return append(span.x(), span.y(), span.length());
}

int PixelSpanList::append(int x, int y, int length)
{
    // A span with no pixels is rejected with -1 and changes nothing.
    if (length <= 0)
        return -1;
    // The box reaches the span's last column, so x 5 with length 3 covers column 7.
    const int lastX = x + length - 1;
    if (x < m_minX)
        m_minX = std::int16_t(x);
    if (lastX > m_maxX)
        m_maxX = std::int16_t(lastX);
    if (y < m_minY)
        m_minY = std::int16_t(y);
    if (y > m_maxY)
        m_maxY = std::int16_t(y);
    m_spans.append(PixelSpan(std::int16_t(x), std::int16_t(y), std::int16_t(length)));
    m_pixelCount += length;
    m_maxSpanLength = std::max(m_maxSpanLength, length);
    return m_spans.size() - 1;
}

PixelSpan PixelSpanList::at(int index) const
{
    // An out-of-range index returns a default span, whose length of -1 makes it invalid.
    if (index < 0 || index >= m_spans.size())
        return PixelSpan();
    return m_spans.at(index);
}

QRect PixelSpanList::boundingRect() const
{
    // Until a span is added, the bounds still hold their sentinels, so an empty list returns a
    // null QRect.
    if (m_pixelCount <= 0)
        return QRect();
    return QRect(m_minX, m_minY, m_maxX - m_minX + 1, m_maxY - m_minY + 1);
}

} // namespace Tessal
