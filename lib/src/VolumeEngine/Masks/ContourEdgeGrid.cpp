#include "VolumeEngine/Masks/ContourEdgeGrid.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t maxSide = 1024;
// Past this many list entries per edge the grid gets coarser.
constexpr int64_t entriesPerEdge = 128;
// Covers the rounding of the rule's edge height at a point, many times over.
constexpr double heightSlack = 1.0e-5;
// Normalised device coordinates of the frame run from -1 to 1.
constexpr float frameReach = 2.0f;

// Monotone in v, so that comparing indices never contradicts comparing
// values: index(a) < index(b) implies a < b.
int32_t indexOf(float v, float origin, float scale, int32_t count)
{
    if (count == 1)
        return 0;
    return int32_t(std::min(std::max((v - origin) * scale, 0.0f), float(count - 1)));
}

struct Layout
{
    int32_t columns;
    int32_t rows;
    float left;
    float bottom;
    float scaleX;
    float scaleY;

    int32_t column(float x) const { return indexOf(x, left, scaleX, columns); }
    int32_t row(float y) const { return indexOf(y, bottom, scaleY, rows); }
};

void setAxis(float low, float high, int32_t &count, float &scale)
{
    scale = float(count) / (high - low);
    if (!std::isfinite(scale) || !(scale > 0.0f) || count == 1) {
        count = 1;
        scale = 0.0f;
    }
}

// The rows a spanning edge passes through within column c, widened past the
// rounding of the rule's height at any point of the column.
void passedRows(const Layout &g, ZqContourPoint a, ZqContourPoint b, int32_t c, int32_t &first, int32_t &last)
{
    const double width = 1.0 / double(g.scaleX);
    const double slack = 1.0e-6 * (std::fabs(double(g.left)) + width * g.columns) + 1.0e-3 * width;
    const double x0 = std::max(double(g.left) + c * width - slack, double(std::min(a.x, b.x)));
    const double x1 = std::min(double(g.left) + (c + 1) * width + slack, double(std::max(a.x, b.x)));
    const double slope = (double(b.y) - a.y) / (double(b.x) - a.x);
    const double y0 = a.y + (x0 - a.x) * slope;
    const double y1 = a.y + (x1 - a.x) * slope;
    const double margin = heightSlack * (std::fabs(double(a.y)) + std::fabs(double(b.y))) + 1.0e-30;
    const float low = float(std::min(y0, y1) - 2.0 * margin);
    const float high = float(std::max(y0, y1) + 2.0 * margin);
    first = g.row(low);
    last = g.row(high);
}

} // namespace

void zqBuildContourEdgeGrid(const ZqContourPoint *polygon, int32_t n, ZqContourEdgeGrid &grid)
{
    grid = ZqContourEdgeGrid();
    grid.polygon = polygon;
    grid.pointCount = n;
    if (!polygon || n < 3)
        return;
    float bounds[4] = {polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
    for (int32_t i = 0; i < n; ++i) {
        if (!std::isfinite(polygon[i].x) || !std::isfinite(polygon[i].y))
            return;
        bounds[0] = std::min(bounds[0], polygon[i].x);
        bounds[1] = std::min(bounds[1], polygon[i].y);
        bounds[2] = std::max(bounds[2], polygon[i].x);
        bounds[3] = std::max(bounds[3], polygon[i].y);
    }
    // Points far off the frame would stretch the grid over nothing; cells
    // at the border reach out to them (indices are clamped), so the grid
    // stays exact.
    bounds[0] = std::max(bounds[0], -frameReach);
    bounds[1] = std::max(bounds[1], -frameReach);
    bounds[2] = std::min(bounds[2], frameReach);
    bounds[3] = std::min(bounds[3], frameReach);
    int32_t side = std::clamp(int32_t(std::sqrt(2.0 * n)), 1, maxSide);
    Layout g {};
    std::vector<int32_t> span(2 * size_t(n));
    // Calls visit(edge, column, first row, last row) for each column that an
    // edge spans wholly, under the layout g and the edges' spans.
    auto eachPassed = [&](auto visit) {
        for (int32_t i = 0; i < n; ++i) {
            const ZqContourPoint a = polygon[(i + n - 1) % n];
            const ZqContourPoint b = polygon[i];
            for (int32_t c = span[2 * size_t(i)] + 1; c < span[2 * size_t(i) + 1]; ++c) {
                int32_t first = 0;
                int32_t last = 0;
                passedRows(g, a, b, c, first, last);
                visit(i, c, first, last);
            }
        }
    };
    for (;;) {
        g = {side, side, bounds[0], bounds[1], 0.0f, 0.0f};
        setAxis(bounds[0], bounds[2], g.columns, g.scaleX);
        setAxis(bounds[1], bounds[3], g.rows, g.scaleY);
        for (int32_t i = 0; i < n; ++i) {
            const ZqContourPoint a = polygon[(i + n - 1) % n];
            const ZqContourPoint b = polygon[i];
            span[2 * size_t(i)] = g.column(std::min(a.x, b.x));
            span[2 * size_t(i) + 1] = g.column(std::max(a.x, b.x));
        }
        // Two ending entries per edge and one per passed cell.
        int64_t entries = 2 * int64_t(n);
        eachPassed([&entries](int32_t, int32_t, int32_t first, int32_t last) { entries += last - first + 1; });
        if (entries <= entriesPerEdge * n || side == 1)
            break;
        side = std::max(1, side / 2);
    }

    const size_t cells = size_t(g.columns) * size_t(g.rows);
    std::vector<int32_t> endingStart(size_t(g.columns) + 1, 0);
    std::vector<int32_t> passingStart(cells + 1, 0);
    std::vector<int32_t> aboveFrom(cells + 1, 0);
    for (int32_t i = 0; i < n; ++i) {
        ++endingStart[size_t(span[2 * size_t(i)]) + 1];
        if (span[2 * size_t(i) + 1] != span[2 * size_t(i)])
            ++endingStart[size_t(span[2 * size_t(i) + 1]) + 1];
    }
    eachPassed([&](int32_t, int32_t c, int32_t first, int32_t last) {
        const size_t column = size_t(c) * size_t(g.rows);
        for (int32_t r = first; r <= last; ++r)
            ++passingStart[column + size_t(r) + 1];
        // Rows below first have the edge wholly above them.
        ++aboveFrom[column + size_t(first)];
    });
    for (size_t k = 0; k < size_t(g.columns); ++k)
        endingStart[k + 1] += endingStart[k];
    for (size_t k = 0; k < cells; ++k)
        passingStart[k + 1] += passingStart[k];

    std::vector<int32_t> ending(size_t(endingStart.back()));
    std::vector<int32_t> fill(endingStart.begin(), endingStart.end() - 1);
    for (int32_t i = 0; i < n; ++i) {
        ending[size_t(fill[size_t(span[2 * size_t(i)])]++)] = i;
        if (span[2 * size_t(i) + 1] != span[2 * size_t(i)])
            ending[size_t(fill[size_t(span[2 * size_t(i) + 1])]++)] = i;
    }
    std::vector<int32_t> passing(size_t(passingStart.back()));
    fill.assign(passingStart.begin(), passingStart.end() - 1);
    eachPassed([&](int32_t i, int32_t c, int32_t first, int32_t last) {
        const size_t column = size_t(c) * size_t(g.rows);
        for (int32_t r = first; r <= last; ++r)
            passing[size_t(fill[column + size_t(r)]++)] = i;
    });
    std::vector<uint8_t> parityAbove(cells, 0);
    for (size_t c = 0; c < size_t(g.columns); ++c) {
        int32_t above = 0;
        for (int32_t r = g.rows - 1; r >= 0; --r) {
            const size_t cell = c * size_t(g.rows) + size_t(r);
            parityAbove[cell] = uint8_t(above & 1);
            above += aboveFrom[cell];
        }
    }

    grid.columns = g.columns;
    grid.rows = g.rows;
    grid.left = g.left;
    grid.bottom = g.bottom;
    grid.scaleX = g.scaleX;
    grid.scaleY = g.scaleY;
    grid.endingStart = std::move(endingStart);
    grid.ending = std::move(ending);
    grid.passingStart = std::move(passingStart);
    grid.passing = std::move(passing);
    grid.parityAbove = std::move(parityAbove);
}

int32_t zqContourGridPointClass(const ZqContourEdgeGrid &grid, ZqContourPoint point)
{
    if (grid.columns == 0 || std::isnan(point.x) || std::isnan(point.y))
        return zqContourPointRule(point, grid.polygon, grid.pointCount);
    const int32_t c = indexOf(point.x, grid.left, grid.scaleX, grid.columns);
    const int32_t r = indexOf(point.y, grid.bottom, grid.scaleY, grid.rows);
    const size_t cell = size_t(c) * size_t(grid.rows) + size_t(r);
    int32_t parity = grid.parityAbove[cell];
    // A run of vertical vertices takes in the edges after it; those are
    // not visited again.
    int32_t done = -1;
    for (int32_t k = grid.endingStart[size_t(c)]; k < grid.endingStart[size_t(c) + 1]; ++k) {
        int32_t i = grid.ending[size_t(k)];
        if (i <= done)
            continue;
        if (zqContourPointRuleStep(point.x, point.y, grid.polygon, grid.pointCount, i, parity) != 0)
            return 2;
        done = i;
    }
    // The point lies strictly inside a spanning edge's x range, where no
    // run starts.
    for (int32_t k = grid.passingStart[cell]; k < grid.passingStart[cell + 1]; ++k) {
        int32_t i = grid.passing[size_t(k)];
        if (zqContourPointRuleStep(point.x, point.y, grid.polygon, grid.pointCount, i, parity) != 0)
            return 2;
    }
    return parity;
}
