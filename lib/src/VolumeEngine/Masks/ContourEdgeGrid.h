#pragma once

// A contour's edges on a grid over its bounds, for the exact point rule at
// a cost that grows with the edges near the point rather than with the
// whole outline. An edge that spans a column's whole width settles the
// cells of the column below it at once (the upward ray crosses it there)
// and is visited only in the cells it passes through; the few edges that
// end in a column are visited in polygon order, as the rule visits them.

#include "VolumeEngine/Masks/ContourPointRule.h"

#include <cstdint>
#include <vector>

struct ZqContourEdgeGrid
{
    const ZqContourPoint *polygon = nullptr;
    int32_t pointCount = 0;
    // 0 when the polygon is not indexed; the point test then visits every
    // edge.
    int32_t columns = 0;
    int32_t rows = 0;
    float left = 0.0f;
    float bottom = 0.0f;
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    // Per column, the edges with an end in it, in polygon order.
    std::vector<int32_t> endingStart;
    std::vector<int32_t> ending;
    // Per cell (column-major rows), the spanning edges that pass through it.
    std::vector<int32_t> passingStart;
    std::vector<int32_t> passing;
    // Per cell, the parity of the spanning edges above all of the cell.
    std::vector<uint8_t> parityAbove;
};

// Indexes the polygon, which must outlive the grid; a polygon with a
// non-finite coordinate stays unindexed.
void zqBuildContourEdgeGrid(const ZqContourPoint *polygon, int32_t n, ZqContourEdgeGrid &grid);
// The point rule's class of the point: 0 outside, 1 inside, 2 on the outline.
int32_t zqContourGridPointClass(const ZqContourEdgeGrid &grid, ZqContourPoint point);
