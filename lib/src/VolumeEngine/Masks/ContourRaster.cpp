#include "VolumeEngine/Masks/ContourRaster.h"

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

void setCell(ZqContourRaster *raster, int32_t level, int64_t cx, int64_t cy, int32_t c)
{
    const int64_t index = cx + (cy << level);
    uint8_t &byte = raster->cells[(((int64_t(1) << (2 * (level - 1))) - 1) / 3) + (index >> 2)];
    const int shift = int(2 * (index & 3));
    byte = uint8_t((byte & ~(3 << shift)) | (c << shift));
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

void subdivide(ZqContourRaster *raster, const ZqContourPoint *polygon, int32_t n, int32_t level, int64_t cx,
               int64_t cy, Rect r)
{
    const float mx = r.x0 + (r.x1 - r.x0) / 2.0f;
    const float my = r.y0 + (r.y1 - r.y0) / 2.0f;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            const Rect child {j ? mx : r.x0, k ? my : r.y0, j ? r.x1 : mx, k ? r.y1 : my};
            const float rect[4] = {child.x0, child.y0, child.x1, child.y1};
            const int32_t c = zqContourRectClass(polygon, n, rect);
            const int64_t x = 2 * cx + j;
            const int64_t y = 2 * cy + k;
            setCell(raster, level + 1, x, y, c);
            if (level + 1 < raster->depth) {
                if (c == 3)
                    subdivide(raster, polygon, n, level + 1, x, y, child);
                else
                    fillSubtree(raster, level + 1, x, y, c);
            }
        }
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
    for (int32_t i = 0; i < na; ++i) {
        const ZqContourPoint a0 = a[(i + na - 1) % na];
        const ZqContourPoint a1 = a[i];
        for (int32_t j = 0; j < nb; ++j) {
            const ZqContourPoint b0 = b[(j + nb - 1) % nb];
            const ZqContourPoint b1 = b[j];
            float den = (b1.x - b0.x) * (a1.y - a0.y) - (b1.y - b0.y) * (a1.x - a0.x);
            if (den == 0.0f)
                continue;
            float t = (b0.y - a0.y) * (a1.x - a0.x) - (b0.x - a0.x) * (a1.y - a0.y);
            float s = (b0.y - a0.y) * (b1.x - b0.x) - (b0.x - a0.x) * (b1.y - b0.y);
            // The bounds only work for a positive denominator; an edge pair of
            // the other orientation crosses just as well.
            if (den < 0.0f) {
                den = -den;
                t = -t;
                s = -s;
            }
            const float low = -1.0e-4f * den;
            const float high = 1.0001f * den;
            if (t >= low && t <= high && s >= low && s <= high)
                return true;
        }
    }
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
    if (raster->rootClass == 3)
        subdivide(raster, polygon, n, 0, 0, 0, {b[0], b[1], b[2], b[3]});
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
