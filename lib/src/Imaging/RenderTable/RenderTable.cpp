/*
 * Edits and compares render tables. Charts live in a name-keyed map inside the current settings. A
 * second settings object holds the defaults that resetToDefaults restores and copy overwrites.
 * Most chart edits address the current settings by name and ignore unknown names. The equality
 * tests compare lights in order but match charts one to one regardless of map keys, and flags let
 * callers skip names, origin or the default hot key.
 */
#include "Imaging/RenderTable/RenderTable.h"

#include "Log/Log.h"

#include <QCoreApplication>

namespace Tessal {

namespace {

bool sameName(const QString &a, const QString &b, int flags)
{
    return (flags & RenderTable::IgnoreNames) || a == b;
}

} // namespace

void RenderTable::ChartPoint::setColor(const QColor &color)
{
    // Channels take QColor's integer 0 .. 255 values, not fractions.
    r = FixedDecimal(color.red(), digits);
    g = FixedDecimal(color.green(), digits);
    b = FixedDecimal(color.blue(), digits);
}

void RenderTable::ChartPoint::setColor(const QColor &color, double opacityValue)
{
    opacity = RenderTable::decimal(opacityValue);
    setColor(color);
}

void RenderTable::ChartPoint::setColorAndAlpha(const QColor &color)
{
    // Opacity takes the colour's alpha as a fraction in 0 .. 1, rounded to 3 digits, while the
    // channels stay 0 .. 255.
    opacity = RenderTable::decimal(color.alphaF());
    setColor(color);
}

void RenderTable::ChartPoint::setDefaultLighting()
{
    ambient = RenderTable::decimal(0.1);
    diffuse = RenderTable::decimal(0.9);
    specular = RenderTable::decimal(0.9);
}

bool RenderTable::ChartPoint::operator==(const ChartPoint &o) const
{
    return density == o.density && opacity == o.opacity && r == o.r && g == o.g && b == o.b && ambient == o.ambient
        && diffuse == o.diffuse && specular == o.specular;
}

bool RenderTable::Chart::equals(const Chart &other, int flags) const
{
    if (!sameName(name, other.name, flags) || enabled != other.enabled || points.size() != other.points.size())
        return false;
    // Point by point: QVector's own == takes shared data as equal, which a
    // point holding not-a-number never is.
    for (int i = 0; i < points.size(); ++i) {
        if (points[i] != other.points[i])
            return false;
    }
    return true;
}

bool RenderTable::Light::equals(const Light &o, int flags) const
{
    return sameName(name, o.name, flags) && enabled == o.enabled && r == o.r && g == o.g && b == o.b && x == o.x
        && y == o.y && z == o.z;
}

bool RenderTable::Settings::equals(const Settings &other, int flags) const
{
    // Lights must match position by position. Charts are matched as a set, and map keys are never
    // read. With IgnoreNames, {"A": p} and {"B": p} are equal when their points and enabled flags
    // agree.
    if (lights.size() != other.lights.size() || charts.size() != other.charts.size() || !(shiny == other.shiny))
        return false;
    for (int i = 0; i < lights.size(); ++i) {
        if (!lights[i].equals(other.lights[i], flags))
            return false;
    }
    // Each chart of the other side matches at most one of ours.
    QVector<bool> used(other.charts.size(), false);
    for (const Chart &chart : charts) {
        bool found = false;
        int k = 0;
        for (auto it = other.charts.cbegin(); it != other.charts.cend(); ++it, ++k) {
            // The first unused equal chart is taken. Equal sizes and one match per chart of ours
            // make the pairing one to one.
            if (!used[k] && chart.equals(it.value(), flags)) {
                used[k] = true;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

bool RenderTable::Settings::operator==(const Settings &other) const
{
    if (lights.size() != other.lights.size() || charts.size() != other.charts.size() || !(shiny == other.shiny))
        return false;
    for (int i = 0; i < lights.size(); ++i) {
        if (!lights[i].equals(other.lights[i], 0))
            return false;
    }
    // QMap iterates in key order, so this walks both maps pairwise, and equal sizes keep b in
    // range. Unlike equals, the keys must agree and no flags apply.
    for (auto a = charts.cbegin(), b = other.charts.cbegin(); a != charts.cend(); ++a, ++b) {
        if (a.key() != b.key() || !a.value().equals(b.value(), 0))
            return false;
    }
    return true;
}

void RenderTable::Settings::clear()
{
    charts.clear();
    lights.clear();
    shiny = FixedDecimal(0, digits);
}

QString RenderTable::mainChartName()
{
    // The name is translated, so the stored chart name depends on the interface language.
    return QCoreApplication::translate("RenderTable", "Main");
}

QString RenderTable::derivedChartName()
{
    return QCoreApplication::translate("RenderTable", "chart");
}

QString RenderTable::modeName(Mode mode)
{
    static const char *const names[] = {"Unknown", "Default", "Fluoroscopy", "MPR", "MIP"};
    const int index = int(mode);
    // The index follows the Mode values; anything outside 0 .. 4 reports "Unknown".
    return index >= 0 && index < 5 ? QString::fromLatin1(names[index]) : QString::fromLatin1(names[0]);
}

bool RenderTable::addChart(const Chart &chart)
{
    // A duplicate name logs a warning and leaves the existing chart unchanged.
    if (m_settings.charts.contains(chart.name)) {
        Log::warning(QStringLiteral("Chart with the name %1 already exists").arg(chart.name));
        return false;
    }
    m_settings.charts.insert(chart.name, chart);
    return true;
}

void RenderTable::setDefaultChart(const Chart &chart)
{
    m_defaultSettings.charts.insert(chart.name, chart);
}

RenderTable::Points RenderTable::chartPoints(const QString &name) const
{
    // A missing name yields the empty points of a default-constructed Chart.
    return m_settings.charts.value(name).points;
}

RenderTable::Points RenderTable::defaultChartPoints(const QString &name) const
{
    return m_defaultSettings.charts.value(name).points;
}

RenderTable::Points &RenderTable::mutablePoints(const QString &name)
{
    auto it = m_settings.charts.find(name);
    if (it == m_settings.charts.end())
        it = m_settings.charts.insert(name, Chart());
    return it->points;
}

void RenderTable::setChartPoints(const QString &name, const Points &points)
{
    // Unlike mutablePoints, this ignores an unknown name.
    auto it = m_settings.charts.find(name);
    if (it != m_settings.charts.end())
        it->points = points;
}

void RenderTable::setDefaultChartPoints(const QString &name, const Points &points)
{
    auto it = m_defaultSettings.charts.find(name);
    if (it != m_defaultSettings.charts.end())
        it->points = points;
}

bool RenderTable::isChartEnabled(const QString &name) const
{
    const auto it = m_settings.charts.constFind(name);
    return it != m_settings.charts.cend() && it->enabled;
}

void RenderTable::setChartEnabled(const QString &name, bool enabled)
{
    auto it = m_settings.charts.find(name);
    if (it != m_settings.charts.end())
        it->enabled = enabled;
}

void RenderTable::removeChart(const QString &name)
{
    m_settings.charts.remove(name);
}

bool RenderTable::renameChart(const QString &oldName, const QString &newName)
{
    // Renaming a chart to its own name also fails, because newName is then already present.
    if (newName.isEmpty() || !m_settings.charts.contains(oldName) || m_settings.charts.contains(newName))
        return false;
    // take removes the old entry before reinsertion, so the map key and the chart's name stay
    // equal.
    Chart chart = m_settings.charts.take(oldName);
    chart.name = newName;
    m_settings.charts.insert(newName, chart);
    return true;
}

bool RenderTable::hasTag(const QString &tag) const
{
    // Tags match case-insensitively, so addTag will not add "PCLUT" beside "pclut". removeTag
    // matches exactly and drops only the first equal entry.
    return m_tags.contains(tag, Qt::CaseInsensitive);
}

void RenderTable::addTag(const QString &tag)
{
    if (!hasTag(tag))
        m_tags.append(tag);
}

void RenderTable::removeTag(const QString &tag)
{
    m_tags.removeOne(tag);
}

// Duplicates the table as a Custom one named "Copy of" the source. Its defaults become the
// source's current settings, so resetToDefaults on the copy returns to the state at copy time. The
// hot key is cleared; tags, mode and the other fields carry over.
RenderTable RenderTable::copy() const
{
    RenderTable result = *this;
    result.m_origin = Origin::Custom;
    result.m_name = QCoreApplication::translate("RenderTable", "Copy of %1").arg(m_name);
    result.m_defaultSettings = m_settings;
    result.m_defaultHotkey.clear();
    return result;
}

bool RenderTable::equals(const RenderTable &o, int flags) const
{
    // The null and temporary flags are compared whatever the flags say.
    if (m_null != o.m_null || m_temporary != o.m_temporary)
        return false;
    if (!(flags & IgnoreOrigin) && m_origin != o.m_origin)
        return false;
    // Built-in names are translations and never compared.
    if (!(flags & IgnoreNames) && m_origin != Origin::Builtin && m_name != o.m_name)
        return false;
    // Tags compare here as an ordered, case-sensitive list.
    if (m_mode != o.m_mode || m_type != o.m_type || m_tags != o.m_tags)
        return false;
    if (!(flags & IgnoreHotkey) && m_defaultHotkey != o.m_defaultHotkey)
        return false;
    // Both the current and the default settings must match, each under the same flags.
    return m_settings.equals(o.m_settings, flags) && m_defaultSettings.equals(o.m_defaultSettings, flags);
}

bool RenderTable::isGrayscale(const QMap<QString, Chart> &charts)
{
    // An empty map is not grayscale, but charts with no points are.
    if (charts.isEmpty())
        return false;
    for (const Chart &chart : charts) {
        for (const ChartPoint &p : chart.points) {
            // A reserved code on either side never counts as a difference.
            if (p.r != p.g || p.r != p.b)
                return false;
        }
    }
    return true;
}

bool RenderTable::isGrayscale() const
{
    return isGrayscale(m_settings.charts);
}

// Expects densities in ascending order and returns the bracketing indices, with -1 for a missing
// side. With densities 0, 100, 200: density 150 or 100 gives 1 and 2, density 0 or less gives -1
// and 0, and 200 or more gives 2 and -1. An empty list leaves both at -1.
void RenderTable::findSegment(const Points &points, const FixedDecimal &density, int &lower, int &upper)
{
    lower = upper = -1;
    if (points.isEmpty())
        return;
    if (points.first().density >= density) {
        upper = 0;
        return;
    }
    if (density >= points.last().density) {
        lower = points.size() - 1;
        return;
    }
    for (int k = 1; k < points.size(); ++k) {
        if (points[k - 1].density <= density && density < points[k].density) {
            lower = k - 1;
            upper = k;
            return;
        }
    }
}

} // namespace Tessal
