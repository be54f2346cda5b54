/*
 * Builds, combines and serialises display windows whose centre, width and gradient threshold are
 * held as fixed decimals. Windows made from real values go through fromRange, which turns an
 * interval into a centre and width with a zero threshold. united merges two windows as intervals,
 * and writeXml/readXml store the three fields as strings on one wl element.
 */
#include "Imaging/2D/Window.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace Tessal {

namespace {

// Every field is built with this same digit count, in both constructors.
constexpr int windowDigits = 3;

} // namespace

Window::Window()
    : m_center(0, windowDigits)
    , m_width(0, windowDigits)
    , m_gradientThreshold(0, windowDigits)
{
}

Window::Window(float center, float width, float gradientThreshold)
    : m_center(FixedDecimal::fromDouble(center, windowDigits))
    , m_width(FixedDecimal::fromDouble(width, windowDigits))
    , m_gradientThreshold(FixedDecimal::fromDouble(gradientThreshold, windowDigits))
{
}

Window Window::fromRange(float low, float high)
{
    // low = -100, high = 300 gives centre 100 and width 400.
    return Window((low + high) * 0.5f, high - low, 0.0f);
}

Window Window::fromValueRange(const StoredValueRange &range, const LinearTransform &transform)
{
    // A reversed stored range yields the all-zero window, which isValid rejects.
    if (range.second < range.first)
        return Window();
    return fromRange(float(transform.map(range.first)), float(transform.map(range.second)));
}

bool Window::isValid() const
{
    // A zero, negative or non-finite width makes the window invalid.
    return m_width.isFinite() && m_width > FixedDecimal(0, windowDigits);
}

bool Window::operator==(const Window &other) const
{
    // Each of the three fields, the gradient threshold included, must match by
    // FixedDecimal::isIdentical.
    return m_center.isIdentical(other.m_center) && m_width.isIdentical(other.m_width)
        && m_gradientThreshold.isIdentical(other.m_gradientThreshold);
}

Window Window::united(const Window &other) const
{
    // An invalid side yields the other unchanged, so two invalid windows return other.
    if (!isValid())
        return other;
    if (!other.isValid())
        return *this;
    // [0, 100] united with [50, 200] spans [0, 200]: centre 100, width 200, threshold 0.
    return fromRange(float(std::min(lower(), other.lower())), float(std::max(upper(), other.upper())));
}

void Window::writeXml(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("wl"));
    writer.writeAttribute(QStringLiteral("center"), m_center.toString());
    writer.writeAttribute(QStringLiteral("width"), m_width.toString());
    writer.writeAttribute(QStringLiteral("gradient_threshold"), m_gradientThreshold.toString());
    writer.writeEndElement();
}

void Window::readXml(QXmlStreamReader &reader)
{
    // Any wl start element met overwrites all three fields. Reading stops just past a wl end
    // element, or at the stream's end or error.
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("wl")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            m_center.assign(attributes.value(QLatin1String("center")).toString());
            m_width.assign(attributes.value(QLatin1String("width")).toString());
            m_gradientThreshold.assign(attributes.value(QLatin1String("gradient_threshold")).toString());
        } else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("wl")) {
            return;
        }
    }
}

} // namespace Tessal
