// The tables every user has without a configuration file.

#include "Imaging/RenderTable/RenderTable.h"

#include <QCoreApplication>

#include <cmath>

namespace Tessal {

namespace {

using Point = RenderTable::ChartPoint;

// White in every channel and lit by ambient light alone (ambient 1, diffuse and specular 0).
// RenderTable::decimal rounds density and opacity to the table's digits.
Point whitePoint(double density, double opacity)
{
    Point p;
    p.density = RenderTable::decimal(density);
    p.opacity = RenderTable::decimal(opacity);
    p.r = p.g = p.b = FixedDecimal(255, RenderTable::digits);
    p.ambient = FixedDecimal(1, RenderTable::digits);
    p.diffuse = p.specular = FixedDecimal(0, RenderTable::digits);
    return p;
}

Point colourPoint(const QColor &color, double density, double opacity)
{
    Point p;
    p.density = RenderTable::decimal(density);
    p.setColor(color, opacity);
    p.setDefaultLighting();
    return p;
}

// Every table made here is a non-null window-level table of builtin origin that holds exactly the
// one chart given. The English name is the translation key, looked up at call time in the
// "RenderTable" context.
RenderTable builtin(const char *englishName, RenderTable::Mode mode, const QString &chartName,
                    const RenderTable::Points &points, int shiny)
{
    RenderTable table;
    table.setName(QCoreApplication::translate("RenderTable", englishName));
    table.setOrigin(RenderTable::Origin::Builtin);
    table.setType(RenderTable::Type::WindowLevel);
    table.setMode(mode);
    table.setNull(false);
    table.addChart(RenderTable::Chart(chartName, points));
    table.setShiny(FixedDecimal(shiny, RenderTable::digits));
    return table;
}

// Seven points evenly spaced over densities 0 to 100, one per colour below, with opacity
// (i/6)^opacityPower. With power 1 the point at i = 3 sits at density 50 with opacity 0.5. With
// power 3 it has 0.125, so the cubic ramp stays faint longer.
RenderTable::Points spectrumPoints(int opacityPower)
{
    static const int colours[7][3] = {{255, 0, 255}, {0, 0, 255}, {0, 127, 255}, {0, 255, 0},
                                      {255, 255, 0}, {255, 127, 0}, {255, 0, 0}};
    RenderTable::Points points;
    for (int i = 0; i <= 6; ++i) {
        Point p = whitePoint(i / 6.0 * 100, std::pow(i / 6.0, opacityPower));
        p.setColor(QColor(colours[i][0], colours[i][1], colours[i][2]));
        points.append(p);
    }
    return points;
}

// The spectrum with every point after the first made fully opaque: opacity jumps from 0 at density
// 0 to 1 at density 16.67.
RenderTable::Points spectrum2DPoints()
{
    RenderTable::Points points = spectrumPoints(1);
    for (int i = 1; i < points.size(); ++i)
        points[i].opacity = FixedDecimal(1, RenderTable::digits);
    return points;
}

} // namespace

RenderTable RenderTable::greyLevel(bool inverse)
{
    // Two white points: opacity rises from 0 at density 0 to 1 at density 100, or falls the same
    // way for the inverse.
    return builtin(inverse ? "[WL]Grey level (inverse)" : "[WL]Grey level", Mode::Unknown, mainChartName(),
                   {whitePoint(0, inverse ? 1 : 0), whitePoint(100, inverse ? 0 : 1)}, 0);
}

RenderTable RenderTable::greySigmoid()
{
    Points points;
    for (int i = 0; i <= 100; ++i)
        points.append(whitePoint(i, 1.0 / (1.0 + std::exp(-(i * 12.0 / 100.0 - 6.0)))));
    return builtin("[WL]Grey sigmoid", Mode::Unknown, mainChartName(), points, 0);
}

RenderTable RenderTable::spectrum()
{
    return builtin("[WL]Spectrum", Mode::Unknown, mainChartName(), spectrumPoints(1), 0);
}

RenderTable RenderTable::spectrumCubic()
{
    return builtin("[WL]Spectrum(cubic)", Mode::Unknown, mainChartName(), spectrumPoints(3), 0);
}

RenderTable RenderTable::spectrum2D()
{
    return builtin("[WL]Spectrum 2D", Mode::Unknown, mainChartName(), spectrum2DPoints(), 0);
}

RenderTable RenderTable::mapSpectrum()
{
    // The first spectrum point moves to density 1 with opacity 1 and colour (64, 0, 64). A
    // default-constructed point at density 0 goes before it, so the curve is opaque from its very
    // start.
    Points points = spectrum2DPoints();
    Point &first = points.first();
    first.density = FixedDecimal(1, digits);
    first.opacity = FixedDecimal(1, digits);
    first.r = FixedDecimal(64, digits);
    first.g = FixedDecimal(0, digits);
    first.b = FixedDecimal(64, digits);
    Point black;
    black.density = FixedDecimal(0, digits);
    black.opacity = FixedDecimal(1, digits);
    points.prepend(black);
    RenderTable table = builtin("[WL]Map(spectrum)", Mode::Unknown, mainChartName(), points, 0);
    // These tags let a group that requires Map or Perfusion select this table through
    // RenderTableGroup::matches.
    table.addTag(QStringLiteral("Map"));
    table.addTag(QStringLiteral("Perfusion"));
    return table;
}

RenderTable RenderTable::lowIntensity(const QColor &color, float opacity)
{
    // The given opacity up to density 50 and transparent from 50.001 on; past the end points their
    // values hold.
    return builtin("[WL]Low intensity", Mode::Mpr, derivedChartName(),
                   {colourPoint(color, 50, opacity), colourPoint(color, 50.001, 0)}, 60);
}

RenderTable RenderTable::highIntensity(const QColor &color, float opacity)
{
    // The mirror image: transparent up to 49.999, and the given opacity from 50 on.
    return builtin("[WL]High intensity", Mode::Mpr, derivedChartName(),
                   {colourPoint(color, 49.999, 0), colourPoint(color, 50, opacity)}, 60);
}

RenderTable RenderTable::intensityInterval(const QColor &color, float opacity)
{
    // Opaque only between densities 0 and 100, with ramps 0.001 wide down to transparent on either
    // side.
    return builtin("[WL]Intensity interval", Mode::Mpr, derivedChartName(),
                   {colourPoint(color, -0.001, 0), colourPoint(color, 0, opacity), colourPoint(color, 100, opacity),
                    colourPoint(color, 100.001, 0)},
                   60);
}

RenderTable RenderTable::powerCurve(float exponent, const QColor &color, float opacity)
{
    Points points;
    for (int i = 0; i <= 100; ++i) {
        // Opacity peaks at density 50 and falls to 0 at 0 and 100. With exponent 2, i = 25 gives
        // (1 - 0.5^2) * opacity = 0.75 * opacity.
        const float a = (1.0f - std::pow(std::abs(i - 50) / 50.0f, exponent)) * opacity;
        points.append(colourPoint(color, i, a));
    }
    return builtin("[WL]x^n", Mode::Mpr, derivedChartName(), points, 60);
}

QVector<RenderTable> RenderTable::registeredBuiltins()
{
    const QColor green(0, 255, 0);
    // Ten tables in a fixed order, each paired with its default hotkey; the two without a hotkey
    // get an empty string.
    const QPair<RenderTable, const char *> entries[] = {
        {greyLevel(false), "Shift+F1"},
        {greyLevel(true), "Shift+F2"},
        {greySigmoid(), "Shift+F3"},
        {spectrum(), "Shift+F4"},
        {spectrumCubic(), "Shift+F5"},
        {spectrum2D(), "Shift+F6"},
        {mapSpectrum(), ""},
        {intensityInterval(green, 1.0f), ""},
        {lowIntensity(green, 1.0f), "Shift+F9"},
        {highIntensity(green, 1.0f), "Shift+F10"},
    };
    QVector<RenderTable> tables;
    for (const auto &entry : entries) {
        RenderTable table = entry.first;
        table.setDefaultHotkey(QString::fromLatin1(entry.second));
        tables.append(table);
    }
    return tables;
}

} // namespace Tessal
