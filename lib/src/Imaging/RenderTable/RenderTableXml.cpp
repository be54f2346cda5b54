// The render configuration file's form of a table: a "config" element.

#include "Imaging/RenderTable/RenderTable.h"

#include <QDomElement>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Tessal {

namespace {

using Point = RenderTable::ChartPoint;

// A missing attribute yields the fallback with RenderTable::digits places; present text goes to
// fromString as it is.
FixedDecimal attribute(const QDomElement &e, const char *name, int fallback)
{
    const QString key = QLatin1String(name);
    if (!e.hasAttribute(key))
        return FixedDecimal(fallback, RenderTable::digits);
    return FixedDecimal::fromString(e.attribute(key), RenderTable::digits);
}

// Unlike attribute, a missing value is not replaced: the empty string goes to fromString.
FixedDecimal attributeOrNaN(const QDomElement &e, const char *name)
{
    return FixedDecimal::fromString(e.attribute(QLatin1String(name)), RenderTable::digits);
}

Point readPoint(const QDomElement &e)
{
    Point p;
    // Defaults are 0 for density and colour and 1 for opacity and the three lighting factors, so a
    // bare color element with density 100 gives an opaque black point at 100.
    p.density = attribute(e, "density", 0);
    p.opacity = attribute(e, "opacity", 1);
    p.r = attribute(e, "r", 0);
    p.g = attribute(e, "g", 0);
    p.b = attribute(e, "b", 0);
    p.ambient = attribute(e, "ambient", 1);
    p.diffuse = attribute(e, "diffuse", 1);
    p.specular = attribute(e, "specular", 1);
    return p;
}

RenderTable::Light readLight(const QDomElement &e)
{
    RenderTable::Light l;
    l.name = e.attribute(QStringLiteral("name"));
    // Only the exact lowercase text "true" enables the light; "True" or "1" leave it off.
    l.enabled = e.attribute(QStringLiteral("enabled")) == QLatin1String("true");
    l.r = attributeOrNaN(e, "r");
    l.g = attributeOrNaN(e, "g");
    l.b = attributeOrNaN(e, "b");
    l.x = attribute(e, "x", 1);
    l.y = attribute(e, "y", 1);
    l.z = attribute(e, "z", 1);
    return l;
}

RenderTable::Type typeFromXml(const QString &text)
{
    // Matches "window" in any case; every other text, the empty one included, gives Absolute.
    return text.compare(QLatin1String("window"), Qt::CaseInsensitive) == 0 ? RenderTable::Type::WindowLevel
                                                                           : RenderTable::Type::Absolute;
}

// Modes 1 to 4 by their display names; a word without a match gives -1.
int modeFromXml(const QString &text)
{
    // Each mode's display name from modeName is compared ignoring case, so text equal to
    // modeName(Mode(2)) in any case gives 2.
    for (int mode = 1; mode <= 4; ++mode) {
        if (text.compare(RenderTable::modeName(RenderTable::Mode(mode)), Qt::CaseInsensitive) == 0)
            return mode;
    }
    return -1;
}

void writeSettings(QXmlStreamWriter &w, const RenderTable::Settings &settings)
{
    // Writes charts with their color points, then lights, then one shiny element; tags and the
    // default element are added by writeXml.
    for (const RenderTable::Chart &chart : settings.charts) {
        w.writeStartElement(QStringLiteral("chart"));
        w.writeAttribute(QStringLiteral("name"), chart.name);
        for (const Point &p : chart.points) {
            w.writeStartElement(QStringLiteral("color"));
            w.writeAttribute(QStringLiteral("density"), p.density.toString());
            w.writeAttribute(QStringLiteral("opacity"), p.opacity.toString());
            w.writeAttribute(QStringLiteral("r"), p.r.toString());
            w.writeAttribute(QStringLiteral("g"), p.g.toString());
            w.writeAttribute(QStringLiteral("b"), p.b.toString());
            w.writeAttribute(QStringLiteral("ambient"), p.ambient.toString());
            w.writeAttribute(QStringLiteral("diffuse"), p.diffuse.toString());
            w.writeAttribute(QStringLiteral("specular"), p.specular.toString());
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    for (const RenderTable::Light &l : settings.lights) {
        w.writeStartElement(QStringLiteral("light"));
        w.writeAttribute(QStringLiteral("name"), l.name);
        // Written as lowercase "true" or "false", the only form readLight takes as enabled.
        w.writeAttribute(QStringLiteral("enabled"), l.enabled ? QStringLiteral("true") : QStringLiteral("false"));
        w.writeAttribute(QStringLiteral("r"), l.r.toString());
        w.writeAttribute(QStringLiteral("g"), l.g.toString());
        w.writeAttribute(QStringLiteral("b"), l.b.toString());
        w.writeAttribute(QStringLiteral("x"), l.x.toString());
        w.writeAttribute(QStringLiteral("y"), l.y.toString());
        w.writeAttribute(QStringLiteral("z"), l.z.toString());
        w.writeEndElement();
    }
    // shiny is always written, so a re-read gets this value rather than the fallback of 10.
    w.writeStartElement(QStringLiteral("shiny"));
    w.writeAttribute(QStringLiteral("value"), settings.shiny.toString());
    w.writeEndElement();
}

} // namespace

RenderTable RenderTable::readXml(const QDomElement &element)
{
    RenderTable table;
    table.m_name = element.attribute(QStringLiteral("name"));
    // A missing type attribute reads as "absolute".
    table.m_type = typeFromXml(element.attribute(QStringLiteral("type"), QStringLiteral("absolute")));
    const int mode = modeFromXml(element.attribute(QStringLiteral("mode")));
    // A missing or unmatched mode gives Mode::Unknown.
    table.m_mode = mode < 0 ? Mode::Unknown : Mode(mode);
    // A file never yields a built-in table.
    table.m_origin = element.attribute(QStringLiteral("origin")).compare(QLatin1String("default"), Qt::CaseInsensitive)
            == 0
        ? Origin::Default
        : Origin::Custom;
    table.m_defaultHotkey = element.attribute(QStringLiteral("default_hotkey"));

    // Pass 1 reads into the current settings, pass 2 (a "default" element)
    // into the default settings.
    auto readPass = [&table](const QDomElement &parent, bool defaults, auto &self) -> void {
        // The same loop fills whichever settings this pass targets.
        Settings &settings = defaults ? table.m_defaultSettings : table.m_settings;
        bool chartSeen = false;
        for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            // Any child element marks the table as read; a config element with no children leaves
            // m_null as the default constructor set it.
            table.m_null = false;
            const QString tag = child.tagName();
            if (tag == QLatin1String("chart")) {
                chartSeen = true;
                Chart chart;
                chart.name = child.attribute(QStringLiteral("name"));
                for (QDomElement p = child.firstChildElement(); !p.isNull(); p = p.nextSiblingElement())
                    chart.points.append(readPoint(p));
                // Current charts go through addChart, while default charts are put straight into
                // the map by name, so a later default chart with the same name replaces the
                // earlier one.
                if (defaults)
                    settings.charts.insert(chart.name, chart);
                else
                    table.addChart(chart);
            } else if (tag == QLatin1String("color")) {
                // Points outside a chart belong to the main chart, but only in
                // files that have not started naming charts.
                if (chartSeen)
                    continue;
                // The main chart is created empty on the first loose point, then each point is
                // appended in document order.
                const QString main = mainChartName();
                auto it = settings.charts.find(main);
                if (it == settings.charts.end())
                    it = settings.charts.insert(main, Chart(main, {}));
                it->points.append(readPoint(child));
            } else if (tag == QLatin1String("light")) {
                settings.lights.append(readLight(child));
            } else if (tag == QLatin1String("shiny")) {
                // A shiny element without a value gives 10.
                settings.shiny = attribute(child, "value", 10);
            } else if (tag == QLatin1String("tag")) {
                const QString value = child.attribute(QStringLiteral("value"));
                // Tags with an empty value are dropped.
                if (!value.isEmpty())
                    table.addTag(value);
            } else if (tag == QLatin1String("default") && !defaults) {
                self(child, true, self);
            }
        }
    };
    readPass(element, false, readPass);
    return table;
}

void RenderTable::writeXml(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("config"));
    w.writeAttribute(QStringLiteral("name"), m_name);
    w.writeAttribute(QStringLiteral("type"),
                     m_type == Type::WindowLevel ? QStringLiteral("window") : QStringLiteral("absolute"));
    w.writeAttribute(QStringLiteral("mode"), modeName(m_mode));
    // The origin text comes from originToJson; readXml recognises only "default".
    w.writeAttribute(QStringLiteral("origin"), originToJson(m_origin));
    // An empty hotkey is left out, and readXml gives an empty hotkey for a missing attribute.
    if (!m_defaultHotkey.isEmpty())
        w.writeAttribute(QStringLiteral("default_hotkey"), m_defaultHotkey);
    // Tags are written before the settings, but readXml accepts them in any order.
    for (const QString &tag : m_tags) {
        w.writeStartElement(QStringLiteral("tag"));
        w.writeAttribute(QStringLiteral("value"), tag);
        w.writeEndElement();
    }
    writeSettings(w, m_settings);
    // The default element is always written, even when the default settings are empty.
    w.writeStartElement(QStringLiteral("default"));
    writeSettings(w, m_defaultSettings);
    w.writeEndElement();
    w.writeEndElement();
}

RenderTable RenderTable::readXmlStream(QXmlStreamReader &reader)
{
    RenderTable table;
    // Points at the current settings, switches to the default settings at a default start tag and
    // back at its end tag.
    Settings *side = &table.m_settings;
    // Unlike readXml, missing decimal attributes get no fallback; the empty text goes to
    // fromString.
    auto decimalAttribute = [&reader](const char *name) {
        return FixedDecimal::fromString(reader.attributes().value(QLatin1String(name)).toString(), digits);
    };
    auto textAttribute = [&reader](const char *name) {
        return reader.attributes().value(QLatin1String(name)).toString();
    };
    // Reads from the reader's current position and stops at the end of input, on an error, or at
    // the first config end tag.
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const QStringRef tag = reader.name();
        // Tags are matched by name only, whatever their nesting.
        if (token == QXmlStreamReader::EndElement) {
            if (tag == QLatin1String("config"))
                break;
            if (tag == QLatin1String("default"))
                side = &table.m_settings;
            continue;
        }
        // Text, comments and other token kinds are skipped.
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (tag == QLatin1String("config")) {
            table.m_name = textAttribute("name");
            table.m_type = typeFromXml(textAttribute("type"));
            const QString origin = textAttribute("origin");
            // Unlike readXml, "builtin" is kept, so a streamed table can come back as built-in.
            table.m_origin = origin.compare(QLatin1String("builtin"), Qt::CaseInsensitive) == 0 ? Origin::Builtin
                : origin.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0           ? Origin::Default
                                                                                                : Origin::Custom;
            const int mode = modeFromXml(textAttribute("mode"));
            // An unmatched mode leaves m_mode as the constructor set it instead of setting
            // Unknown.
            if (mode >= 0)
                table.m_mode = Mode(mode);
        } else if (tag == QLatin1String("tag")) {
            // Tags are appended as read, empty values included.
            table.m_tags.append(textAttribute("value"));
        } else if (tag == QLatin1String("default")) {
            side = &table.m_defaultSettings;
        } else if (tag == QLatin1String("chart")) {
            Chart chart;
            chart.name = textAttribute("name");
            // Consumes everything up to the chart's end tag, so the outer loop never sees it. Only
            // color start tags become points, wherever they sit inside the chart.
            while (!reader.atEnd() && !reader.hasError()) {
                const QXmlStreamReader::TokenType inner = reader.readNext();
                if (inner == QXmlStreamReader::EndElement && reader.name() == QLatin1String("chart"))
                    break;
                if (inner == QXmlStreamReader::StartElement && reader.name() == QLatin1String("color")) {
                    Point p;
                    p.density = decimalAttribute("density");
                    p.opacity = decimalAttribute("opacity");
                    p.r = decimalAttribute("r");
                    p.g = decimalAttribute("g");
                    p.b = decimalAttribute("b");
                    p.ambient = decimalAttribute("ambient");
                    p.diffuse = decimalAttribute("diffuse");
                    p.specular = decimalAttribute("specular");
                    chart.points.append(p);
                }
            }
            // Charts go straight into the map on either side, so a later chart with the same name
            // replaces the earlier one.
            side->charts.insert(chart.name, chart);
        } else if (tag == QLatin1String("light")) {
            Light l;
            l.name = textAttribute("name");
            l.enabled = textAttribute("enabled") == QLatin1String("true");
            l.r = decimalAttribute("r");
            l.g = decimalAttribute("g");
            l.b = decimalAttribute("b");
            l.x = decimalAttribute("x");
            l.y = decimalAttribute("y");
            l.z = decimalAttribute("z");
            side->lights.append(l);
        } else if (tag == QLatin1String("shiny")) {
            side->shiny = decimalAttribute("value");
        }
    }
    // The table is marked as read even when no element was found, for example when the reader was
    // already at its end.
    table.m_null = false;
    return table;
}

} // namespace Tessal
