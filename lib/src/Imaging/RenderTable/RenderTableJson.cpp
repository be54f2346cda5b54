// The JSON form of render tables: every decimal travels as text.

#include "Imaging/RenderTable/RenderTable.h"

#include <QJsonArray>

namespace Tessal {

namespace {

using Point = RenderTable::ChartPoint;

// Lowercased so "WL" and "wl" match. A value that is not a string becomes the empty string.
QString word(const QJsonValue &value)
{
    return value.toString().toLower();
}

FixedDecimal readDecimal(const QJsonObject &object, const char *key)
{
    // Numbers and other non-strings read as the empty text: not-a-number.
    return FixedDecimal::fromString(object.value(QLatin1String(key)).toString(), RenderTable::digits);
}

// Decimals go out as text so their digits come back exactly; the keys are the short names
// pointFromJson reads.
QJsonObject pointToJson(const Point &p)
{
    return {{"d", p.density.toString()},   {"a", p.opacity.toString()},    {"r", p.r.toString()},
            {"g", p.g.toString()},         {"b", p.b.toString()},          {"amb", p.ambient.toString()},
            {"dif", p.diffuse.toString()}, {"spec", p.specular.toString()}};
}

Point pointFromJson(const QJsonObject &o)
{
    Point p;
    p.density = readDecimal(o, "d");
    p.opacity = readDecimal(o, "a");
    p.r = readDecimal(o, "r");
    p.g = readDecimal(o, "g");
    p.b = readDecimal(o, "b");
    p.ambient = readDecimal(o, "amb");
    p.diffuse = readDecimal(o, "dif");
    p.specular = readDecimal(o, "spec");
    return p;
}

QJsonObject lightToJson(const RenderTable::Light &l)
{
    return {{"name", l.name},         {"enabled", l.enabled},   {"x", l.x.toString()}, {"y", l.y.toString()},
            {"z", l.z.toString()},    {"r", l.r.toString()},    {"g", l.g.toString()}, {"b", l.b.toString()}};
}

RenderTable::Light lightFromJson(const QJsonObject &o)
{
    RenderTable::Light l;
    l.name = o.value(QLatin1String("name")).toString();
    // A missing or non-boolean enabled value reads as false.
    l.enabled = o.value(QLatin1String("enabled")).toBool(false);
    l.x = readDecimal(o, "x");
    l.y = readDecimal(o, "y");
    l.z = readDecimal(o, "z");
    l.r = readDecimal(o, "r");
    l.g = readDecimal(o, "g");
    l.b = readDecimal(o, "b");
    return l;
}

QJsonObject settingsToJson(const RenderTable::Settings &settings)
{
    QJsonArray charts;
    for (const RenderTable::Chart &chart : settings.charts) {
        QJsonArray points;
        for (const Point &p : chart.points)
            points.append(pointToJson(p));
        charts.append(QJsonObject{{"name", chart.name}, {"points", points}});
    }
    QJsonArray lights;
    for (const RenderTable::Light &light : settings.lights)
        lights.append(lightToJson(light));
    // Each chart object holds only its name and its points.
    return {{"charts", charts}, {"lights", lights}, {"shiny", settings.shiny.toString()}};
}

RenderTable::Settings settingsFromJson(const QJsonObject &object)
{
    RenderTable::Settings settings;
    // Values that are not objects read as empty objects. Such a value gives a chart with an empty
    // name and no points, or a light with an empty name that is disabled.
    for (const QJsonValue &value : object.value(QLatin1String("charts")).toArray()) {
        const QJsonObject chartObject = value.toObject();
        RenderTable::Chart chart;
        chart.name = chartObject.value(QLatin1String("name")).toString();
        for (const QJsonValue &point : chartObject.value(QLatin1String("points")).toArray())
            chart.points.append(pointFromJson(point.toObject()));
        settings.charts.insert(chart.name, chart);
    }
    for (const QJsonValue &value : object.value(QLatin1String("lights")).toArray())
        settings.lights.append(lightFromJson(value.toObject()));
    // A missing shiny value reads as not-a-number, per readDecimal.
    settings.shiny = readDecimal(object, "shiny");
    return settings;
}

QStringList stringsFromJson(const QJsonValue &value)
{
    QStringList strings;
    for (const QJsonValue &element : value.toArray())
        strings.append(element.toString());
    return strings;
}

} // namespace

QJsonValue RenderTable::typeToJson(Type type)
{
    switch (type) {
    case Type::Absolute: return QStringLiteral("absolute");
    case Type::WindowLevel: return QStringLiteral("wl");
    }
    // Reached only for a value outside the two enumerators; typeFromJson reads Null, like any text
    // other than "wl", as Absolute.
    return QJsonValue::Null;
}

RenderTable::Type RenderTable::typeFromJson(const QJsonValue &value)
{
    return word(value) == QLatin1String("wl") ? Type::WindowLevel : Type::Absolute;
}

QString RenderTable::modeToJson(Mode mode)
{
    switch (mode) {
    case Mode::Mpr: return QStringLiteral("mpr");
    case Mode::Mip: return QStringLiteral("mip");
    // Every other mode, Unknown included, is written as "default" and reads back as Mode::Default.
    default: return QStringLiteral("default");
    }
}

RenderTable::Mode RenderTable::modeFromJson(const QJsonValue &value)
{
    const QString text = word(value);
    if (text == QLatin1String("mpr"))
        return Mode::Mpr;
    if (text == QLatin1String("mip"))
        return Mode::Mip;
    return Mode::Default;
}

QString RenderTable::originToJson(Origin origin)
{
    switch (origin) {
    case Origin::Builtin: return QStringLiteral("builtin");
    case Origin::Custom: return QStringLiteral("custom");
    default: return QStringLiteral("default");
    }
}

RenderTable::Origin RenderTable::originFromJson(const QJsonValue &value)
{
    const QString text = word(value);
    if (text == QLatin1String("builtin"))
        return Origin::Builtin;
    if (text == QLatin1String("custom"))
        return Origin::Custom;
    return Origin::Default;
}

QJsonObject RenderTable::toJson() const
{
    // A null table becomes an empty object, and fromJson turns an empty object back into a
    // default-constructed table.
    if (m_null)
        return {};
    return {{"name", m_name},
            {"type", typeToJson(m_type)},
            {"mode", modeToJson(m_mode)},
            {"origin", originToJson(m_origin)},
            {"tags", QJsonArray::fromStringList(m_tags)},
            {"settings", settingsToJson(m_settings)},
            {"default", settingsToJson(m_defaultSettings)}};
}

RenderTable RenderTable::fromJson(const QJsonObject &object)
{
    RenderTable table;
    if (object.isEmpty())
        return table;
    table.m_name = object.value(QLatin1String("name")).toString();
    table.m_type = typeFromJson(object.value(QLatin1String("type")));
    table.m_mode = modeFromJson(object.value(QLatin1String("mode")));
    table.m_origin = originFromJson(object.value(QLatin1String("origin")));
    table.m_tags = stringsFromJson(object.value(QLatin1String("tags")));
    table.m_settings = settingsFromJson(object.value(QLatin1String("settings")).toObject());
    table.m_defaultSettings = settingsFromJson(object.value(QLatin1String("default")).toObject());
    // Any non-empty object yields a non-null table, even when none of the expected keys are
    // present.
    table.m_null = false;
    return table;
}

} // namespace Tessal
