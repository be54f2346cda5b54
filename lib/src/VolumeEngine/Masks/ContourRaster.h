#pragma once

// The two-dimensional geometry of a screen contour in normalised device
// coordinates: the exact point test, edge crossings, rectangle classes and
// the contour raster, a complete quadtree of cell classes over the contour's
// bounding box. Classes: 0 outside, 1 inside, 2 on the boundary (points),
// 3 mixed (rectangles and cells).

#include "VolumeEngine/Masks/ContourPointRule.h"

#include <algorithm>
#include <cstdint>

// One allocation: this header, then the cells of every level, 2 bits a cell.
struct ZqContourRaster
{
    float bounds[4];
    float scaleX;
    float scaleY;
    int32_t depth;
    int32_t finestOffset;
    int32_t rootClass;
    int32_t reserved;
    uint8_t *cells;
};

static_assert(sizeof(ZqContourRaster) == 48, "the raster header is 48 bytes");

// Crossings are counted on the ray towards larger y; closed polygon, the
// first edge from point n - 1 to point 0.
int32_t zqContourPointClass(ZqContourPoint point, const ZqContourPoint *polygon, int32_t n);
bool zqContourEdgesCross(const ZqContourPoint *a, int32_t na, const ZqContourPoint *b, int32_t nb);
// 0, 1 or 3 for the rectangle x0, y0, x1, y1 (inclusive).
int32_t zqContourRectClass(const ZqContourPoint *polygon, int32_t n, const float rect[4]);
// xmin, ymin, xmax, ymax; all 0 for no points.
void zqContourBounds(const ZqContourPoint *points, int32_t n, float bounds[4]);

struct ZqThreadPool;

// Null for fewer than 3 points or without memory; released with free.
ZqContourRaster *zqCreateContourRaster(const ZqContourPoint *polygon, int32_t n, int32_t depth);
// The same, the subtrees below the top levels shared out among the pool's
// workers (none: the calling thread builds them all).
ZqContourRaster *zqCreateContourRasterOnPool(const ZqContourPoint *polygon, int32_t n, int32_t depth,
                                             ZqThreadPool *pool);
int32_t zqContourRasterRectClass(const ZqContourRaster *raster, const float rect[4]);

// The finest cell's class at the point, 0 outside the bounds. Inline, as
// is the projection, since both run once per voxel along the outline.
inline int32_t zqContourRasterPointClass(const ZqContourRaster *raster, ZqContourPoint point)
{
    const float *b = raster->bounds;
    if (!(point.x >= b[0] && point.x <= b[2] && point.y >= b[1] && point.y <= b[3]))
        return 0;
    if (raster->depth == 0)
        return raster->rootClass;
    const int64_t last = (int64_t(1) << raster->depth) - 1;
    const int64_t cx = std::clamp<int64_t>(int64_t((point.x - b[0]) * raster->scaleX), 0, last);
    const int64_t cy = std::clamp<int64_t>(int64_t((point.y - b[1]) * raster->scaleY), 0, last);
    const int64_t index = cx + (cy << raster->depth);
    return (raster->cells[raster->finestOffset + (index >> 2)] >> (2 * (index & 3))) & 3;
}

// Projects a voxel through four float rows (x, y, z, constant); false when
// it lies behind the eye (w <= 0).
inline bool zqProjectVoxel(const float rows[16], float x, float y, float z, ZqContourPoint *point)
{
    const float w = rows[12] * x + rows[13] * y + rows[14] * z + rows[15];
    if (!(w > 0.0f))
        return false;
    const float inverse = 1.0f / w;
    point->x = (rows[0] * x + rows[1] * y + rows[2] * z + rows[3]) * inverse;
    point->y = (rows[4] * x + rows[5] * y + rows[6] * z + rows[7]) * inverse;
    return true;
}
