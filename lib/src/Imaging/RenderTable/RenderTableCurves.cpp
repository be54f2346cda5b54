// The merged curve of the enabled charts and the tables derived from it.

#include "Imaging/RenderTable/RenderTable.h"

#include "Log/Log.h"

#include <cmath>
#include <limits>

namespace Tessal {

namespace {

using Point = RenderTable::ChartPoint;

// Caps from above only: values below the cap, negatives included, pass through unchanged.
double capped(double value, double cap)
{
    return value > cap ? cap : value;
}

// The curve's value at p, blended with p (the merge rule of two charts).
Point combinePoint(const RenderTable::Points &curve, const Point &p)
{
    // An empty curve leaves p as it is.
    if (curve.isEmpty())
        return p;
    int lower = 0;
    int upper = 0;
    // Below the first or above the last curve point, both bounds clamp to that end point.
    // Otherwise a linear scan finds the pair whose half-open interval [lower, upper) holds p.
    if (p.density <= curve.first().density) {
        lower = upper = 0;
    } else if (p.density >= curve.last().density) {
        lower = upper = curve.size() - 1;
    } else {
        lower = 0;
        upper = curve.size() - 1;
        for (int k = 1; k < curve.size(); ++k) {
            if (curve[k - 1].density <= p.density && p.density < curve[k].density) {
                lower = k - 1;
                upper = k;
                break;
            }
        }
    }
    const Point &L = curve[lower];
    const Point &U = curve[upper];
    const double d = p.density.toDouble();
    const double dL = L.density.toDouble();
    const double dU = U.density.toDouble();
    const double oL = L.opacity.toDouble();
    const double oU = U.opacity.toDouble();
    double wL = oL;
    double wU = oU;
    double c = oL;
    // At a clamped end L and U are the same point, so each weight is that point's opacity and c is
    // its opacity.
    if (L.density != U.density) {
        const double span = (U.density - L.density).toDouble();
        wL = (U.density - p.density).toDouble() / span;
        wU = (p.density - L.density).toDouble() / span;
        // c is the curve's opacity at d, on the line through (dL, oL) and (dU, oU). For example dL
        // = 0, oL = 0, dU = 100, oU = 1 and d = 25 give (-25)/(-100) = 0.25.
        c = ((oL - oU) * d + oU * dL - dU * oL) / (dL - dU);
    }
    // Rounded to the table's digits so the comparison with po below uses the precision of stored
    // values.
    c = RenderTable::decimal(c).toDouble();

    Point R = p;
    const double po = p.opacity.toDouble();
    // Opacities add, capped at 1.
    R.opacity = RenderTable::decimal(capped(c + po, 1.0));
    auto colour = [&](FixedDecimal Point::*x) {
        const double blend = (L.*x).toDouble() * wL + (U.*x).toDouble() * wU;
        // When the curve's opacity is no more than p's, p's colour stays whole and the curve's
        // colour is added scaled by c. Otherwise p's colour is scaled by its opacity and the
        // curve's colour is added whole. Either way the result is capped at 255.
        const double value = c <= po ? (p.*x).toDouble() + blend * c : (p.*x).toDouble() * po + blend;
        R.*x = RenderTable::decimal(capped(value, 255.0));
    };
    colour(&Point::r);
    colour(&Point::g);
    colour(&Point::b);
    auto lighting = [&](FixedDecimal Point::*x) {
        // Lighting terms add p's value to the curve's interpolated value, capped at 1.
        R.*x = RenderTable::decimal(capped((p.*x).toDouble() + (L.*x).toDouble() * wL + (U.*x).toDouble() * wU, 1.0));
    };
    lighting(&Point::ambient);
    lighting(&Point::diffuse);
    lighting(&Point::specular);
    return R;
}

// Not-a-number and undefined densities have no place on the axis.
bool hasPosition(const Point &p)
{
    return p.density.value() != FixedDecimal::notANumber && p.density.value() != FixedDecimal::undefined;
}

// Clears the charts of the current settings only; lights, shiny and the default settings are kept.
RenderTable withoutCharts(const RenderTable &table)
{
    RenderTable copy = table;
    RenderTable::Settings settings = copy.settings();
    settings.charts.clear();
    copy.setSettings(settings);
    return copy;
}

// An empty point list leaves the table with no chart at all.
RenderTable withDerivedChart(const RenderTable &table, const RenderTable::Points &points)
{
    RenderTable result = withoutCharts(table);
    if (!points.isEmpty())
        result.addChart(RenderTable::Chart(RenderTable::derivedChartName(), points));
    return result;
}

} // namespace

// Folds the enabled charts, in the order m_settings.charts iterates, into one curve sorted by
// density. A later point at an equal density overwrites the earlier one. Within each later chart,
// the curve's own points are combined after the chart's points, so at a shared density the curve
// point wins.
RenderTable::Points RenderTable::mergedPoints() const
{
    // Keyed by the raw scaled density: a total order even for infinities.
    QMap<qint64, Point> merged;
    // Points dropped across all charts, reported in a single warning.
    int skipped = 0;
    for (const Chart &chart : m_settings.charts) {
        if (!chart.enabled)
            continue;
        Points points;
        points.reserve(chart.points.size());
        for (const Point &p : chart.points) {
            if (hasPosition(p))
                points.append(p);
            else
                ++skipped;
        }
        // The first enabled chart has no curve to blend with and is taken as it is.
        if (merged.isEmpty()) {
            for (const Point &p : points)
                merged.insert(p.density.value(), p);
            continue;
        }
        // A snapshot, because merged changes as the combined points go in.
        const Points curve = merged.values().toVector();
        Points combined;
        combined.reserve(points.size() + curve.size());
        for (const Point &p : points)
            combined.append(combinePoint(curve, p));
        for (const Point &q : curve)
            combined.append(combinePoint(points, q));
        for (const Point &p : combined)
            merged.insert(p.density.value(), p);
    }
    if (skipped > 0)
        Log::warning(QStringLiteral("Render table %1: %2 chart points without a density skipped").arg(m_name).arg(skipped));
    return merged.values().toVector();
}

// For a window-level table with a valid window, density 0 maps to the window's lower edge and 100
// to its upper edge, and the result is brought back to stored values through rescale. For example,
// center 40, width 400 and an identity rescale put density 0 at -160 and 100 at 240. Other
// densities are already rescaled values.
double RenderTable::pointPosition(const ChartPoint &point, const LinearTransform &rescale, const Window &window) const
{
    const double d = point.density.toDouble();
    if (m_type == Type::WindowLevel && window.isValid())
        return rescale.inverseMap(window.center()) + (window.width() / rescale.slope()) * (d * 0.01 - 0.5);
    return rescale.inverseMap(d);
}

RenderTable RenderTable::thresholdTable(float level) const
{
    const Points merged = mergedPoints();
    // Rounded like the stored opacities, so a point exactly at the level counts as above it.
    const double threshold = RenderTable::decimal(level).toDouble();
    Points result;
    double previousS = 0;
    for (int i = 0; i < merged.size(); ++i) {
        const Point &p = merged[i];
        const double s = p.opacity.toDouble() >= threshold ? 1 : 0;
        // s changes only when the two opacities lie on opposite sides of the threshold, so the
        // interpolation below never divides by zero. For example q at density 10 with opacity 0.2,
        // p at 20 with 0.6 and threshold 0.4 give t = 0.5. That yields a crossing at 15 with
        // opacity 0, a point at 15.001 with opacity 1, then p with opacity 1.
        if (i > 0 && s != previousS && merged[i - 1].density != p.density) {
            const Point &q = merged[i - 1];
            const double t = (threshold - q.opacity.toDouble()) / (p.opacity.toDouble() - q.opacity.toDouble());
            auto at = [t, &p, &q](FixedDecimal Point::*x) {
                return RenderTable::decimal((q.*x).toDouble() + ((p.*x).toDouble() - (q.*x).toDouble()) * t);
            };
            Point crossing;
            crossing.density = at(&Point::density);
            crossing.r = at(&Point::r);
            crossing.g = at(&Point::g);
            crossing.b = at(&Point::b);
            crossing.ambient = at(&Point::ambient);
            crossing.diffuse = at(&Point::diffuse);
            crossing.specular = at(&Point::specular);
            // A crossing that rounds onto q's density would duplicate q, and one 0.001 later that
            // reaches p would duplicate p, so each is added only if it falls strictly between
            // them.
            if (crossing.density > q.density) {
                crossing.opacity = RenderTable::decimal(previousS);
                result.append(crossing);
            }
            const FixedDecimal after = crossing.density + FixedDecimal(0.001, digits);
            if (after < p.density) {
                Point next = crossing;
                next.density = after;
                next.opacity = RenderTable::decimal(s);
                result.append(next);
            }
        }
        Point own = p;
        own.opacity = RenderTable::decimal(s);
        result.append(own);
        previousS = s;
    }
    return withDerivedChart(*this, result);
}

// alpha runs 0 to 255; 255 keeps the opacities and 51 turns 0.8 into 0.16.
RenderTable RenderTable::alphaScaledTable(int alpha) const
{
    Points points = mergedPoints();
    for (Point &p : points)
        p.opacity = RenderTable::decimal(p.opacity.toDouble() * alpha / 255.0);
    return withDerivedChart(*this, points);
}

RenderTable RenderTable::recoloredTable(const QColor &color, bool setAlpha) const
{
    Points points = mergedPoints();
    for (Point &p : points) {
        p.setColor(color);
        // Only visible points take the colour's alpha, so transparent stretches stay transparent.
        if (setAlpha && p.opacity > FixedDecimal(0, digits))
            p.opacity = RenderTable::decimal(color.alpha() / 255.0);
    }
    return withDerivedChart(*this, points);
}

// Maps absolute densities to percent of the window: the lower edge becomes 0 and the upper edge
// 100. With center 40 and width 400 the lower edge is -160, so density 40 becomes 50. This is the
// inverse of the window branch of pointPosition with an identity rescale.
void RenderTable::Settings::convertToWindowLevel(const Window &window)
{
    const double lower = window.center() - window.width() * 0.5;
    for (Chart &chart : charts) {
        for (Point &p : chart.points)
            p.density = RenderTable::decimal((p.density.toDouble() - lower) * 100.0 / window.width());
    }
}

RenderTable RenderTable::toWindowLevel(const Window &window) const
{
    RenderTable result = *this;
    // Both settings are converted so a reset to the defaults stays in the same units. A table that
    // is already window-level, or a window that is not valid, leaves the copy unchanged.
    if (m_type != Type::WindowLevel && window.isValid()) {
        result.m_type = Type::WindowLevel;
        result.m_settings.convertToWindowLevel(window);
        result.m_defaultSettings.convertToWindowLevel(window);
    }
    return result;
}

QVector<float> RenderTable::positionsAtOpacity(const Window &window, const LinearTransform &rescale, float level) const
{
    const Points merged = mergedPoints();
    QVector<float> positions;
    for (int i = 1; i < merged.size(); ++i) {
        const float oa = merged[i - 1].opacity.toFloat();
        const float ob = merged[i].opacity.toFloat();
        // The half-open test counts a point lying exactly at the level once, on the segment
        // leaving it. Positions come back in merged order, in stored values, interpolated linearly
        // between the segment's ends.
        if ((oa <= level && level < ob) || (ob <= level && level < oa)) {
            const float pa = float(pointPosition(merged[i - 1], rescale, window));
            const float pb = float(pointPosition(merged[i], rescale, window));
            positions.append(pa + (pb - pa) * (level - oa) / (ob - oa));
        }
    }
    return positions;
}

QPair<float, float> RenderTable::opacityRange(const Window &window, float level) const
{
    const Points merged = mergedPoints();
    // The identity transform leaves positions in rescaled, window units.
    const LinearTransform identity(1.0, 0.0);
    float lower = -std::numeric_limits<float>::infinity();
    float upper = std::numeric_limits<float>::infinity();
    if (merged.isEmpty())
        return {lower, upper};
    // The lower bound is set only when the curve starts at or below the level: it becomes the
    // position of the first later point that rises above it. If no such point exists it stays at
    // minus infinity, and the upper bound likewise stays at plus infinity.
    if (merged.first().opacity.toFloat() <= level) {
        for (int i = 1; i < merged.size(); ++i) {
            if (merged[i].opacity.toFloat() > level) {
                lower = float(pointPosition(merged[i], identity, window));
                break;
            }
        }
    }
    if (merged.last().opacity.toFloat() <= level) {
        for (int i = merged.size() - 2; i >= 0; --i) {
            if (merged[i].opacity.toFloat() > level) {
                upper = float(pointPosition(merged[i], identity, window));
                break;
            }
        }
    }
    return {lower, upper};
}

} // namespace Tessal
