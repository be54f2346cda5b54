/*
 * Marks in a box bitmap the voxels that project inside a contour and that no clip plane removes.
 * zqCutContourNode descends an octree of nodes 4 << level voxels wide and classifies each node
 * against the planes and the contour. Removed or outside nodes stop the descent. Nodes wholly
 * inside with no plane cutting them fill whole rows. Cut nodes recurse, or at level 0 are tested
 * voxel by voxel. A shared stop flag and a progress callback can end the descent early.
 */
#include "VolumeEngine/Masks/ContourCut.h"

#include "VolumeEngine/Masks/ZqMaskEdits.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include <algorithm>
#include <cmath>

namespace {

// Faces of a cell by corner index (bit 0 x, bit 1 y, bit 2 z), each corner
// order going round the face.
constexpr int32_t cellFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};

// A voxel is excluded when a plane's d exceeds the plane value everywhere on the unit cube around
// the voxel centre. For example, p (1, 0, 0, 5) removes x 4, since 4 + 0.5 < 5, and keeps x 5.
bool voxelExcluded(const float *planes, int32_t count, int32_t x, int32_t y, int32_t z)
{
    for (int32_t k = 0; k < count; ++k) {
        const float *p = planes + 4 * k;
        const float s = p[0] * float(x) + p[1] * float(y) + p[2] * float(z);
        const float r = (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])) / 2.0f;
        if (p[3] > s + r)
            return true;
    }
    return false;
}

// 1 when a plane removes the whole box [start, end), 2 when one cuts it.
int32_t classifyNodeBox(const float *planes, int32_t count, const int32_t start[3], const int32_t end[3])
{
    // For p (1, 0, 0, d), start 0 and end 4: c is 2 and h is 2.5, so d above 4.5 removes the box
    // and d above -0.5 cuts it. A removing plane returns 1 at once, even after an earlier plane
    // set 2.
    int32_t result = 0;
    for (int32_t k = 0; k < count; ++k) {
        const float *p = planes + 4 * k;
        float c = 0.0f;
        float h = 0.0f;
        for (int a = 0; a < 3; ++a) {
            const int32_t e = end[a] - start[a];
            c += p[a] * (float(start[a]) + float(e) / 2.0f);
            h += std::fabs(p[a]) * float(e + 1);
        }
        h /= 2.0f;
        if (p[3] > c + h)
            return 1;
        if (p[3] > c - h)
            result = 2;
    }
    return result;
}

bool voxelInContour(const ZqContourCutJob *job, int32_t x, int32_t y, int32_t z)
{
    ZqContourPoint point;
    // A voxel that does not project, being behind the eye, is never in the contour.
    if (!zqProjectVoxel(job->rows, float(x), float(y), float(z), &point))
        return false;
    if (job->raster) {
        // Raster class 3 leaves the point undecided, so the grid or the polygon decides.
        const int32_t cell = zqContourRasterPointClass(job->raster, point);
        if (cell != 3)
            return cell == 1;
    }
    if (job->grid)
        return zqContourGridPointClass(*job->grid, point) == 1;
    return zqContourPointClass(point, job->polygon, job->pointCount) == 1;
}

void setBoxRows(const ZqContourCutJob *job, const int32_t start[3], const int32_t end[3])
{
    const int64_t height = int64_t(job->box[4]) - job->box[1] + 1;
    for (int32_t z = start[2]; z < end[2]; ++z)
        for (int32_t y = start[1]; y < end[1]; ++y) {
            // Each (y, z) of the job box owns one row of rowBits bits; the bits for x start..end-1
            // are set.
            const int64_t row = job->rowBits * ((int64_t(z) - job->box[2]) * height + (y - job->box[1]));
            zqSetBitRange(job->bitmap, row + (start[0] - job->box[0]), row + (end[0] - 1 - job->box[0]));
        }
}

bool eyeInside(const ZqContourCutJob *job, const int32_t start[3], const int32_t end[3])
{
    // A node whose half-voxel-extended box holds the eye skips the contour test and is handled as
    // cut.
    if (!job->hasEye)
        return false;
    for (int a = 0; a < 3; ++a)
        if (!(job->eye[a] >= start[a] - 0.5 && job->eye[a] <= end[a] - 0.5))
            return false;
    return true;
}

} // namespace

int32_t zqContourNodeClass(int32_t x, int32_t y, int32_t z, int32_t nodeSize, const ZqContourPoint *polygon,
                           int32_t pointCount, const ZqContourRaster *raster, const float rows[16])
{
    // Without a polygon, every cell counts as inside.
    if (!polygon)
        return 1;
    ZqContourPoint corners[8];
    for (int32_t k = 0; k < 8; ++k) {
        // Corners sit at the first and last voxel of the cell on each axis.
        const int32_t d = nodeSize - 1;
        // A corner behind the eye leaves the cell's outline unknown.
        if (!zqProjectVoxel(rows, float(x + ((k & 1) ? d : 0)), float(y + ((k & 2) ? d : 0)),
                            float(z + ((k & 4) ? d : 0)), &corners[k]))
            return 2;
    }
    if (raster) {
        float rect[4] = {corners[0].x, corners[0].y, corners[0].x, corners[0].y};
        for (const ZqContourPoint &p : corners) {
            rect[0] = std::min(rect[0], p.x);
            rect[1] = std::min(rect[1], p.y);
            rect[2] = std::max(rect[2], p.x);
            rect[3] = std::max(rect[3], p.y);
        }
        // The raster judges the bounding rectangle of the projected corners; its undecided answer
        // 3 becomes cut.
        const int32_t c = zqContourRasterRectClass(raster, rect);
        if (c != 3)
            return c;
        return 2;
    }
    int32_t inside = 0;
    for (const ZqContourPoint &p : corners) {
        const int32_t c = zqContourPointClass(p, polygon, pointCount);
        // A corner on the outline is outside itself while its neighbours
        // may be inside.
        if (c == 2)
            return 2;
        inside += c;
    }
    if (inside != 0 && inside != 8)
        return 2;
    // Corners all on one side are not enough: a polygon point inside or on a face, or a polygon
    // edge crossing a face edge, means the outline passes through the cell.
    for (const auto &face : cellFaces) {
        const ZqContourPoint quad[4] = {corners[face[0]], corners[face[1]], corners[face[2]], corners[face[3]]};
        for (int32_t i = 0; i < pointCount; ++i)
            if (zqContourPointClass(polygon[i], quad, 4) != 0)
                return 2;
        if (zqContourEdgesCross(polygon, pointCount, quad, 4))
            return 2;
    }
    return inside == 8 ? 1 : 0;
}

bool zqContourCutStopped(const ZqContourCutJob *job)
{
    // With no stop flag, the progress callback is never polled.
    if (!job->stop)
        return false;
    if (job->stop->load(std::memory_order_relaxed) != 0)
        return true;
    if (job->progress && job->progress(job->progressData) != 0) {
        // Storing the flag lets every later call see the stop without polling progress again.
        job->stop->store(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void zqCutContourNode(const ZqContourCutJob *job, const int32_t counts[][3], int32_t level, int32_t a, int32_t b,
                      int32_t c)
{
    if (zqContourCutStopped(job))
        return;
    const int32_t node[3] = {a, b, c};
    // Level 0 nodes are 4 voxels wide and level 2 nodes are 16.
    const int32_t size = 4 << level;
    int32_t start[3];
    int32_t end[3];
    for (int k = 0; k < 3; ++k) {
        // counts[level] holds the number of nodes per axis, and child indices beyond it are
        // ignored.
        if (node[k] < 0 || node[k] >= counts[level][k])
            return;
        // Example: size 16, node 1 and box low 20 give start 20 instead of 16.
        start[k] = std::max({size * node[k], job->box[k], 0});
        end[k] = std::min({size * (node[k] + 1), job->box[3 + k] + 1, job->volume->size[k]});
        if (start[k] >= end[k])
            return;
    }
    const int32_t planes = classifyNodeBox(job->planes, job->planeCount, start, end);
    if (planes == 1)
        return;
    int32_t nodeClass = 2;
    if (!eyeInside(job, start, end)) {
        nodeClass = zqContourNodeClass(size * a, size * b, size * c, size, job->polygon, job->pointCount, job->raster,
                                       job->rows);
        if (nodeClass == 0)
            return;
        // A node inside the contour with no plane touching it fills whole rows without per-voxel
        // tests.
        if (nodeClass == 1 && planes == 0) {
            setBoxRows(job, start, end);
            return;
        }
    }
    // Straddling planes are settled on smaller cells too.
    if ((nodeClass == 2 || planes == 2) && level > 0) {
        for (int32_t child = 0; child < 8; ++child)
            zqCutContourNode(job, counts, level - 1, 2 * a + (child & 1), 2 * b + ((child >> 1) & 1),
                             2 * c + ((child >> 2) & 1));
        return;
    }
    // Level 0 nodes that are still cut, and nodes inside the contour but cut by a plane, get
    // per-voxel tests here.
    const int64_t height = int64_t(job->box[4]) - job->box[1] + 1;
    for (int32_t z = start[2]; z < end[2]; ++z)
        for (int32_t y = start[1]; y < end[1]; ++y) {
            // Rows of outline voxels may each visit many edges.
            if (nodeClass != 1 && zqContourCutStopped(job))
                return;
            const int64_t row = job->rowBits * ((int64_t(z) - job->box[2]) * height + (y - job->box[1]));
            for (int32_t x = start[0]; x < end[0]; ++x) {
                if (planes == 2 && voxelExcluded(job->planes, job->planeCount, x, y, z))
                    continue;
                // The contour test is skipped for voxels of a node wholly inside the contour.
                if (nodeClass != 1 && job->polygon && !voxelInContour(job, x, y, z))
                    continue;
                const int64_t bit = row + (x - job->box[0]);
                job->bitmap[bit >> 5] |= 1u << (bit & 31);
            }
        }
}
