/*
 * Tests RenderTable's model, JSON form, curve operations and built-in tables, along with
 * RenderTableGroup matching. A table holds named charts of points whose fields are three-decimal
 * FixedDecimal values. Queries such as mergedPoints, pointPosition and the derived tables read
 * those charts, and window-level tables spread densities 0 to 100 across a window. The helpers
 * make three-decimal values, points with colour and opacity, and non-null tables of a chosen type
 * from a list of charts.
 */
#include "Imaging/RenderTable/RenderTable.h"
#include "Imaging/RenderTable/RenderTableGroup.h"

#include "RecordingLog.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace Tessal;
using Point = RenderTable::ChartPoint;

namespace {

// Three decimals throughout let values such as 16.667 and 163.75 compare exactly.
FixedDecimal dec(double v)
{
    return FixedDecimal(v, 3);
}

// Colour defaults to black; ambient, diffuse and specular keep the ChartPoint defaults.
Point point(double density, double opacity, double r = 0, double g = 0, double b = 0)
{
    Point p;
    p.density = dec(density);
    p.opacity = dec(opacity);
    p.r = dec(r);
    p.g = dec(g);
    p.b = dec(b);
    return p;
}

// Charts are added in order, and addChart refuses a name already present, so names must differ.
RenderTable tableWith(const QVector<RenderTable::Chart> &charts, RenderTable::Type type = RenderTable::Type::Absolute)
{
    RenderTable table;
    table.setNull(false);
    table.setType(type);
    for (const RenderTable::Chart &chart : charts)
        table.addChart(chart);
    return table;
}

} // namespace

TEST(RenderTableModel, DefaultTableIsNullCustomAbsoluteAndNotGrey)
{
    // A default table is null, custom and absolute. Asking it for a missing chart yields no points
    // rather than failing.
    const RenderTable table;
    EXPECT_TRUE(table.isNull());
    EXPECT_EQ(table.origin(), RenderTable::Origin::Custom);
    EXPECT_EQ(table.mode(), RenderTable::Mode::Unknown);
    EXPECT_EQ(table.type(), RenderTable::Type::Absolute);
    EXPECT_EQ(table.chartCount(), 0);
    EXPECT_EQ(table.shiny().value(), 0);
    EXPECT_TRUE(table.chartPoints("any").isEmpty());
    EXPECT_FALSE(table.isGrayscale());
}

TEST(RenderTableModel, DuplicateChartKeepsTheFirstAndWarnsOnce)
{
    TestSupport::LogRecorder log;
    RenderTable table;
    EXPECT_TRUE(table.addChart({"A", {point(0, 1)}}));
    EXPECT_FALSE(table.addChart({"A", {point(5, 1), point(6, 1)}}));
    EXPECT_EQ(table.chartPoints("A").size(), 1);
    EXPECT_EQ(log.messages(Log::Warning), QStringList{"Chart with the name A already exists"});
}

TEST(RenderTableModel, RenameRefusesEmptyAndExistingNames)
{
    RenderTable table = tableWith({{"A", {point(0, 1)}}, {"B", {point(1, 1)}}});
    // Renaming refuses an empty name, a name already in use and a chart that is not there; in each
    // case the charts stay as they were.
    EXPECT_FALSE(table.renameChart("A", ""));
    EXPECT_FALSE(table.renameChart("A", "B"));
    EXPECT_FALSE(table.renameChart("X", "Y"));
    EXPECT_EQ(table.chartNames(), (QStringList{"A", "B"}));
    EXPECT_EQ(table.chartPoints("B").first().density, dec(1));
    EXPECT_TRUE(table.renameChart("A", "C"));
    // After renaming, "C" is listed after "B", and the chart's own name field is updated too.
    EXPECT_EQ(table.chartNames(), (QStringList{"B", "C"}));
    EXPECT_EQ(table.settings().charts.value("C").name, QString("C"));
}

TEST(RenderTableModel, EqualityFlags)
{
    RenderTable a = RenderTable::greyLevel(false);
    RenderTable b = a;
    b.setName("other");
    // Both tables are built-in, so their names are not compared.
    EXPECT_EQ(a, b) << "built-in names are never compared";

    a.setOrigin(RenderTable::Origin::Custom);
    b.setOrigin(RenderTable::Origin::Custom);
    // Once the tables are custom, the differing names count unless IgnoreNames is passed.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.equals(b, RenderTable::IgnoreNames));

    const RenderTable ab = tableWith({{"A", {point(0, 1)}}, {"B", {point(1, 1)}}});
    const RenderTable abc = tableWith({{"A", {point(0, 1)}}, {"B", {point(1, 1)}}, {"C", {point(2, 1)}}});
    EXPECT_FALSE(ab.equals(abc, 0));
    // A different number of charts makes tables unequal whatever is ignored.
    EXPECT_FALSE(ab.equals(abc, RenderTable::IgnoreNames | RenderTable::IgnoreOrigin | RenderTable::IgnoreHotkey));

    const RenderTable xy = tableWith({{"X", {point(0, 1)}}, {"Y", {point(1, 1)}}});
    const RenderTable pq = tableWith({{"P", {point(0, 1)}}, {"Q", {point(1, 1)}}});
    EXPECT_FALSE(xy.equals(pq, 0));
    // Charts named differently but holding the same points compare equal under IgnoreNames.
    EXPECT_TRUE(xy.equals(pq, RenderTable::IgnoreNames));

    Point nan = point(0, 1);
    nan.opacity = FixedDecimal::fromString("NaN", 3);
    const RenderTable withNan = tableWith({{"A", {nan}}});
    // A not-a-number opacity makes a table unequal even to itself, just as NaN is in floating
    // point.
    EXPECT_NE(withNan, withNan);
}

TEST(RenderTableModel, CopyOfBuiltinIsCustomWithCurrentSettingsAsDefaults)
{
    RenderTable source = RenderTable::greyLevel(false);
    source.setDefaultHotkey("Shift+F1");
    const RenderTable copy = source.copy();
    EXPECT_EQ(copy.origin(), RenderTable::Origin::Custom);
    EXPECT_EQ(copy.name(), QString("Copy of %1").arg(source.name()));
    EXPECT_EQ(copy.defaultSettings(), source.settings());
    EXPECT_TRUE(copy.defaultHotkey().isEmpty());
}

TEST(RenderTableModel, TagsIgnoreCaseExceptOnRemoval)
{
    RenderTable table;
    table.addTag("ct");
    // Adding ignores case, so "CT" is not added beside "ct". Removal matches case, so removing
    // "CT" leaves "ct".
    table.addTag("CT");
    EXPECT_EQ(table.tags(), QStringList{"ct"});
    table.removeTag("CT");
    EXPECT_EQ(table.tags(), QStringList{"ct"});
    table.addTag(paletteColorTableTag);
    EXPECT_TRUE(table.hasTag("PCLUT"));
}

TEST(RenderTableGroupTest, BuiltinGroupMatchesEveryWindowLevelTableOnly)
{
    const RenderTableGroup wl = RenderTableGroup::builtin();
    // The built-in group takes window-level tables. A default table is absolute and does not
    // match.
    EXPECT_TRUE(wl.matches(RenderTable::spectrum()));
    EXPECT_FALSE(wl.matches(RenderTable()));
    RenderTableGroup maps("maps", {"MAP"});
    maps.setType(RenderTable::Type::WindowLevel);
    // mapSpectrum carries the tag "Map", so the required "MAP" matches regardless of case;
    // spectrum lacks that tag.
    EXPECT_TRUE(maps.matches(RenderTable::mapSpectrum()));
    EXPECT_FALSE(maps.matches(RenderTable::spectrum()));
}

TEST(RenderTableJson, NullTableIsAnEmptyObjectBothWays)
{
    EXPECT_TRUE(RenderTable().toJson().isEmpty());
    EXPECT_TRUE(RenderTable::fromJson(QJsonObject()).isNull());
}

TEST(RenderTableJson, RoundTripKeepsEveryFieldOfTheForm)
{
    RenderTable table = RenderTable::mapSpectrum();
    table.setMode(RenderTable::Mode::Mip);
    RenderTable::Light light;
    light.name = "key";
    light.enabled = true;
    light.x = dec(0.5);
    table.setLights({light});
    table.setDefaultSettings(table.settings());

    const QJsonObject json = table.toJson();
    // Enumerations are written as lower-case words and decimals as three-decimal text, for example
    // 16.667 for the third map point.
    EXPECT_EQ(json["type"].toString(), QString("wl"));
    EXPECT_EQ(json["mode"].toString(), QString("mip"));
    EXPECT_EQ(json["origin"].toString(), QString("builtin"));
    const QJsonObject first = json["settings"]["charts"][0]["points"][2].toObject();
    EXPECT_EQ(first["d"].toString(), QString("16.667"));

    // Going through JSON text as well checks that the written form parses. Only the hot key may
    // differ afterwards.
    const RenderTable back = RenderTable::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    EXPECT_TRUE(back.equals(table, RenderTable::IgnoreHotkey));
}

TEST(RenderTableJson, WordsReadIgnoringCaseAndFallBack)
{
    struct Case
    {
        const char *type, *mode, *origin;
        RenderTable::Type t;
        RenderTable::Mode m;
        RenderTable::Origin o;
    };
    // Words match in any case. An empty or unknown word falls back to the Absolute type and to
    // Default mode and origin.
    const Case cases[] = {
        {"WL", "MIP", "BuiltIn", RenderTable::Type::WindowLevel, RenderTable::Mode::Mip, RenderTable::Origin::Builtin},
        {"absolute", "mpr", "custom", RenderTable::Type::Absolute, RenderTable::Mode::Mpr, RenderTable::Origin::Custom},
        {"", "fluoroscopy", "x", RenderTable::Type::Absolute, RenderTable::Mode::Default, RenderTable::Origin::Default},
    };
    for (const Case &c : cases) {
        const RenderTable t = RenderTable::fromJson({{"type", c.type}, {"mode", c.mode}, {"origin", c.origin}});
        EXPECT_EQ(t.type(), c.t) << c.type;
        EXPECT_EQ(t.mode(), c.m) << c.mode;
        EXPECT_EQ(t.origin(), c.o) << c.origin;
    }
    RenderTable fluoroscopy;
    fluoroscopy.setNull(false);
    fluoroscopy.setMode(RenderTable::Mode::Fluoroscopy);
    // Fluoroscopy is not read back from its own word, and it is written as "default".
    EXPECT_EQ(fluoroscopy.toJson()["mode"].toString(), QString("default"));
}

TEST(RenderTableJson, MissingOrMistypedMembersBecomeNotANumber)
{
    QJsonObject numberDensity;
    // A JSON number where decimal text is expected becomes not-a-number.
    numberDensity["d"] = 12.5;
    numberDensity["a"] = "0.5";
    QJsonObject chart;
    chart["name"] = "c";
    chart["points"] = QJsonArray{numberDensity};
    QJsonObject emptyChart;
    emptyChart["name"] = "c";
    emptyChart["points"] = QJsonArray();
    QJsonObject light;
    light["name"] = "l";
    QJsonObject settings;
    settings["charts"] = QJsonArray{chart, emptyChart};
    settings["lights"] = QJsonArray{light};
    QJsonObject json;
    json["name"] = "t";
    json["settings"] = settings;
    // "c" appears twice, and the later, empty chart replaces the first, unlike addChart, which
    // keeps the first.
    const RenderTable table = RenderTable::fromJson(json);
    EXPECT_FALSE(table.isNull());
    EXPECT_TRUE(table.chartPoints("c").isEmpty()) << "a later chart of the same name replaces the earlier";
    // A missing shiny is not-a-number, and a light without "enabled" is off.
    EXPECT_FALSE(table.shiny().isFinite());
    EXPECT_FALSE(table.lights().first().enabled);

    settings["charts"] = QJsonArray{chart};
    json["settings"] = settings;
    const RenderTable single = RenderTable::fromJson(json);
    const Point p = single.chartPoints("c").first();
    EXPECT_EQ(p.density.value(), FixedDecimal::notANumber) << "a JSON number is not decimal text";
    EXPECT_EQ(p.opacity, dec(0.5));
    // A chart read without an enabled member counts as enabled.
    EXPECT_TRUE(single.isChartEnabled("c"));
}

TEST(RenderTableJson, GroupKeepsRequiredTagsInOrder)
{
    RenderTableGroup group("g", {"b", "a"});
    const RenderTableGroup back = RenderTableGroup::fromJson(group.toJson());
    EXPECT_EQ(back, group);
    EXPECT_EQ(group.toJson()["tags"].toArray().size(), 2);
}

TEST(RenderTableCurves, MergeOfDisabledAndEqualDensities)
{
    RenderTable table = tableWith({{"A", {point(0, 0), point(100, 1)}}, {"B", {point(50, 1)}}});
    table.setChartEnabled("B", false);
    // The disabled chart B adds nothing, so only A's two points remain.
    const RenderTable::Points merged = table.mergedPoints();
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].density, dec(0));
    EXPECT_EQ(merged[1].density, dec(100));

    const RenderTable same = tableWith({{"A", {point(10, 0.2)}}, {"B", {point(10, 0.3)}}});
    // Points from two charts at the same density merge into one.
    EXPECT_EQ(same.mergedPoints().size(), 1);
}

TEST(RenderTableCurves, MergeBlendsAPointOntoTheCurve)
{
    // At density 50 the ramp A has opacity 0.5 and red 127.5. Merging B's point there (opacity
    // 0.5, red 100) gives opacity 1 and red 163.75.
    const RenderTable table = tableWith({{"A", {point(0, 0), point(100, 1, 255, 255, 255)}}, {"B", {point(50, 0.5, 100)}}});
    const RenderTable::Points merged = table.mergedPoints();
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(merged[1].density, dec(50));
    EXPECT_EQ(merged[1].opacity, dec(1));
    EXPECT_EQ(merged[1].r, dec(163.75));
}

TEST(RenderTableCurves, PointsWithoutDensityAreDroppedWithAWarning)
{
    TestSupport::LogRecorder log;
    Point noDensity = point(0, 1);
    noDensity.density = FixedDecimal::fromString("", 3);
    Point undefinedDensity = point(0, 1);
    undefinedDensity.density = FixedDecimal::fromString("undef", 3);
    Point infinite = point(0, 1);
    infinite.density = FixedDecimal::fromString("+inf", 3);
    // Empty and "undef" densities are dropped, three points in all, with a single warning; +inf is
    // kept.
    const RenderTable table = tableWith({{"A", {point(20, 1), noDensity, point(10, 0.5), undefinedDensity, infinite}},
                                         {"B", {noDensity, point(15, 0.2)}}});
    const RenderTable::Points merged = table.mergedPoints();
    // The merged curve is sorted by density, with +inf last.
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].density, dec(10));
    EXPECT_EQ(merged[1].density, dec(15));
    EXPECT_EQ(merged[2].density, dec(20));
    EXPECT_EQ(merged[3].density.value(), FixedDecimal::plusInfinity);
    ASSERT_EQ(log.messages(Log::Warning).size(), 1);
}

TEST(RenderTableCurves, PointPositionOfWindowLevelTables)
{
    const RenderTable table = tableWith({}, RenderTable::Type::WindowLevel);
    const Window window(40, 400, 0);
    const LinearTransform identity(1, 0);
    // With centre 40 and width 400, density d sits at 40 - 200 + d × 4: density 0 at -160, 50 at
    // 40 and 100 at 240.
    EXPECT_DOUBLE_EQ(table.pointPosition(point(0, 0), identity, window), -160);
    EXPECT_DOUBLE_EQ(table.pointPosition(point(50, 0), identity, window), 40);
    EXPECT_DOUBLE_EQ(table.pointPosition(point(100, 0), identity, window), 240);
    // Without a window the density itself is the position.
    EXPECT_DOUBLE_EQ(table.pointPosition(point(50, 0), identity, Window()), 50);
    // With intercept -1024, the real value 40 lies at stored value 40 + 1024 = 1064.
    EXPECT_DOUBLE_EQ(table.pointPosition(point(50, 0), LinearTransform(1, -1024), window), 1064);
}

TEST(RenderTableCurves, ThresholdAlphaScaleAndRecolour)
{
    const RenderTable ramp = tableWith({{"A", {point(0, 0), point(100, 1)}}});
    // The 0..100 ramp reaches 0.5 at density 50. The threshold table steps there from 0 to 1, with
    // 50.001 as the next three-decimal value.
    const RenderTable::Points threshold = ramp.thresholdTable(0.5f).chartPoints(RenderTable::derivedChartName());
    ASSERT_EQ(threshold.size(), 4);
    const double expected[4][2] = {{0, 0}, {50, 0}, {50.001, 1}, {100, 1}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(threshold[i].density, dec(expected[i][0])) << i;
        EXPECT_EQ(threshold[i].opacity, dec(expected[i][1])) << i;
    }

    // Scale 0 clears every opacity, and scale 255 leaves the top opacity at 1.
    for (const Point &p : ramp.alphaScaledTable(0).chartPoints(RenderTable::derivedChartName()))
        EXPECT_EQ(p.opacity, dec(0));
    EXPECT_EQ(ramp.alphaScaledTable(255).mergedPoints()[1].opacity, dec(1));

    const RenderTable::Points recoloured =
        ramp.recoloredTable(QColor(10, 20, 30, 51), true).chartPoints(RenderTable::derivedChartName());
    // QColor alpha 51 is 0.2 of 255, so opacity 1 becomes 0.2, opacity 0 stays 0, and green takes
    // the colour's 20.
    EXPECT_EQ(recoloured[0].opacity, dec(0));
    EXPECT_EQ(recoloured[1].opacity, dec(0.2));
    EXPECT_EQ(recoloured[1].g, dec(20));

    EXPECT_EQ(RenderTable().thresholdTable(0.5f).chartCount(), 0);
}

TEST(RenderTableCurves, WindowLevelConversionAndOpacityQueries)
{
    const RenderTable absolute = tableWith({{"A", {point(-160, 0), point(240, 1)}}});
    // Absolute positions -160 and 240 under window 40/400 become densities 0 and 100, the inverse
    // of pointPosition.
    const RenderTable wl = absolute.toWindowLevel(Window(40, 400, 0));
    EXPECT_EQ(wl.type(), RenderTable::Type::WindowLevel);
    EXPECT_EQ(wl.chartPoints("A")[0].density, dec(0));
    EXPECT_EQ(wl.chartPoints("A")[1].density, dec(100));
    // A table that is already window-level is returned unchanged, whatever window is given.
    EXPECT_EQ(wl.toWindowLevel(Window(0, 10, 0)), wl);

    // Opacity is 0.5 halfway between positions -160 and 240, at 40.
    const QVector<float> crossings = wl.positionsAtOpacity(Window(40, 400, 0), LinearTransform(1, 0), 0.5f);
    ASSERT_EQ(crossings.size(), 1);
    EXPECT_FLOAT_EQ(crossings[0], 40);

    // Opacity 1 everywhere, carried on past both ends, gives a range unbounded on both sides.
    const QPair<float, float> all = tableWith({{"A", {point(0, 1), point(10, 1)}}}).opacityRange(Window(), 0.5f);
    EXPECT_TRUE(std::isinf(all.first) && all.first < 0);
    EXPECT_TRUE(std::isinf(all.second) && all.second > 0);
    const QPair<float, float> hump =
        tableWith({{"A", {point(0, 0), point(10, 1), point(20, 1), point(30, 0)}}}).opacityRange(Window(), 0.5f);
    // The hump yields 10 and 20, the ends of its plateau at opacity 1.
    EXPECT_FLOAT_EQ(hump.first, 10);
    EXPECT_FLOAT_EQ(hump.second, 20);
}

TEST(RenderTableBuiltins, RegisteredTablesInOrderWithHotkeys)
{
    const QVector<RenderTable> tables = RenderTable::registeredBuiltins();
    // Order, names and hot keys are fixed; Map(spectrum) and Intensity interval have no hot key.
    const QPair<const char *, const char *> expected[] = {
        {"[WL]Grey level", "Shift+F1"},     {"[WL]Grey level (inverse)", "Shift+F2"},
        {"[WL]Grey sigmoid", "Shift+F3"},   {"[WL]Spectrum", "Shift+F4"},
        {"[WL]Spectrum(cubic)", "Shift+F5"}, {"[WL]Spectrum 2D", "Shift+F6"},
        {"[WL]Map(spectrum)", ""},          {"[WL]Intensity interval", ""},
        {"[WL]Low intensity", "Shift+F9"},  {"[WL]High intensity", "Shift+F10"},
    };
    ASSERT_EQ(tables.size(), int(std::size(expected)));
    for (int i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i].name(), QString(expected[i].first));
        EXPECT_EQ(tables[i].defaultHotkey(), QString(expected[i].second));
        EXPECT_EQ(tables[i].origin(), RenderTable::Origin::Builtin);
        EXPECT_EQ(tables[i].type(), RenderTable::Type::WindowLevel);
        EXPECT_FALSE(tables[i].isNull());
    }
    // Index 8 is Low intensity, the one checked for Mpr mode and shiny 60.
    EXPECT_EQ(tables[8].mode(), RenderTable::Mode::Mpr);
    EXPECT_EQ(tables[8].shiny(), dec(60));
}

TEST(RenderTableBuiltins, PointValues)
{
    const RenderTable::Points sigmoid = RenderTable::greySigmoid().chartPoints(RenderTable::mainChartName());
    // The sigmoid holds 101 points, and its opacity passes 0.5 at the middle one.
    ASSERT_EQ(sigmoid.size(), 101);
    EXPECT_EQ(sigmoid[0].opacity, dec(0.002));
    EXPECT_EQ(sigmoid[50].opacity, dec(0.5));
    EXPECT_EQ(sigmoid[100].opacity, dec(0.998));

    const RenderTable::Points cubic = RenderTable::spectrumCubic().chartPoints(RenderTable::mainChartName());
    // Seven points spaced 100/6 apart have opacity (i / 6)³ to three decimals; for example (5 /
    // 6)³ = 0.5787 gives 0.579.
    const double opacities[] = {0, 0.005, 0.037, 0.125, 0.296, 0.579, 1};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(cubic[i].opacity, dec(opacities[i])) << i;
    EXPECT_EQ(cubic[1].density, dec(16.667));
    EXPECT_EQ(cubic[2].b, dec(255));
    EXPECT_EQ(cubic[2].g, dec(127));

    const RenderTable map = RenderTable::mapSpectrum();
    const RenderTable::Points points = map.chartPoints(RenderTable::mainChartName());
    // Besides the 100/6 spacing, the map spectrum adds a point at density 1, right after 0, with
    // red and blue 64 there.
    const double densities[] = {0, 1, 16.667, 33.333, 50, 66.667, 83.333, 100};
    ASSERT_EQ(points.size(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(points[i].density, dec(densities[i])) << i;
    EXPECT_EQ(points[0].opacity, dec(1));
    EXPECT_EQ(points[1].r, dec(64));
    EXPECT_EQ(points[1].b, dec(64));
    EXPECT_EQ(map.tags(), (QStringList{"Map", "Perfusion"}));

    const RenderTable::Points high = RenderTable::highIntensity(Qt::green, 1).chartPoints(RenderTable::derivedChartName());
    // The first derived point sits one three-decimal step under 50, at 49.999.
    EXPECT_EQ(high[0].density, dec(49.999));
    EXPECT_EQ(high[0].diffuse, dec(0.9));
}

TEST(RenderTableBuiltins, GreyTestAndSegmentSearch)
{
    EXPECT_TRUE(RenderTable::greyLevel(false).isGrayscale());
    EXPECT_TRUE(RenderTable::greyLevel(true).isGrayscale());
    EXPECT_FALSE(RenderTable::spectrum().isGrayscale());
    EXPECT_FALSE(RenderTable::spectrum2D().isGrayscale());
    Point nanGreen = point(0, 1, 10, 0, 10);
    nanGreen.g = FixedDecimal::fromString("NaN", 3);
    // A not-a-number green with red and blue equal still counts as grey.
    EXPECT_TRUE(tableWith({{"A", {nanGreen}}}).isGrayscale());

    const RenderTable::Points points = {point(0, 0), point(10, 0), point(20, 0)};
    struct Case
    {
        double density;
        int lower, upper;
    };
    // The cases show the rule. At or below the first point, lower is -1 and upper 0. At or above
    // the last point, upper is -1. Otherwise lower is the last point at or below the density, so
    // density 10 gives 1 and 2.
    const Case cases[] = {{-5, -1, 0}, {0, -1, 0}, {5, 0, 1}, {10, 1, 2}, {20, 2, -1}, {25, 2, -1}};
    for (const Case &c : cases) {
        // Both outputs start at 7, so an index left unset would show.
        int lower = 7, upper = 7;
        RenderTable::findSegment(points, dec(c.density), lower, upper);
        EXPECT_EQ(lower, c.lower) << c.density;
        EXPECT_EQ(upper, c.upper) << c.density;
    }
    int lower = 7, upper = 7;
    RenderTable::findSegment({}, dec(1), lower, upper);
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, -1);
}
