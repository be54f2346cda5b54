/*
 * Declares the display window value type. It holds three fixed-decimal fields and offers double
 * views for arithmetic, decimal accessors and setters for exact editing, factories from real or
 * stored value ranges, a validity check, union, and an XML round trip.
 */
#pragma once

#include "Imaging/2D/FixedDecimal.h"
#include "Imaging/2D/LinearTransform.h"
#include "Imaging/2D/PixelType.h"

// These forward declarations keep the XML reader and writer headers out of files that include this
// one.
class QXmlStreamReader;
class QXmlStreamWriter;

namespace Tessal {

// The interval of real values mapped onto the display range, plus the
// gradient threshold the volume views read. 0, 0, 0 is the empty window.
class Window
{
public:
    Window();
    Window(float center, float width, float gradientThreshold);

    static Window fromRange(float low, float high);
    static Window fromValueRange(const StoredValueRange &range, const LinearTransform &transform);

    double center() const { return m_center.toDouble(); }
    double width() const { return m_width.toDouble(); }
    double gradientThreshold() const { return m_gradientThreshold.toDouble(); }
    // Centre 40 and width 400 give lower -160 and upper 240.
    double lower() const { return center() - width() * 0.5; }
    double upper() const { return center() + width() * 0.5; }

    const FixedDecimal &centerDecimal() const { return m_center; }
    const FixedDecimal &widthDecimal() const { return m_width; }
    const FixedDecimal &gradientThresholdDecimal() const { return m_gradientThreshold; }
    // The setters accept any value without checks; isValid reports whether the width is usable.
    void setCenter(const FixedDecimal &value) { m_center = value; }
    void setWidth(const FixedDecimal &value) { m_width = value; }
    void setGradientThreshold(const FixedDecimal &value) { m_gradientThreshold = value; }

    bool isValid() const;
    bool operator==(const Window &other) const;
    bool operator!=(const Window &other) const { return !(*this == other); }
    Window united(const Window &other) const;

    void writeXml(QXmlStreamWriter &writer) const;
    void readXml(QXmlStreamReader &reader);

private:
    FixedDecimal m_center;
    FixedDecimal m_width;
    FixedDecimal m_gradientThreshold;
};

} // namespace Tessal
