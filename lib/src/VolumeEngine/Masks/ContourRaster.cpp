#include "VolumeEngine/Masks/ContourRaster.h"

#include "VolumeEngine/Masks/ContourEdgeGrid.h"
#include "VolumeEngine/Pool/ZqWorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Rect
{
    float x0;
    float y0;
    float x1;
    float y1;
};

int32_t cellClass(const ZqContourRaster *raster, int32_t level, int64_t cx, int64_t cy)
{
    const int64_t index = cx + (cy << level);
    const uint8_t byte = raster->cells[(((int64_t(1) << (2 * (level - 1))) - 1) / 3) + (index >> 2)];
    return (byte >> (2 * (index & 3))) & 3;
}

// Every cell is written once over the zeroed cells; neighbouring subtrees
// built on other threads share bytes, hence the atomic or.
void setCell(ZqContourRaster *raster, int32_t level, int64_t cx, int64_t cy, int32_t c)
{
    const int64_t index = cx + (cy << level);
    uint8_t &byte = raster->cells[(((int64_t(1) << (2 * (level - 1))) - 1) / 3) + (index >> 2)];
    const int shift = int(2 * (index & 3));
    __atomic_fetch_or(&byte, uint8_t(c << shift), __ATOMIC_RELAXED);
}

// Every cell below (cx, cy) of the given level takes the class c.
void fillSubtree(ZqContourRaster *raster, int32_t level, int64_t cx, int64_t cy, int32_t c)
{
    if (c == 0)
        return;
    const uint8_t pattern = uint8_t(c | (c << 2) | (c << 4) | (c << 6));
    for (int32_t l = level + 1; l <= raster->depth; ++l) {
        const int64_t span = int64_t(1) << (l - level);
        const int64_t x0 = cx * span;
        for (int64_t y = cy * span; y < (cy + 1) * span; ++y) {
            if (span >= 4) {
                const int64_t index = x0 + (y << l);
                std::memset(raster->cells + ((int64_t(1) << (2 * (l - 1))) - 1) / 3 + index / 4, pattern,
                            size_t(span / 4));
            } else {
                for (int64_t x = x0; x < x0 + span; ++x)
                    setCell(raster, l, x, y, c);
            }
        }
    }
}

// A cell's class needs only the edges that reach into it: a vertex in the
// cell or a crossed side belongs to such an edge. Each edge's box and each
// cell's rectangle are widened beyond the crossing test's tolerance and
// rounding, so a cell's list keeps every edge the whole polygon would have
// found, and each child takes only what reaches into it from its parent's.
struct RasterBuild
{
    ZqContourRaster *raster;
    const ZqContourPoint *polygon;
    int32_t n;
    // Huge or non-finite coordinates leave every edge in every list.
    bool filtered;
    std::vector<Rect> edgeBoxes;
    // Per edge: direction, length and the margin for its rounding.
    std::vector<double> edgeLines;
    ZqContourEdgeGrid grid;
};

// Twice the crossing test's reach beyond an edge's or a side's ends.
constexpr float toleranceScale = 2.0e-4f;

// Many times the crossing test's rounding at coordinates of this size.
float roundingMargin(float largest)
{
    return 1.0e-5f * (1.0f + largest);
}

bool boxesMeet(const Rect &a, const Rect &b)
{
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Side (a0, a1) against edge (b0, b1), the test of zqContourEdgesCross.
bool segmentsCross(ZqContourPoint a0, ZqContourPoint a1, ZqContourPoint b0, ZqContourPoint b1)
{
    float den = (b1.x - b0.x) * (a1.y - a0.y) - (b1.y - b0.y) * (a1.x - a0.x);
    if (den == 0.0f)
        return false;
    float t = (b0.y - a0.y) * (a1.x - a0.x) - (b0.x - a0.x) * (a1.y - a0.y);
    float s = (b0.y - a0.y) * (b1.x - b0.x) - (b0.x - a0.x) * (b1.y - b0.y);
    // The bounds only work for a positive denominator; an edge pair of the
    // other orientation crosses just as well.
    if (den < 0.0f) {
        den = -den;
        t = -t;
        s = -s;
    }
    const float low = -1.0e-4f * den;
    const float high = 1.0001f * den;
    return t >= low && t <= high && s >= low && s <= high;
}

void prepareEdges(RasterBuild &build)
{
    const ZqContourPoint *p = build.polygon;
    // Beyond this the crossing test's products overflow and it finds
    // crossings anywhere; such polygons keep every edge in every list.
    constexpr float largestFiltered = 1.0e18f;
    build.filtered = true;
    for (int32_t i = 0; i < build.n; ++i)
        if (!(std::fabs(p[i].x) <= largestFiltered && std::fabs(p[i].y) <= largestFiltered))
            build.filtered = false;
    if (!build.filtered)
        return;
    build.edgeBoxes.resize(size_t(build.n));
    build.edgeLines.resize(4 * size_t(build.n));
    for (int32_t i = 0; i < build.n; ++i) {
        const ZqContourPoint a = p[(i + build.n - 1) % build.n];
        const ZqContourPoint b = p[i];
        const float margin =
            roundingMargin(std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y)}));
        const double dx = double(b.x) - a.x;
        const double dy = double(b.y) - a.y;
        double *line = &build.edgeLines[4 * size_t(i)];
        line[0] = dx;
        line[1] = dy;
        line[2] = std::sqrt(dx * dx + dy * dy);
        line[3] = margin;
        const float grow = toleranceScale * std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y)) + margin;
        build.edgeBoxes[size_t(i)] = {std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow,
                                      std::max(a.x, b.x) + grow, std::max(a.y, b.y) + grow};
    }
}

// Whether all of the rectangle lies beyond the margins on one side of the
// edge's line.
bool wholeSideOfLine(const RasterBuild &build, int32_t e, const Rect &r, float rectMargin)
{
    const double *line = &build.edgeLines[4 * size_t(e)];
    const ZqContourPoint a = build.polygon[(e + build.n - 1) % build.n];
    const double reach = 2.0 * line[2] * (line[3] + double(rectMargin));
    int32_t above = 0;
    int32_t below = 0;
    for (int32_t k = 0; k < 4; ++k) {
        const double x = (k & 1) ? r.x1 : r.x0;
        const double y = (k & 2) ? r.y1 : r.y0;
        const double side = line[0] * (y - a.y) - line[1] * (x - a.x);
        above += side > reach;
        below += side < -reach;
    }
    return above == 4 || below == 4;
}

// The edges of the parent's list that reach into the rectangle.
void edgesOfCell(const RasterBuild &build, const std::vector<int32_t> &parent, const Rect &r,
                 std::vector<int32_t> &edges)
{
    edges.clear();
    if (!build.filtered) {
        edges = parent;
        return;
    }
    const float margin =
        roundingMargin(std::max({std::fabs(r.x0), std::fabs(r.y0), std::fabs(r.x1), std::fabs(r.y1)}));
    const float grow = toleranceScale * std::max(r.x1 - r.x0, r.y1 - r.y0) + margin;
    const Rect wide {r.x0 - grow, r.y0 - grow, r.x1 + grow, r.y1 + grow};
    for (const int32_t e : parent)
        if (boxesMeet(build.edgeBoxes[size_t(e)], wide) && !wholeSideOfLine(build, e, wide, margin))
            edges.push_back(e);
}

// zqContourRectClass over a list that holds every edge reaching into the
// cell: a vertex inside or a crossed side makes it mixed.
int32_t cellClassOfEdges(const RasterBuild &build, const std::vector<int32_t> &edges, const Rect &r)
{
    const ZqContourPoint *p = build.polygon;
    const ZqContourPoint corners[4] = {{r.x0, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}};
    for (const int32_t e : edges) {
        if (p[e].x >= r.x0 && p[e].x <= r.x1 && p[e].y >= r.y0 && p[e].y <= r.y1)
            return 3;
        const ZqContourPoint b0 = p[(e + build.n - 1) % build.n];
        for (int32_t side = 0; side < 4; ++side)
            if (segmentsCross(corners[(side + 3) % 4], corners[side], b0, p[e]))
                return 3;
    }
    const ZqContourPoint centre {r.x0 + (r.x1 - r.x0) / 2.0f, r.y0 + (r.y1 - r.y0) / 2.0f};
    return zqContourGridPointClass(build.grid, centre) != 0 ? 1 : 0;
}

// The edge lists of the levels of one walk down the tree.
using LevelEdges = std::vector<std::vector<int32_t>>;

// A subtree left to a worker: its root cell and the root's edges.
struct Subtree
{
    int32_t level;
    int64_t cx;
    int64_t cy;
    Rect r;
    std::vector<int32_t> edges;
};

// Subtrees below this level are built by the workers.
constexpr int32_t subtreeLevel = 3;

void subdivide(const RasterBuild &build, LevelEdges &levels, int32_t level, int64_t cx, int64_t cy, Rect r,
               std::vector<Subtree> *subtrees)
{
    ZqContourRaster *raster = build.raster;
    const std::vector<int32_t> &parent = levels[size_t(level)];
    std::vector<int32_t> &edges = levels[size_t(level) + 1];
    const float mx = r.x0 + (r.x1 - r.x0) / 2.0f;
    const float my = r.y0 + (r.y1 - r.y0) / 2.0f;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            const Rect child {j ? mx : r.x0, k ? my : r.y0, j ? r.x1 : mx, k ? r.y1 : my};
            // The parent's list serves the class too; the child's own list
            // is drawn only for the cells below it.
            const int32_t c = cellClassOfEdges(build, parent, child);
            const int64_t x = 2 * cx + j;
            const int64_t y = 2 * cy + k;
            setCell(raster, level + 1, x, y, c);
            if (level + 1 < raster->depth) {
                if (c == 3) {
                    edgesOfCell(build, parent, child, edges);
                    if (subtrees && level + 1 == subtreeLevel)
                        subtrees->push_back({level + 1, x, y, child, edges});
                    else
                        subdivide(build, levels, level + 1, x, y, child, subtrees);
                } else {
                    fillSubtree(raster, level + 1, x, y, c);
                }
            }
        }
}

struct SubtreeJob
{
    const RasterBuild *build;
    std::vector<Subtree> *subtrees;
};

int32_t buildSubtrees(ZqParallelJob *parallel)
{
    const auto *job = static_cast<const SubtreeJob *>(parallel->userData);
    LevelEdges levels(size_t(job->build->raster->depth) + 1);
    for (int64_t t = parallel->first; t <= parallel->last; ++t) {
        Subtree &subtree = (*job->subtrees)[size_t(t)];
        levels[size_t(subtree.level)].swap(subtree.edges);
        subdivide(*job->build, levels, subtree.level, subtree.cx, subtree.cy, subtree.r, nullptr);
    }
    return 0;
}

bool overlaps(const float a[4], const float b[4])
{
    return a[0] <= b[2] && b[0] <= a[2] && a[1] <= b[3] && b[1] <= a[3];
}

} // namespace

int32_t zqContourPointClass(ZqContourPoint point, const ZqContourPoint *polygon, int32_t n)
{
    return zqContourPointRule(point, polygon, n);
}

bool zqContourEdgesCross(const ZqContourPoint *a, int32_t na, const ZqContourPoint *b, int32_t nb)
{
    for (int32_t i = 0; i < na; ++i)
        for (int32_t j = 0; j < nb; ++j)
            if (segmentsCross(a[(i + na - 1) % na], a[i], b[(j + nb - 1) % nb], b[j]))
                return true;
    return false;
}

int32_t zqContourRectClass(const ZqContourPoint *polygon, int32_t n, const float rect[4])
{
    for (int32_t i = 0; i < n; ++i)
        if (polygon[i].x >= rect[0] && polygon[i].x <= rect[2] && polygon[i].y >= rect[1] && polygon[i].y <= rect[3])
            return 3;
    const ZqContourPoint corners[4] = {{rect[0], rect[1]}, {rect[0], rect[3]}, {rect[2], rect[3]}, {rect[2], rect[1]}};
    if (zqContourEdgesCross(corners, 4, polygon, n))
        return 3;
    const ZqContourPoint centre {rect[0] + (rect[2] - rect[0]) / 2.0f, rect[1] + (rect[3] - rect[1]) / 2.0f};
    return zqContourPointClass(centre, polygon, n) != 0 ? 1 : 0;
}

void zqContourBounds(const ZqContourPoint *points, int32_t n, float bounds[4])
{
    if (n <= 0) {
        std::fill(bounds, bounds + 4, 0.0f);
        return;
    }
    bounds[0] = bounds[2] = points[0].x;
    bounds[1] = bounds[3] = points[0].y;
    for (int32_t i = 1; i < n; ++i) {
        bounds[0] = std::min(bounds[0], points[i].x);
        bounds[1] = std::min(bounds[1], points[i].y);
        bounds[2] = std::max(bounds[2], points[i].x);
        bounds[3] = std::max(bounds[3], points[i].y);
    }
}

ZqContourRaster *zqCreateContourRaster(const ZqContourPoint *polygon, int32_t n, int32_t depth)
{
    return zqCreateContourRasterOnPool(polygon, n, depth, nullptr);
}

ZqContourRaster *zqCreateContourRasterOnPool(const ZqContourPoint *polygon, int32_t n, int32_t depth,
                                             ZqThreadPool *pool)
{
    if (!polygon || n < 3 || depth > 15)
        return nullptr;
    const int64_t cellBytes = depth > 0 ? ((int64_t(1) << (2 * depth)) - 1) / 3 : 0;
    auto *raster = static_cast<ZqContourRaster *>(std::calloc(1, size_t(cellBytes) + sizeof(ZqContourRaster)));
    if (!raster)
        return nullptr;
    zqContourBounds(polygon, n, raster->bounds);
    const float *b = raster->bounds;
    const float cells = std::ldexp(1.0f, std::max(depth, 0));
    raster->scaleX = cells / (b[2] - b[0]);
    raster->scaleY = cells / (b[3] - b[1]);
    raster->depth = std::max(depth, 0);
    raster->finestOffset = depth > 0 ? int32_t(((int64_t(1) << (2 * (depth - 1))) - 1) / 3) : 0;
    raster->cells = reinterpret_cast<uint8_t *>(raster + 1);
    raster->rootClass = zqContourRectClass(polygon, n, b);
    if (depth <= 0)
        return raster;
    if (raster->rootClass == 3) {
        RasterBuild build {raster, polygon, n, false, {}, {}, {}};
        prepareEdges(build);
        zqBuildContourEdgeGrid(polygon, n, build.grid);
        LevelEdges levels(size_t(depth) + 1);
        levels[0].resize(size_t(n));
        for (int32_t i = 0; i < n; ++i)
            levels[0][size_t(i)] = i;
        std::vector<Subtree> subtrees;
        const bool shared = pool && depth > subtreeLevel + 1;
        subdivide(build, levels, 0, 0, 0, {b[0], b[1], b[2], b[3]}, shared ? &subtrees : nullptr);
        if (!subtrees.empty()) {
            SubtreeJob job {&build, &subtrees};
            zqParallelFor(pool, buildSubtrees, 0, int64_t(subtrees.size()) - 1, &job, int32_t(subtrees.size()));
        }
    }
    else
        fillSubtree(raster, 0, 0, 0, raster->rootClass);
    return raster;
}

int32_t zqContourRasterRectClass(const ZqContourRaster *raster, const float rect[4])
{
    const float *b = raster->bounds;
    if (!overlaps(rect, b))
        return 0;
    if (raster->depth == 0)
        return raster->rootClass == 0 ? 0 : 3;
    const bool inside = rect[0] >= b[0] && rect[2] <= b[2] && rect[1] >= b[1] && rect[3] <= b[3];
    int32_t result = inside ? -1 : 0;
    struct Cell
    {
        int32_t level;
        int64_t cx;
        int64_t cy;
        Rect r;
    };
    std::vector<Cell> stack;
    stack.push_back({0, 0, 0, {b[0], b[1], b[2], b[3]}});
    while (!stack.empty()) {
        const Cell cell = stack.back();
        stack.pop_back();
        const float mx = cell.r.x0 + (cell.r.x1 - cell.r.x0) / 2.0f;
        const float my = cell.r.y0 + (cell.r.y1 - cell.r.y0) / 2.0f;
        const int firstColumn = rect[0] > mx ? 1 : 0;
        const int lastColumn = rect[2] >= mx ? 1 : 0;
        const int firstRow = rect[1] > my ? 1 : 0;
        const int lastRow = rect[3] >= my ? 1 : 0;
        for (int k = firstRow; k <= lastRow; ++k)
            for (int j = firstColumn; j <= lastColumn; ++j) {
                const int64_t x = 2 * cell.cx + j;
                const int64_t y = 2 * cell.cy + k;
                const int32_t c = cellClass(raster, cell.level + 1, x, y);
                if (c == 3) {
                    if (cell.level + 1 >= raster->depth)
                        return 3;
                    stack.push_back({cell.level + 1, x, y,
                                     {j ? mx : cell.r.x0, k ? my : cell.r.y0, j ? cell.r.x1 : mx,
                                      k ? cell.r.y1 : my}});
                } else if (result == -1) {
                    result = c;
                } else if (result != c) {
                    return 3;
                }
            }
    }
    return result == -1 ? 3 : result;
}
