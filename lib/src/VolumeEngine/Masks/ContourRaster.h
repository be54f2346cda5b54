#pragma once

// The two-dimensional geometry of a screen contour in normalised device
// coordinates: the exact point test, edge crossings, rectangle classes and
// the contour raster, a complete quadtree of cell classes over the contour's
// bounding box. Classes: 0 outside, 1 inside, 2 on the boundary (points),
// 3 mixed (rectangles and cells).

#include <cstdint>

struct ZqContourPoint
{
    float x;
    float y;
};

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

// Null for fewer than 3 points or without memory; released with free.
ZqContourRaster *zqCreateContourRaster(const ZqContourPoint *polygon, int32_t n, int32_t depth);
// The finest cell's class at the point, 0 outside the bounds.
int32_t zqContourRasterPointClass(const ZqContourRaster *raster, ZqContourPoint point);
int32_t zqContourRasterRectClass(const ZqContourRaster *raster, const float rect[4]);

// Projects a voxel through four float rows (x, y, z, constant); false when
// it lies behind the eye (w <= 0).
bool zqProjectVoxel(const float rows[16], float x, float y, float z, ZqContourPoint *point);
