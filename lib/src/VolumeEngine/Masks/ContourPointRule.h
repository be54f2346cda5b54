#pragma once

// The exact point rule of a screen contour: 0 outside, 1 inside, 2 on the
// boundary. Host and device code share it, so a voxel gets the same answer
// from the software selection and the CUDA kernels.

#include <cstdint>

#if defined(__CUDACC__)
#define ZQ_HOST_DEVICE __host__ __device__
#else
#define ZQ_HOST_DEVICE
#endif

struct ZqContourPoint
{
    float x;
    float y;
};

// One edge of the point rule, the edge from point i - 1 to point i: 2 when
// the point lies on it, else 0 with the parity updated. A run of vertices
// on the point's vertical line counts as one vertex and leaves i at the
// run's last vertex, so the caller goes on after it.
ZQ_HOST_DEVICE inline int32_t zqContourPointRuleStep(float px, float py, const ZqContourPoint *polygon, int32_t n,
                                                     int32_t &i, int32_t &parity)
{
    const ZqContourPoint prev = polygon[(i + n - 1) % n];
    const ZqContourPoint cur = polygon[i];
    if (py > prev.y && py > cur.y)
        return 0;
    if (px < (prev.x < cur.x ? prev.x : cur.x) || px > (prev.x > cur.x ? prev.x : cur.x))
        return 0;
    if (prev.x == cur.x)
        return py >= prev.y || py >= cur.y ? 2 : 0;
    if (px == prev.x)
        return 0;
    if (px == cur.x) {
        if (py == cur.y)
            return 2;
        int32_t last = i;
        const int32_t stop = (i + n - 1) % n;
        while ((last + 1) % n != stop && (last + 1) % n != i && polygon[(last + 1) % n].x == cur.x)
            ++last;
        const float yEnd = polygon[last % n].y;
        const ZqContourPoint next = polygon[(last + 1) % n];
        i = last;
        if (py > cur.y && py > yEnd)
            return 0;
        if (py >= yEnd || py >= cur.y)
            return 2;
        if ((prev.x - cur.x) * (next.x - cur.x) < 0.0f && py < yEnd)
            parity ^= 1;
        return 0;
    }
    const float ye = prev.y + (px - prev.x) * (cur.y - prev.y) / (cur.x - prev.x);
    if (py == ye)
        return 2;
    if (py < ye)
        parity ^= 1;
    return 0;
}

// Crossings are counted on the ray towards larger y; closed polygon, the
// first edge from point n - 1 to point 0.
ZQ_HOST_DEVICE inline int32_t zqContourPointRule(ZqContourPoint point, const ZqContourPoint *polygon, int32_t n)
{
    int32_t parity = 0;
    for (int32_t i = 0; i < n; ++i)
        if (zqContourPointRuleStep(point.x, point.y, polygon, n, i, parity) != 0)
            return 2;
    return parity;
}
