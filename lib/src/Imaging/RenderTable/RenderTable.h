/*
 * Declares the render table model. ValueRange is the span of stored values that a lookup table
 * covers. RenderTable keeps two Settings objects, the current one and the defaults it can be reset
 * to. Each holds name-keyed charts of points, an ordered list of lights and a shininess value. The
 * class edits charts, compares tables under flags, converts to and from JSON and XML, derives
 * altered tables and fills lookup tables. ChartPoint, Chart and Light are plain value types it
 * composes.
 */
#pragma once

#include "Imaging/2D/FixedDecimal.h"
#include "Imaging/2D/LinearTransform.h"
#include "Imaging/2D/Window.h"

#include <QColor>
#include <QJsonObject>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class QDomElement;
class QXmlStreamReader;
class QXmlStreamWriter;

namespace Tessal {

// The tag of a table built from an image's own palette colour lookup table.
inline constexpr char paletteColorTableTag[] = "pclut";

// An inclusive range of stored values; a lookup table over it has
// last - first + 1 entries.
struct ValueRange
{
    // The defaults, first 0 and last -1, make an empty range of size 0.
    int first = 0;
    int last = -1;

    bool isEmpty() const { return last < first; }
    // Computed in 64 bits, so the widest range, -2147483648 .. 2147483647, gives 4294967296
    // without overflow.
    qint64 size() const { return isEmpty() ? 0 : qint64(last) - first + 1; }
};

// Colour, opacity and lighting as functions of a value, given by named charts
// of points; the enabled charts merge into one curve that lookup tables
// sample. Every number has 3 fractional digits.
class RenderTable
{
public:
    // copy marks its result Custom, and equals skips name comparison when this table's origin is
    // Builtin.
    enum class Origin : int { Builtin = 0, Default = 1, Custom = 2 };
    // modeName indexes its names by these values, so their order and count must match its list.
    enum class Mode : int { Unknown = 0, Default = 1, Fluoroscopy = 2, Mpr = 3, Mip = 4 };
    enum class Type : int { Absolute = 0, WindowLevel = 1 };
    enum class LutLayout : int { FloatRgba = 0, Rgba8 = 1, Bgra8 = 2, Gray8 = 3, FloatLighting = 4, FloatOpacity = 5 };

    // Flags of the equality tests.
    enum CompareFlag : int { IgnoreHotkey = 1, IgnoreOrigin = 2, IgnoreNames = 4 };

    // The fractional digits that every FixedDecimal member and decimal() are built with.
    static constexpr int digits = 3;
    // A value rounded to the tables' digits.
    static FixedDecimal decimal(double value) { return FixedDecimal(value, digits); }

    // One point of a chart: density is its position along the value axis, and the other fields are
    // the colour, opacity and lighting there. By default opacity is 1 and every other field is 0.
    struct ChartPoint
    {
        FixedDecimal density{0, digits};
        FixedDecimal opacity{1, digits};
        FixedDecimal r{0, digits};
        FixedDecimal g{0, digits};
        FixedDecimal b{0, digits};
        FixedDecimal ambient{0, digits};
        FixedDecimal diffuse{0, digits};
        FixedDecimal specular{0, digits};

        void setColor(const QColor &color);
        void setColor(const QColor &color, double opacity);
        void setColorAndAlpha(const QColor &color);
        void setDefaultLighting();
        bool operator==(const ChartPoint &other) const;
        bool operator!=(const ChartPoint &other) const { return !(*this == other); }
    };
    using Points = QVector<ChartPoint>;

    // A named point list. The name also keys the chart in Settings::charts, and addChart and
    // renameChart keep the two equal. Charts start enabled.
    struct Chart
    {
        QString name;
        Points points;
        bool enabled = true;

        Chart() = default;
        Chart(const QString &name, const Points &points)
            : name(name)
            , points(points)
        {
        }
        bool equals(const Chart &other, int flags) const;
    };

    // A named light at x, y, z with an r, g, b colour; lights start disabled.
    struct Light
    {
        QString name;
        bool enabled = false;
        FixedDecimal x{0, digits};
        FixedDecimal y{0, digits};
        FixedDecimal z{0, digits};
        FixedDecimal r{0, digits};
        FixedDecimal g{0, digits};
        FixedDecimal b{0, digits};

        bool equals(const Light &other, int flags) const;
    };

    // charts is ordered by name, as QMap keeps it. lights keep their order, which the equality
    // tests compare position by position.
    struct Settings
    {
        QMap<QString, Chart> charts;
        QVector<Light> lights;
        FixedDecimal shiny{0, digits};

        bool equals(const Settings &other, int flags) const;
        bool operator==(const Settings &other) const;
        bool operator!=(const Settings &other) const { return !(*this == other); }
        void clear();
        // Absolute densities into percentages of the window.
        void convertToWindowLevel(const Window &window);
    };

    // A default-constructed table is null, Custom, of Unknown mode and Absolute type.
    RenderTable() = default;

    static QString mainChartName();
    static QString derivedChartName();
    static QString modeName(Mode mode);

    // Fields.
    const Settings &settings() const { return m_settings; }
    const Settings &defaultSettings() const { return m_defaultSettings; }
    const QString &name() const { return m_name; }
    const QStringList &tags() const { return m_tags; }
    const QString &defaultHotkey() const { return m_defaultHotkey; }
    Origin origin() const { return m_origin; }
    Mode mode() const { return m_mode; }
    Type type() const { return m_type; }
    bool isNull() const { return m_null; }
    bool isTemporary() const { return m_temporary; }
    // The light and shininess accessors reach into the current settings; the default forms reach
    // into the default settings.
    const QVector<Light> &lights() const { return m_settings.lights; }
    const QVector<Light> &defaultLights() const { return m_defaultSettings.lights; }
    FixedDecimal shiny() const { return m_settings.shiny; }
    FixedDecimal defaultShiny() const { return m_defaultSettings.shiny; }

    void setSettings(const Settings &settings) { m_settings = settings; }
    void setDefaultSettings(const Settings &settings) { m_defaultSettings = settings; }
    void setName(const QString &name) { m_name = name; }
    void setTags(const QStringList &tags) { m_tags = tags; }
    void setDefaultHotkey(const QString &hotkey) { m_defaultHotkey = hotkey; }
    void setOrigin(Origin origin) { m_origin = origin; }
    void setMode(Mode mode) { m_mode = mode; }
    void setType(Type type) { m_type = type; }
    void setNull(bool null) { m_null = null; }
    void setTemporary(bool temporary) { m_temporary = temporary; }
    void setLights(const QVector<Light> &lights) { m_settings.lights = lights; }
    void setShiny(const FixedDecimal &shiny) { m_settings.shiny = shiny; }
    void setDefaultShiny(const FixedDecimal &shiny) { m_defaultSettings.shiny = shiny; }

    // Charts of the current settings (and their default twins).
    QStringList chartNames() const { return m_settings.charts.keys(); }
    // Keys come back in ascending name order, as QMap keeps them.
    QStringList defaultChartNames() const { return m_defaultSettings.charts.keys(); }
    int chartCount() const { return m_settings.charts.size(); }
    int defaultChartCount() const { return m_defaultSettings.charts.size(); }
    bool addChart(const Chart &chart);
    void setDefaultChart(const Chart &chart);
    Points chartPoints(const QString &name) const;
    Points defaultChartPoints(const QString &name) const;
    // Creates a missing chart first.
    Points &mutablePoints(const QString &name);
    void setChartPoints(const QString &name, const Points &points);
    void setDefaultChartPoints(const QString &name, const Points &points);
    bool isChartEnabled(const QString &name) const;
    void setChartEnabled(const QString &name, bool enabled);
    void removeChart(const QString &name);
    bool renameChart(const QString &oldName, const QString &newName);

    bool hasTag(const QString &tag) const;
    void addTag(const QString &tag);
    void removeTag(const QString &tag);

    // Replaces the whole current settings, including charts, lights and shininess, with the
    // defaults.
    void resetToDefaults() { m_settings = m_defaultSettings; }
    RenderTable copy() const;

    // flags ORs CompareFlag values; IgnoreNames covers table, chart and light names alike.
    bool equals(const RenderTable &other, int flags) const;
    // Compares with no flags, so names, origin and hot key all count.
    bool operator==(const RenderTable &other) const { return equals(other, 0); }
    bool operator!=(const RenderTable &other) const { return !equals(other, 0); }

    // JSON form.
    QJsonObject toJson() const;
    static RenderTable fromJson(const QJsonObject &object);
    static QJsonValue typeToJson(Type type);
    static Type typeFromJson(const QJsonValue &value);
    static QString modeToJson(Mode mode);
    static Mode modeFromJson(const QJsonValue &value);
    static QString originToJson(Origin origin);
    static Origin originFromJson(const QJsonValue &value);

    // The render configuration file's "config" element.
    static RenderTable readXml(const QDomElement &element);
    void writeXml(QXmlStreamWriter &writer) const;
    static RenderTable readXmlStream(QXmlStreamReader &reader);

    // Curve operations over the current settings.
    Points mergedPoints() const;
    double pointPosition(const ChartPoint &point, const LinearTransform &rescale, const Window &window) const;
    RenderTable thresholdTable(float level) const;
    RenderTable alphaScaledTable(int alpha) const;
    RenderTable recoloredTable(const QColor &color, bool setAlpha) const;
    RenderTable toWindowLevel(const Window &window) const;
    QVector<float> positionsAtOpacity(const Window &window, const LinearTransform &rescale, float level) const;
    QPair<float, float> opacityRange(const Window &window, float level) const;

    // Lookup tables: last - first + 1 entries of the layout, one per stored
    // value. The make functions return malloc'ed buffers (free them), null
    // for an empty range or when memory is short.
    void fillLut(void *buffer, LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                 const Window &window) const;
    void *makeLut(LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                  const Window &window) const;
    // Only the entries of part (within range), with the values the table over
    // the whole range has there: part.size() entries, the first for part.first.
    void fillLut(void *buffer, LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                 const Window &window, const ValueRange &part) const;
    void *makeLut(LutLayout layout, const ValueRange &range, const LinearTransform &rescale, const Window &window,
                  const ValueRange &part) const;
    void *makeFloatRgbaLut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const;
    void *makeRgba8Lut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const;
    void *makeBgra8Lut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const;
    void *makeGray8Lut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const;
    void *makeLightingLut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const;
    void *makeOpacityLut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const;
    static int lutEntrySize(LutLayout layout);

    // Built-in tables.
    static RenderTable greyLevel(bool inverse);
    static RenderTable greySigmoid();
    static RenderTable spectrum();
    static RenderTable spectrumCubic();
    static RenderTable spectrum2D();
    static RenderTable mapSpectrum();
    static RenderTable lowIntensity(const QColor &color, float opacity);
    static RenderTable highIntensity(const QColor &color, float opacity);
    static RenderTable intensityInterval(const QColor &color, float opacity);
    static RenderTable powerCurve(float exponent, const QColor &color, float opacity);
    // The built-ins registered at start, in order, with their hot keys.
    static QVector<RenderTable> registeredBuiltins();

    // Queries.
    bool isGrayscale() const;
    static bool isGrayscale(const QMap<QString, Chart> &charts);
    static void findSegment(const Points &points, const FixedDecimal &density, int &lower, int &upper);

private:
    // The settings that chart edits, queries and curve operations work on.
    Settings m_settings;
    // What resetToDefaults restores; copy sets it to the source's current settings.
    Settings m_defaultSettings;
    QString m_name;
    QStringList m_tags;
    // Cleared by copy, and skipped by equals under IgnoreHotkey.
    QString m_defaultHotkey;
    Origin m_origin = Origin::Custom;
    Mode m_mode = Mode::Unknown;
    Type m_type = Type::Absolute;
    // True until setNull(false); equals always compares it.
    bool m_null = true;
    bool m_temporary = false;
};

} // namespace Tessal
