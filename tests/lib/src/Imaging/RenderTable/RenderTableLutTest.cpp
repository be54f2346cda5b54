/*
 * Checks RenderTable::makeLut. It returns a buffer of lookup entries in the chosen LutLayout, one
 * entry for each integer stored value of an inclusive ValueRange. The helpers take ownership of
 * that buffer, build a non-null table from one chart and make three-decimal grey points. The cases
 * cover each layout's bytes, empty input, interpolation, window and rescale handling, saturation,
 * and whether a sub-range matches the same slice of the whole table.
 */
#include "Imaging/RenderTable/RenderTable.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Tessal;
using Layout = RenderTable::LutLayout;

namespace {

// makeLut's buffer is released with std::free, so the unique_ptr cannot use delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
using Lut = std::unique_ptr<unsigned char, FreeDeleter>;

Lut make(const RenderTable &table, Layout layout, ValueRange range, LinearTransform rescale = {1, 0},
         Window window = Window())
{
    return Lut(static_cast<unsigned char *>(table.makeLut(layout, range, rescale, window)));
}

// A default table is null; setNull(false) marks this one as holding a chart.
RenderTable absoluteTable(const QVector<RenderTable::ChartPoint> &points)
{
    RenderTable table;
    table.setNull(false);
    table.addChart({"c", points});
    return table;
}

// Red, green and blue share one value so each point is grey, and every value keeps three decimals.
RenderTable::ChartPoint point(double density, double opacity, double grey)
{
    RenderTable::ChartPoint p;
    p.density = FixedDecimal(density, 3);
    p.opacity = FixedDecimal(opacity, 3);
    p.r = p.g = p.b = FixedDecimal(grey, 3);
    return p;
}

} // namespace

TEST(RenderTableLut, GreyLevelOverAByteRange)
{
    // Window centre 127.5 and width 255 stretch densities 0 to 100 over stored values 0 to 255, so
    // the grey ramp fills the whole byte range.
    const Lut lut = make(RenderTable::greyLevel(false), Layout::Bgra8, {0, 255}, {1, 0}, Window(127.5f, 255, 0));
    const unsigned char *e = lut.get();
    // Bgra8 entries are four bytes: blue, green, red, alpha. Colour stays 255 while alpha climbs
    // from 0 at value 0 to 255 at value 255 and never falls.
    EXPECT_EQ(e[0], 255);
    EXPECT_EQ(e[2], 255);
    EXPECT_EQ(e[3], 0);
    EXPECT_EQ(e[255 * 4 + 3], 255);
    for (int i = 1; i < 256; ++i) {
        EXPECT_EQ(e[i * 4 + 1], 255) << i;
        EXPECT_GE(e[i * 4 + 3], e[(i - 1) * 4 + 3]) << i;
    }
    EXPECT_LT(e[100 * 4 + 3], e[200 * 4 + 3]);
}

TEST(RenderTableLut, EveryLayoutOfOnePointAndTruncation)
{
    RenderTable::ChartPoint p = point(3, 0.5, 0);
    p.r = FixedDecimal(200, 3);
    p.g = FixedDecimal(100, 3);
    p.b = FixedDecimal(50, 3);
    p.ambient = FixedDecimal(0.25, 3);
    p.diffuse = FixedDecimal(0.5, 3);
    p.specular = FixedDecimal(0.75, 3);
    const RenderTable table = absoluteTable({p});
    // Range -2..1 holds four entries, all before the only point at density 3, so each entry
    // repeats that point's values.
    const ValueRange range{-2, 1};

    const Lut bgra = make(table, Layout::Bgra8, range);
    const Lut rgba = make(table, Layout::Rgba8, range);
    const Lut gray = make(table, Layout::Gray8, range);
    const Lut rgbaF = make(table, Layout::FloatRgba, range);
    const Lut lighting = make(table, Layout::FloatLighting, range);
    const Lut opacity = make(table, Layout::FloatOpacity, range);
    for (int i = 0; i < 4; ++i) {
        // Alpha 0.5 × 255 = 127.5 is truncated to 127, not rounded. Rgba8 swaps the first and
        // third bytes.
        EXPECT_EQ(std::vector<int>(bgra.get() + 4 * i, bgra.get() + 4 * i + 4), (std::vector<int>{50, 100, 200, 127}));
        EXPECT_EQ(std::vector<int>(rgba.get() + 4 * i, rgba.get() + 4 * i + 4), (std::vector<int>{200, 100, 50, 127}));
        EXPECT_EQ(gray.get()[i], 100);
        // FloatRgba entries take 16 bytes with colour scaled to 0..1, FloatLighting entries 12
        // bytes from ambient to specular, and FloatOpacity entries 4 bytes.
        float f[4];
        std::memcpy(f, rgbaF.get() + 16 * i, sizeof f);
        EXPECT_FLOAT_EQ(f[0], float(200 / 255.0));
        EXPECT_FLOAT_EQ(f[3], 0.5f);
        std::memcpy(f, lighting.get() + 12 * i, 12);
        EXPECT_FLOAT_EQ(f[0], 0.25f);
        EXPECT_FLOAT_EQ(f[2], 0.75f);
        std::memcpy(f, opacity.get() + 4 * i, 4);
        EXPECT_FLOAT_EQ(f[0], 0.5f);
    }
}

TEST(RenderTableLut, EmptyRangeAndEmptyCurve)
{
    // A range whose first value exceeds its last yields a null buffer. A table with no charts
    // still yields an all-zero buffer of 10 entries of 12 bytes.
    EXPECT_EQ(make(RenderTable::greyLevel(false), Layout::FloatRgba, {5, 4}), nullptr);
    const Lut zeros = make(RenderTable(), Layout::FloatLighting, {0, 9});
    for (int i = 0; i < 10 * 12; ++i)
        ASSERT_EQ(zeros.get()[i], 0) << i;
}

TEST(RenderTableLut, InterpolatesBetweenPointsAndRepeatsTheEnds)
{
    // Both points between 10 and 11 are passed over at 11: the segment from
    // the later one supplies the values from there on.
    const RenderTable table = absoluteTable({point(0, 1, 0), point(10, 1, 100), point(10.2, 1, 150),
                                             point(10.7, 1, 200), point(20, 1, 250)});
    const Lut lut = make(table, Layout::Gray8, {-5, 25});
    // Entry 0 holds value -5, so the +5 offset lets e[v] index stored value v.
    const unsigned char *e = lut.get() + 5;
    EXPECT_EQ(e[-5], 0);
    // Between (0, 0) and (10, 100) grey is linear: value 5 gives 50 and value 9 gives 90.
    EXPECT_EQ(e[5], 50);
    EXPECT_EQ(e[9], 90);
    EXPECT_EQ(e[10], 100);
    // At 11 the segment runs from (10.7, 200) to (20, 250): 200 + 0.3 / 9.3 × 50 ≈ 201.6, which is
    // truncated to 201.
    EXPECT_EQ(e[11], 201);
    EXPECT_EQ(e[20], 250);
    EXPECT_EQ(e[25], 250);
}

TEST(RenderTableLut, InvalidWindowPlacesWindowLevelDensitiesAsValues)
{
    RenderTable table = absoluteTable({point(0, 1, 0), point(100, 1, 200)});
    table.setType(RenderTable::Type::WindowLevel);
    // A zero-width window counts as invalid, so window-level density 50 is placed at value 50,
    // halfway up the 0 to 200 grey ramp.
    const Lut lut = make(table, Layout::Gray8, {0, 100}, {1, 0}, Window(50, 0, 0));
    EXPECT_EQ(lut.get()[50], 100);
}

TEST(RenderTableLut, NegativeSlopeInterpolatesInPositionOrder)
{
    // Real value v * -1: densities 0..100 sit at stored 0..-100.
    const RenderTable table = absoluteTable({point(0, 1, 0), point(100, 1, 200)});
    // Entry 0 is value -100, so e is offset by 100. Stored -50 is real 50, halfway along the ramp.
    const Lut lut = make(table, Layout::Gray8, {-100, 0}, {-1, 0});
    const unsigned char *e = lut.get() + 100;
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[-50], 100);
    EXPECT_EQ(e[-100], 200);
}

TEST(RenderTableLut, ValuesOutsideTheirScalesSaturate)
{
    QJsonObject first;
    first["d"] = "0";
    first["a"] = "1";
    first["r"] = "300";
    first["g"] = "-5";
    first["b"] = "+inf";
    QJsonObject second;
    second["d"] = "10";
    second["r"] = "NaN";
    second["g"] = "10";
    second["b"] = "10";
    QJsonObject chart;
    chart["name"] = "c";
    chart["points"] = QJsonArray{first, second};
    QJsonObject settings;
    settings["charts"] = QJsonArray{chart};
    QJsonObject json;
    json["settings"] = settings;
    const RenderTable table = RenderTable::fromJson(json);
    // Before the first point its own values hold; inside the segment the
    // not-a-number neighbour makes every component not-a-number, read as 0.
    const Lut lut = make(table, Layout::Bgra8, {-1, 5});
    // Value -1 lies before the first point. Blue +inf and red 300 saturate to 255, green -5
    // saturates to 0, and alpha 1 becomes 255.
    EXPECT_EQ(std::vector<int>(lut.get(), lut.get() + 4), (std::vector<int>{255, 0, 255, 255}));
    EXPECT_EQ(std::vector<int>(lut.get() + 8, lut.get() + 12), (std::vector<int>{0, 0, 0, 0}));
    const Lut last = make(table, Layout::Bgra8, {10, 12});
    EXPECT_EQ(std::vector<int>(last.get(), last.get() + 4), (std::vector<int>{10, 10, 0, 0})) << "no \"a\": alpha 0";
    const Lut gray = make(table, Layout::Gray8, {-1, -1});
    EXPECT_EQ(gray.get()[0], 255);
}

TEST(RenderTableLut, PartOfATableHoldsTheWholeTablesEntries)
{
    // Inside a segment entries come from repeated additions: a part must add
    // up from the same start as the whole table.
    const RenderTable sigmoid = RenderTable::greySigmoid();
    const Window window(10, 333.3f, 0);
    const ValueRange whole{-1000, 1000};
    for (Layout layout : {Layout::Bgra8, Layout::FloatRgba, Layout::Gray8}) {
        // The bytes per entry of the layout turn an entry offset into a byte offset into the full
        // buffer.
        const int size = RenderTable::lutEntrySize(layout);
        const Lut full = make(sigmoid, layout, whole, {0.7, -3}, window);
        // The parts are a single entry at the start, an inner span and a span ending at the last
        // value.
        for (ValueRange part : {ValueRange{-1000, -1000}, ValueRange{-150, 170}, ValueRange{3, 1000}}) {
            const Lut piece(static_cast<unsigned char *>(sigmoid.makeLut(layout, whole, {0.7, -3}, window, part)));
            ASSERT_NE(piece, nullptr);
            EXPECT_EQ(std::memcmp(piece.get(), full.get() + (part.first - whole.first) * size, size_t(part.size() * size)), 0)
                << int(layout) << " " << part.first;
        }
    }
}
