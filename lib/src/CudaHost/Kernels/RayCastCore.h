#pragma once

// The per-pixel work of the ray-cast kernels: a device pixel becomes a ray in
// the first chosen layer's voxel space, bounded by the box, the clip planes,
// the depth buffer and the option ranges, then walked in steps of one voxel
// through pre-integrated tables (or reduced to one value per mask in the
// projection modes) and composited in front of the frame pixel. Templated on
// the texture accessor: tex3D under nvcc, the emulation on the CPU.

#include "CudaHost/Kernels/FrameKernelCores.h"
#include "CudaHost/Kernels/RayCastRecords.h"

#include <math.h>
#include <string.h>

namespace raycast {

constexpr float largest = 3.4028235e38f;
constexpr int32_t maxLayers = 4;

enum Family : int32_t { Shaded = 0, Unshaded = 1, FractionalStep = 2 };

struct Vec
{
    float x, y, z;
};

__host__ __device__ inline Vec vec(float x, float y, float z)
{
    Vec v{x, y, z};
    return v;
}
__host__ __device__ inline Vec operator+(Vec a, Vec b) { return vec(a.x + b.x, a.y + b.y, a.z + b.z); }
__host__ __device__ inline Vec operator-(Vec a, Vec b) { return vec(a.x - b.x, a.y - b.y, a.z - b.z); }
__host__ __device__ inline Vec operator*(float s, Vec a) { return vec(s * a.x, s * a.y, s * a.z); }
__host__ __device__ inline float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
__host__ __device__ inline Vec normalised(Vec a)
{
    const float l2 = dot(a, a);
    return l2 > 0.0f ? (1.0f / sqrtf(l2)) * a : a;
}
__host__ __device__ inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Rows 0-2 of a row-major matrix applied to (v, w).
__host__ __device__ inline Vec apply(const float *m, Vec v, float w)
{
    return vec(m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * w, m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7] * w,
               m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11] * w);
}

__host__ __device__ inline const float *opacityTable(const uint8_t *tables, int mask)
{
    return reinterpret_cast<const float *>(tables + size_t(mask) * zqCudaTransferBlockBytes
                                           + zqCudaTransferOpacityOffset);
}
// Colour table k of a mask: three floats per entry.
__host__ __device__ inline const float *colourTable(const uint8_t *tables, int mask, int k)
{
    return reinterpret_cast<const float *>(tables + size_t(mask) * zqCudaTransferBlockBytes
                                           + zqCudaTransferColourOffset + size_t(k) * zqCudaTransferEntries * 12);
}
__host__ __device__ inline uint32_t scaleWord(const uint8_t *tables, int mask)
{
    return *reinterpret_cast<const uint32_t *>(tables + size_t(mask) * zqCudaTransferBlockBytes);
}
// Entry v + 1 holds value v.
__host__ __device__ inline float integral(const float *table, int v) { return table[v + 1]; }
__host__ __device__ inline Vec colourIntegral(const float *table, int v)
{
    const float *e = table + size_t(v + 1) * 3;
    return vec(e[0], e[1], e[2]);
}

// Whether a mask's bitmap cuts the voxel at texture coordinate tc.
__host__ __device__ inline bool cut(const CudaLayerContext &c, int mask, Vec tc)
{
    if (!c.bitmaps || !((c.bitmapSet >> mask) & 1u))
        return false;
    const int sx = c.sizeX, sy = c.sizeY, sz = c.sizeZ;
    int x = int(floorf(tc.x * sx)), y = int(floorf(tc.y * sy)), z = int(floorf(tc.z * sz));
    x = x < 0 ? 0 : (x >= sx ? sx - 1 : x);
    y = y < 0 ? 0 : (y >= sy ? sy - 1 : y);
    z = z < 0 ? 0 : (z >= sz ? sz - 1 : z);
    const uint64_t rowBits = uint64_t((sx - 1) / 32) * 32 + 32;
    const uint64_t bit = rowBits * uint64_t(y) + uint64_t(x) + rowBits * uint64_t(sy) * uint64_t(z);
    const uint32_t *words = c.bitmaps + uint64_t(mask) * c.bitmapWords;
    return (words[bit >> 5] >> (bit & 31)) & 1u;
}

// One layer of a walk: its context, where the ray lies in its voxel space.
struct LayerRay
{
    const CudaLayerContext *context;
    Vec origin;
    Vec direction;
    Vec size;
};

__host__ __device__ inline Vec textureCoordinate(const LayerRay &l, float s, float k)
{
    const Vec p = l.origin + (s / k) * l.direction;
    return vec((p.x + 0.5f) / l.size.x, (p.y + 0.5f) / l.size.y, (p.z + 0.5f) / l.size.z);
}

template <class Texture>
__host__ __device__ inline int storedValue(const Texture &texture, Vec tc)
{
    return int(texture.fetch(tc.x, tc.y, tc.z) * 65535.0f);
}

// Central differences at plus and minus half a voxel, in fetch units.
template <class Texture>
__host__ __device__ inline Vec gradientAt(const Texture &texture, const LayerRay &l, Vec tc)
{
    const float hx = 0.5f / l.size.x, hy = 0.5f / l.size.y, hz = 0.5f / l.size.z;
    return vec(texture.fetch(tc.x + hx, tc.y, tc.z) - texture.fetch(tc.x - hx, tc.y, tc.z),
               texture.fetch(tc.x, tc.y + hy, tc.z) - texture.fetch(tc.x, tc.y - hy, tc.z),
               texture.fetch(tc.x, tc.y, tc.z + hz) - texture.fetch(tc.x, tc.y, tc.z - hz));
}

struct Accumulator
{
    float alpha;
    Vec colour;
};

struct Shading
{
    int32_t lightKind;
    Vec light;
    Vec view;
    float specularCut;
};

// One segment of one mask from value vp to v over h steps; false when it
// contributes nothing.
template <class Texture>
__host__ __device__ inline bool segmentColour(const Texture &texture, const CUDA_DEVICE_CONTEXT &dc, const LayerRay &l,
                                              const uint8_t *tables, int mask, int vp, int v, float h, Vec startTc,
                                              bool lit, bool firstSegment, Vec entryNormal, const Shading &shading,
                                              float *alphaOut, Vec *colourOut)
{
    if (vp < 0 || v < 0)
        return false;
    const CudaLayerContext &c = *l.context;
    if (v == vp)
        vp = v - 1;
    const float *I = opacityTable(tables, mask);
    const float inverse = 1.0f / float(v - vp);
    float alpha = (integral(I, v) - integral(I, vp)) * h * inverse;
    float w = h * inverse;
    if (alpha <= dc.minimumOpacity)
        return false;
    const bool modulated = (c.thresholdSet >> mask) & 1u;
    Vec g = vec(0.0f, 0.0f, 0.0f);
    if (modulated || lit)
        g = gradientAt(texture, l, startTc);
    if (modulated) {
        const float threshold = float(scaleWord(tables, mask) >> 16) / 16.0f;
        float q = threshold > 0.0f ? clamp01(sqrtf(dot(g, g)) * 65535.0f / threshold) : 1.0f;
        q *= q;
        alpha *= q;
        w *= q;
        if (alpha < dc.minimumOpacity)
            return false;
    }
    const float *T0 = colourTable(tables, mask, 0);
    Vec colour = vec(0.0f, 0.0f, 0.0f);
    if (!lit || ((c.unlitSet >> mask) & 1u))
        colour = w * (colourIntegral(T0, v) - colourIntegral(T0, vp));
    if (lit) {
        const Vec N = firstSegment ? normalised(entryNormal) : normalised(g);
        Vec L = shading.light;
        if (shading.lightKind != 1321) {
            const Vec position = vec(startTc.x * l.size.x, startTc.y * l.size.y, startTc.z * l.size.z);
            L = normalised(shading.light - position);
        }
        const float nl = dot(N, L);
        const float diffuse = dot(shading.view, N) < 0.0f ? clamp01(-nl) : clamp01(nl);
        const Vec R = (2.0f * nl) * N - L;
        const float rv = dot(shading.view, R);
        float specular = 0.0f;
        if (rv > shading.specularCut && diffuse >= 0.001f)
            specular = powf(rv, float(scaleWord(tables, mask) & 0xffffu) / 255.0f);
        const float *T1 = colourTable(tables, mask, 1);
        colour = colour + (w * diffuse) * (colourIntegral(T1, v) - colourIntegral(T1, vp));
        if (specular != 0.0f) {
            const float *T2 = colourTable(tables, mask, 2);
            colour = colour + (w * specular) * (colourIntegral(T2, v) - colourIntegral(T2, vp));
        }
    }
    *alphaOut = alpha;
    *colourOut = colour;
    return true;
}

__host__ __device__ inline bool composite(Accumulator &acc, float alpha, Vec colour, float termination)
{
    const float rest = 1.0f - acc.alpha;
    acc.colour = acc.colour + rest * vec(clamp01(colour.x), clamp01(colour.y), clamp01(colour.z));
    acc.alpha += rest * alpha;
    return acc.alpha >= termination;
}

// The walk state of one layer: the value at the last sample and the masks
// present there.
struct LayerWalk
{
    int value;
    uint32_t present;
};

// Samples one layer at s: the value (texture fetched once) and the set of
// active masks that keep the voxel.
template <class Texture>
__host__ __device__ inline LayerWalk sampleLayer(const Texture &texture, const LayerRay &l, uint32_t active, float s,
                                                 float k)
{
    const Vec tc = textureCoordinate(l, s, k);
    LayerWalk w;
    w.value = storedValue(texture, tc);
    w.present = 0;
    for (int m = 0; m < l.context->maskCount && m < 32; ++m)
        if (((active >> m) & 1u) && !cut(*l.context, m, tc))
            w.present |= 1u << m;
    return w;
}

// The projection modes: one value per mask over whole steps from the entry
// and one sample at the exit.
template <class Texture>
__host__ __device__ inline void projectRay(const Texture &texture, const LayerRay &l, int mode, float s0, float s1,
                                           float k, uint32_t active, Accumulator &acc)
{
    const CudaLayerContext &c = *l.context;
    int best[32];
    float sums[32];
    float weights[32];
    const int masks = c.maskCount < 32 ? c.maskCount : 32;
    for (int m = 0; m < masks; ++m) {
        best[m] = mode == 1007 ? 65536 : -1;
        sums[m] = 0.0f;
        weights[m] = 0.0f;
    }
    const float span = s1 - s0;
    const int whole = span > 0.0f ? int(ceilf(span)) : 0;
    const int samples = mode == 1006 ? 1 : whole + 1;
    for (int j = 0; j < samples; ++j) {
        const bool exitSample = mode != 1006 && j == whole;
        const float s = exitSample ? s1 : s0 + float(j);
        const float weight = exitSample ? span - float(whole - 1 < 0 ? 0 : whole - 1) : 1.0f;
        const LayerWalk sample = sampleLayer(texture, l, active, s, k);
        for (int m = 0; m < masks; ++m) {
            if (!((sample.present >> m) & 1u))
                continue;
            const int v = sample.value;
            if (mode == 1007)
                best[m] = v < best[m] ? v : best[m];
            else if (mode == 1008) {
                sums[m] += weight * float(v);
                weights[m] += weight;
            } else
                best[m] = v > best[m] ? v : best[m];
        }
    }
    for (int m = masks - 1; m >= 0; --m) {
        if (!((active >> m) & 1u))
            continue;
        int V;
        if (mode == 1008)
            V = weights[m] > 0.0f ? int(sums[m] / weights[m] + 0.5f) : 0;
        else if (mode == 1007)
            V = best[m] == 65536 ? 0 : best[m];
        else
            V = best[m] < 0 ? 0 : best[m];
        const float *I = opacityTable(c.tablesA, m);
        const float *T0 = colourTable(c.tablesA, m, 0);
        const float alpha = integral(I, V) - integral(I, V - 1);
        const Vec colour = colourIntegral(T0, V) - colourIntegral(T0, V - 1);
        if (composite(acc, alpha, colour, 1.0f))
            return;
    }
}

// The jitter of pixel i in [0, 1).
__host__ __device__ inline float jitter(int64_t i)
{
    int64_t x = int64_t(int32_t(uint32_t(i)));
    for (int r = 0; r < 10; ++r) {
        int64_t t = (x * 48271) % int64_t(4294967295LL);
        if (int32_t(uint32_t(t)) < 0)
            t += 2;
        x = int64_t(uint32_t(t));
    }
    return float(uint32_t(x) & 0x7fffffffu) / 2147483648.0f;
}

// The pixel's ray in view coordinates; false for no ray. dz is the view z
// component of the direction.
__host__ __device__ inline bool viewRay(int kind, float vx, float vy, float n, Vec *origin, Vec *direction, float *dz)
{
    if (kind == 1) {
        *origin = vec(vx, vy, 0.0f);
        *direction = vec(0.0f, 0.0f, 1.0f);
        *dz = 1.0f;
        return true;
    }
    *origin = vec(0.0f, 0.0f, 0.0f);
    *dz = n;
    if (kind == 2) {
        *direction = vec(vx, vy, n);
        return true;
    }
    const float r = sqrtf(vx * vx + vy * vy);
    float a;
    if (kind == 3) {
        if (r / n > 1.0f)
            return false;
        a = asinf(r / n);
    } else if (kind == 4) {
        a = 2.0f * atan2f(r, 2.0f * n);
    } else if (kind == 5) {
        a = r / n;
        if (a > 3.14159274f)
            return false;
    } else if (kind == 6) {
        if (r / (2.0f * n) > 1.0f)
            return false;
        a = 2.0f * asinf(r / (2.0f * n));
    } else {
        return false;
    }
    if (r == 0.0f) {
        *direction = vec(0.0f, 0.0f, n);
        return true;
    }
    const float sa = sinf(a);
    *direction = n * vec(sa * vx / r, sa * vy / r, cosf(a));
    return true;
}

// Writes the accumulated colour in front of the frame pixel.
__host__ __device__ inline void writePixel(uint32_t *pixel, const Accumulator &acc)
{
    const uint32_t p = *pixel;
    const float rest = (1.0f - acc.alpha) / 255.0f;
    const float C[3] = {acc.colour.x, acc.colour.y, acc.colour.z};
    uint32_t out = 0;
    for (int j = 0; j < 3; ++j) {
        const float c = C[j] < acc.alpha ? C[j] : acc.alpha;
        out |= uint32_t(clamp01(c + rest * float((p >> (8 * j)) & 0xffu)) * 255.0f) << (8 * j);
    }
    out |= uint32_t(clamp01(acc.alpha + rest * float(p >> 24)) * 255.0f) << 24;
    *pixel = out;
}

__host__ __device__ inline Vec cross(Vec a, Vec b)
{
    return vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
__host__ __device__ inline Vec lerp(Vec a, Vec b, float f) { return a + f * (b - a); }
__host__ __device__ inline Vec pathVector(const float *v) { return vec(v[0], v[1], v[2]); }

// A curved view's ray in voxel space, straight from the path point at grid
// x across the path by grid y, or bent about the path point; false for no
// ray. A directional light given in the path's frame (across x ray, across,
// ray) is turned into voxel space there; any other light sits on the path
// point, as on the software device.
__host__ __device__ inline bool curveRay(const RAY_CAST_FRAME_DATA_CUDA &frame, int lightKind, float vx, float vy,
                                         Vec *origin, Vec *direction, Vec *light)
{
    const CudaCurvePathHeader *path = static_cast<const CudaCurvePathHeader *>(frame.curvePath);
    const CudaCurvePathNode *nodes = reinterpret_cast<const CudaCurvePathNode *>(path + 1);
    const int32_t *lookup = reinterpret_cast<const int32_t *>(nodes + path->nodeCount);
    const float u = vx * frame.curveScale / path->totalLength + 0.5f;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    int cell = int(u / path->cellLength);
    cell = cell > path->lookupCount - 1 ? path->lookupCount - 1 : cell;
    int j = lookup[cell] < 0 ? 0 : lookup[cell];
    while (j + 1 < path->nodeCount && u > nodes[j + 1].arc)
        ++j;
    if (j + 1 >= path->nodeCount)
        return false;
    const CudaCurvePathNode &n0 = nodes[j], &n1 = nodes[j + 1];
    const float f = n1.arc > n0.arc ? clamp01((u - n0.arc) / (n1.arc - n0.arc)) : 0.0f;
    const Vec P = lerp(pathVector(n0.position), pathVector(n1.position), f);
    const Vec A1 = pathVector(nodes[n0.first].across), A2 = pathVector(nodes[n0.second].across);
    const Vec A = ((1.0f - f) * sqrtf(dot(A1, A1)) + f * sqrtf(dot(A2, A2)))
                  * normalised(lerp(normalised(A1), normalised(A2), f));
    const Vec B = normalised(lerp(pathVector(nodes[n0.first].ray), pathVector(nodes[n0.second].ray), f));
    const float across = sqrtf(dot(A, A));
    if (!(across > 0.0f))
        return false;
    const float offset = vy * frame.curveScale;
    if (frame.bendLimit > 0.0f) {
        const float bend = 180.0f * offset / across;
        if (fabsf(bend) > frame.bendLimit)
            return false;
        const float b = bend * 0.017453292f;
        *origin = P;
        *direction = cosf(b) * B + (sinf(b) / across) * A;
    } else if (frame.projectionKind == 1) {
        *origin = P + offset * A;
        *direction = B;
    } else {
        const float *m = frame.viewToVoxel;
        *origin = vec(m[3], m[7], m[11]);
        *direction = P + offset * A - *origin;
    }
    if (lightKind == 1321)
        *light = light->x * cross(A, B) + light->y * A + light->z * B;
    else
        *light = P;
    return true;
}

// The frame pixel whose frame-size buffers (depth, fragments) a device
// pixel reads.
__host__ __device__ inline int64_t framePixel(const CudaImageRenderInfo &info, int x, int y)
{
    int fx = int(float(info.frameWidth) * (float(x) + 0.5f) / float(info.deviceWidth));
    int fy = int(float(info.frameHeight) * (float(y) + 0.5f) / float(info.deviceHeight));
    fx = fx >= info.frameWidth ? info.frameWidth - 1 : fx;
    fy = fy >= info.frameHeight ? info.frameHeight - 1 : fy;
    return int64_t(fy) * info.frameWidth + fx;
}

// A pixel's transparent fragments still to composite, front to back. An
// entry is a float view depth, then colour bytes 0-2 and alpha, not
// premultiplied.
struct Fragments
{
    const uint64_t *entries;
    uint32_t next;
    uint32_t end;

    __host__ __device__ bool remain() const { return next < end; }
    // The next fragment's view depth.
    __host__ __device__ float depth() const
    {
        const uint32_t bits = uint32_t(entries[next]);
        float d;
        memcpy(&d, &bits, 4);
        return d;
    }
};

__host__ __device__ inline Fragments pixelFragments(const CudaImageRenderInfo &info, int x, int y)
{
    Fragments f;
    f.entries = info.fragments;
    f.next = f.end = 0;
    if (!info.fragments || !info.fragmentEnds)
        return f;
    const int64_t p = framePixel(info, x, y);
    f.next = p > 0 ? info.fragmentEnds[p - 1] : 0;
    f.end = info.fragmentEnds[p];
    // A run that ends before it starts holds nothing.
    f.end = f.end < f.next ? f.next : f.end;
    return f;
}

// Whether pixel i's run of fragment entries starts no later than it ends
// and stays within the count entries. The kernels trust a pair only once
// every pixel's run passes: the caller's OpenGL code writes the ends.
__host__ __device__ inline bool fragmentRunFits(const uint32_t *ends, int64_t i, uint32_t count)
{
    const uint32_t start = i > 0 ? ends[i - 1] : 0u;
    return start <= ends[i] && ends[i] <= count;
}

// The next fragment's alpha, taken off the list.
__host__ __device__ inline float takeFragmentAlpha(Fragments &f)
{
    return clamp01(float(uint32_t(f.entries[f.next++] >> 56)) / 255.0f);
}

// Composites the next fragment behind what the ray holds; true once the ray
// is opaque enough to stop. Fragment colour byte 2 is frame byte 0.
__host__ __device__ inline bool compositeFragment(Accumulator &acc, Fragments &f, float termination)
{
    const uint64_t e = f.entries[f.next];
    const float f0 = clamp01(float(uint32_t(e >> 32) & 0xffu) / 255.0f);
    const float f1 = clamp01(float(uint32_t(e >> 40) & 0xffu) / 255.0f);
    const float f2 = clamp01(float(uint32_t(e >> 48) & 0xffu) / 255.0f);
    const float wa = (1.0f - acc.alpha) * takeFragmentAlpha(f);
    acc.alpha += wa;
    acc.colour = acc.colour + wa * vec(f2, f1, f0);
    return acc.alpha >= termination;
}

// Composites the fragments up to ray position limit (in steps); true once
// the ray is opaque enough to stop.
__host__ __device__ inline bool compositeFragmentsTo(Accumulator &acc, Fragments &f, float limit, float toSteps,
                                                     float termination)
{
    while (f.remain() && f.depth() * toSteps <= limit)
        if (compositeFragment(acc, f, termination))
            return true;
    return false;
}

// Composites every fragment left, front to back, until the ray is opaque
// enough to stop.
__host__ __device__ inline void compositeFragmentsLeft(Accumulator &acc, Fragments &f, float termination)
{
    while (f.remain() && !compositeFragment(acc, f, termination)) {
    }
}

// A device pixel's ray in the first chosen layer's voxel space, bounded and
// measured in steps; cast false for no ray or an empty one.
struct PixelRay
{
    bool cast;
    // The pixel has a ray at all, with the view z of its direction and the
    // interval the clip planes keep, whether or not anything is cast.
    bool viewed;
    float dz;
    float planeEntry;
    float planeExit;
    int64_t pixel;
    Vec origin;
    Vec direction;
    Vec light;
    Vec size;
    const CudaLayerContext *first;
    float entry;
    float exit;
    float k;
    float s0;
    float s1;
    int entering;
};

__host__ __device__ inline PixelRay pixelRay(const CudaImageRenderInfo &info, const RAY_CAST_FRAME_DATA_CUDA &frame,
                                             const CUDA_DEVICE_CONTEXT &dc, int x, int y, bool jittered)
{
    PixelRay ray;
    ray.cast = false;
    ray.viewed = false;
    if (x > info.lastColumn || y > info.lastRow || x < info.firstColumn || y < info.firstRow)
        return ray;
    const int64_t i = int64_t(y) * info.deviceWidth + x;
    ray.pixel = i;
    if (info.pixelMask && !((info.pixelMask[i >> 5] >> (i & 31)) & 1u))
        return ray;

    const float z = info.depth ? info.depth[framePixel(info, x, y)] : largest;

    const float *pt = dc.pixelTransform;
    const float gx = pt[0] * float(x) + pt[1] * float(y) + pt[2];
    const float gy = pt[3] * float(x) + pt[4] * float(y) + pt[5];
    const float vx = frame.pixelWidth * gx + frame.gridX0;
    const float vy = frame.pixelHeight * gy + frame.gridY0;
    Vec o, d;
    Vec light = vec(frame.light.x, frame.light.y, frame.light.z);
    float dz;
    if (frame.curvePath) {
        if (!curveRay(frame, dc.lightKind, vx, vy, &o, &d, &light))
            return ray;
        dz = frame.projectionKind == 1 ? 1.0f : frame.nearDistance;
    } else {
        Vec viewOrigin, viewDirection;
        if (!viewRay(frame.projectionKind, vx, vy, frame.nearDistance, &viewOrigin, &viewDirection, &dz))
            return ray;
        o = apply(frame.viewToVoxel, viewOrigin, 1.0f);
        d = apply(frame.viewToVoxel, viewDirection, 0.0f);
    }

    const CudaLayerContext *first = &dc.context;
    if (dc.embedded != 0) {
        const float *m = dc.slots[0].matrix;
        o = apply(m, o, 1.0f);
        d = apply(m, d, 0.0f);
        light = dc.lightKind == 1321 ? normalised(apply(m, light, 0.0f)) : apply(m, light, 1.0f);
        first = &dc.slots[0].context;
    }
    const Vec size = vec(float(first->sizeX), float(first->sizeY), float(first->sizeZ));

    // Box.
    float entry = -largest, exit = largest;
    const float oc[3] = {o.x, o.y, o.z}, dcmp[3] = {d.x, d.y, d.z}, sc[3] = {size.x, size.y, size.z};
    for (int a = 0; a < 3; ++a) {
        const float t0 = (0.0f - oc[a]) / dcmp[a];
        const float t1 = (sc[a] - 1.0f - oc[a]) / dcmp[a];
        if (t0 != t0 || t1 != t1)
            continue;
        const float lo = t0 < t1 ? t0 : t1, hi = t0 < t1 ? t1 : t0;
        entry = lo > entry ? lo : entry;
        exit = hi < exit ? hi : exit;
    }
    if (entry > exit) {
        entry = 0.0f;
        exit = -1.0f;
    }
    if (frame.projectionKind != 1 && entry < 0.0f)
        entry = 0.0f;
    const float boxEntry = entry;

    // Clip planes.
    float planeEntry = -largest, planeExit = largest;
    int entering = -1;
    for (int p = 0; p < dc.clipCount; ++p) {
        const float *plane = dc.clipPlanes + 4 * p;
        const Vec n = vec(plane[0], plane[1], plane[2]);
        const float den = dot(d, n);
        const float num = plane[3] - dot(o, n);
        if (den == 0.0f) {
            if (num > 0.0f) {
                planeEntry = largest;
                planeExit = -largest;
                break;
            }
            continue;
        }
        const float t = num / den;
        if (den > 0.0f) {
            if (t > planeEntry) {
                planeEntry = t;
                entering = p;
            }
        } else if (t < planeExit) {
            planeExit = t;
        }
    }
    if (planeEntry < boxEntry)
        entering = -1;
    entry = planeEntry > entry ? planeEntry : entry;
    exit = planeExit < exit ? planeExit : exit;
    const float depthLimit = z == largest ? largest : z / dz;
    exit = depthLimit < exit ? depthLimit : exit;
    ray.viewed = true;
    ray.dz = dz;
    ray.planeEntry = planeEntry;
    ray.planeExit = planeExit;

    // Option ranges.
    const float nearValue = (dc.options & 0x40u) ? 0.0f : frame.nearDistance;
    if (dc.options & 0x10u)
        exit = nearValue < exit ? nearValue : exit;
    if (dc.options & 0x20u)
        entry = nearValue > entry ? nearValue : entry;
    if (dc.options & 0x700u) {
        const float length = sqrtf(dot(d, d));
        const float slabEntry = frame.slabStart / length, slabExit = frame.slabEnd / length;
        entry = slabEntry > entry ? slabEntry : entry;
        exit = slabExit < exit ? slabExit : exit;
    }
    if (exit - entry < 0.0f)
        return ray;

    const Vec aspect = vec(frame.aspect.x, frame.aspect.y, frame.aspect.z);
    float k = fabsf(d.x * aspect.x);
    k = fabsf(d.y * aspect.y) > k ? fabsf(d.y * aspect.y) : k;
    k = fabsf(d.z * aspect.z) > k ? fabsf(d.z * aspect.z) : k;
    float s0 = entry * k;
    if (jittered && i >= 1) {
        const float u = jitter(i);
        if (u < exit - entry)
            s0 += u;
    }
    ray.cast = true;
    ray.origin = o;
    ray.direction = d;
    ray.light = light;
    ray.size = size;
    ray.first = first;
    ray.entry = entry;
    ray.exit = exit;
    ray.k = k;
    ray.s0 = s0;
    ray.s1 = exit * k;
    ray.entering = entering;
    return ray;
}

// The pixel's ray in each fused layer's voxel space.
__host__ __device__ inline void layerRays(const PixelRay &ray, const CUDA_DEVICE_CONTEXT &dc, int layerCount,
                                          LayerRay layers[maxLayers])
{
    layers[0].context = ray.first;
    layers[0].origin = ray.origin;
    layers[0].direction = ray.direction;
    layers[0].size = ray.size;
    for (int l = 1; l < layerCount && l < maxLayers; ++l) {
        const ZqCudaLayerSlot &slot = dc.slots[l];
        layers[l].context = &slot.context;
        layers[l].origin = apply(slot.matrix, ray.origin, 1.0f);
        layers[l].direction = apply(slot.matrix, ray.direction, 0.0f);
        layers[l].size = vec(float(slot.context.sizeX), float(slot.context.sizeY), float(slot.context.sizeZ));
    }
}

// The length of the walk's next step from s towards s1.
__host__ __device__ inline float stepLength(float s, float s1)
{
    return s + 1.0f <= s1 ? 1.0f : (s1 - s < 1.0f ? s1 + 0.001f - s : 1.0f);
}

// One step of one layer from s to s + h: each present mask's segment, from
// the highest mask down, composited into acc; true once the ray is opaque
// enough to stop. sub is the fractional step's sub-step count (1 for none).
template <class Texture>
__host__ __device__ __forceinline__ bool compositeLayerStep(const Texture &texture, const CUDA_DEVICE_CONTEXT &dc,
                                                           const LayerRay &lr, const LayerWalk &previous,
                                                           const LayerWalk &now, float s, float h, float k,
                                                           bool shadedFamily, int sub, bool firstSegment,
                                                           Vec entryNormal, const Shading &shading, Accumulator &acc)
{
    const CudaLayerContext &c = *lr.context;
    const bool lit = shadedFamily && c.litSet != 0;
    const Vec startTc = textureCoordinate(lr, s, k);
    for (int m = (c.maskCount < 32 ? c.maskCount : 32) - 1; m >= 0; --m) {
        const uint32_t bit = 1u << m;
        if (!(previous.present & bit) || !(now.present & bit))
            continue;
        const bool maskLit = lit && ((c.litSet & bit) != 0);
        float alpha;
        Vec colour;
        if (sub == 1 || !maskLit) {
            if (segmentColour(texture, dc, lr, c.tablesA, m, previous.value, now.value, h, startTc, maskLit,
                              firstSegment, entryNormal, shading, &alpha, &colour)
                && composite(acc, alpha, colour, dc.terminationOpacity))
                return true;
            continue;
        }
        // Fractional step: a contributing step is walked again in sub-steps
        // through the shorter segment's tables. Those tables already hold a
        // sub-step's opacity, so each sub-step weighs as the whole step would.
        if (!segmentColour(texture, dc, lr, c.tablesA, m, previous.value, now.value, h, startTc, false, false,
                           entryNormal, shading, &alpha, &colour))
            continue;
        const float hs = h / float(sub);
        int before = previous.value;
        for (int j = 1; j <= sub; ++j) {
            const Vec tcBefore = textureCoordinate(lr, s + hs * float(j - 1), k);
            const int after = storedValue(texture, textureCoordinate(lr, s + hs * float(j), k));
            if (segmentColour(texture, dc, lr, c.tablesB, m, before, after, h, tcBefore, true, firstSegment && j == 1,
                              entryNormal, shading, &alpha, &colour)
                && composite(acc, alpha, colour, dc.terminationOpacity))
                return true;
            before = after;
        }
    }
    return false;
}

// One device pixel (column x, row y) of a cast kernel over layerCount
// layers; textures[l] is chosen layer l's texture A.
template <class Texture>
__host__ __device__ void castRayPixel(const Texture *textures, int layerCount, Family family,
                                      const CudaImageRenderInfo &info, const RAY_CAST_FRAME_DATA_CUDA &frame,
                                      const CUDA_DEVICE_CONTEXT &dc, int x, int y)
{
    const bool projection = family == Unshaded && layerCount == 1 && dc.renderMode >= 1005 && dc.renderMode <= 1008;
    const PixelRay ray = pixelRay(info, frame, dc, x, y, family != Unshaded);
    Accumulator acc;
    acc.alpha = 0.0f;
    acc.colour = vec(0.0f, 0.0f, 0.0f);
    Fragments fragments = pixelFragments(info, x, y);
    if (!ray.cast) {
        // A ray that meets no volume still shows the fragments on it.
        if (ray.viewed && fragments.remain()) {
            compositeFragmentsLeft(acc, fragments, dc.terminationOpacity);
            writePixel(info.colour + ray.pixel, acc);
        }
        return;
    }
    const int64_t i = ray.pixel;
    const Vec o = ray.origin, d = ray.direction, light = ray.light, size = ray.size;
    const CudaLayerContext *first = ray.first;
    const float entry = ray.entry, k = ray.k, s1 = ray.s1;
    const int entering = ray.entering;
    const float sc[3] = {size.x, size.y, size.z};
    float s0 = ray.s0;

    LayerRay layers[maxLayers];
    layerRays(ray, dc, layerCount, layers);
    uint32_t *pixel = info.colour + i;

    if (projection) {
        projectRay(textures[0], layers[0], dc.renderMode, s0, s1, k, ~first->hiddenSet, acc);
        writePixel(pixel, acc);
        return;
    }

    // Entry normal, packed as the kernels pack it.
    Vec entryNormal = vec(0.0f, 0.0f, 0.0f);
    if (entering >= 0) {
        const float *plane = dc.clipPlanes + 4 * entering;
        entryNormal = vec(-plane[0], -plane[1], -plane[2]);
    } else {
        const Vec p = o + entry * d;
        const float pc[3] = {p.x, p.y, p.z};
        float nc[3];
        for (int a = 0; a < 3; ++a)
            nc[a] = pc[a] < 0.01f ? -1.0f : (pc[a] > sc[a] - 1.0f - 0.01f ? 1.0f : 0.0f);
        entryNormal = vec(nc[0], nc[1], nc[2]);
    }
    entryNormal = vec(float(int(entryNormal.x * 511.0f)) / 511.0f, float(int(entryNormal.y * 511.0f)) / 511.0f,
                      float(int(entryNormal.z * 511.0f)) / 511.0f);

    // Octree skip: each layer's interval of steps.
    const float steps = ceilf(s1 - s0);
    float layerFirst[maxLayers], layerEnd[maxLayers];
    uint32_t active[maxLayers];
    float skip = largest;
    for (int l = 0; l < layerCount; ++l) {
        active[l] = ~layers[l].context->hiddenSet;
        layerFirst[l] = 0.0f;
        layerEnd[l] = largest;
        const bool traced = dc.trace && (family != Unshaded || dc.renderMode == 1003 || layerCount > 1);
        if (traced) {
            const ZqCudaTraceRecord &r = dc.trace[i * layerCount + l];
            layerFirst[l] = float(r.firstStep);
            layerEnd[l] = float(r.endStep) + 1.0f;
            active[l] &= r.maskSet;
        }
        skip = layerFirst[l] < skip ? layerFirst[l] : skip;
    }
    if (skip >= steps) {
        compositeFragmentsLeft(acc, fragments, dc.terminationOpacity);
        writePixel(pixel, acc);
        return;
    }
    const float start = s0;
    s0 += skip;
    // A fragment's place on the ray, in steps, is its view depth over the
    // direction's view z, times the step scale.
    const float toSteps = k / ray.dz;
    if (compositeFragmentsTo(acc, fragments, s0, toSteps, dc.terminationOpacity)) {
        writePixel(pixel, acc);
        return;
    }

    Shading shading;
    shading.lightKind = dc.lightKind;
    shading.light = light;
    shading.view = normalised((1.0f / k) * d);
    shading.specularCut = dc.specularCut;
    const bool shadedFamily = family != Unshaded;
    const int sub = family == FractionalStep && dc.subSteps > 1 ? dc.subSteps : 1;

    LayerWalk previous[maxLayers];
    for (int l = 0; l < layerCount; ++l)
        previous[l] = sampleLayer(textures[l], layers[l], active[l], s0, k);
    bool firstSegment = skip == 0.0f;
    float s = s0;
    while (s < s1) {
        // The walk stops at each fragment on the ray to composite it.
        const bool atFragment = fragments.remain() && fragments.depth() * toSteps < s1;
        const float limit = atFragment ? fragments.depth() * toSteps : s1;
        while (s < limit) {
            const float h = stepLength(s, limit);
            for (int l = layerCount - 1; l >= 0; --l) {
                const LayerWalk now = sampleLayer(textures[l], layers[l], active[l], s + h, k);
                const bool inside = s + h >= start + layerFirst[l] && s <= start + layerEnd[l];
                if (inside
                    && compositeLayerStep(textures[l], dc, layers[l], previous[l], now, s, h, k, shadedFamily, sub,
                                          firstSegment, entryNormal, shading, acc)) {
                    writePixel(pixel, acc);
                    return;
                }
                previous[l] = now;
            }
            s += h;
            firstSegment = false;
        }
        if (atFragment) {
            s = limit;
            if (compositeFragment(acc, fragments, dc.terminationOpacity)) {
                writePixel(pixel, acc);
                return;
            }
        }
    }
    compositeFragmentsLeft(acc, fragments, dc.terminationOpacity);
    writePixel(pixel, acc);
}

// Adds the alpha of the fragments up to ray position limit that lie in front
// of pointStep (positions in steps); true once the opacity passes the
// termination.
__host__ __device__ inline bool fragmentOpacityTo(float &opacity, Fragments &f, float limit, float toSteps,
                                                  float pointStep, float termination)
{
    while (f.remain() && f.depth() * toSteps <= limit && f.depth() * toSteps < pointStep) {
        opacity += (1.0f - opacity) * takeFragmentAlpha(f);
        if (opacity > termination)
            return true;
    }
    return false;
}

// The opacity gathered in front of a point (device pixel x and y, not yet
// truncated, and view depth): 2 off the device frame; 1 behind the caller's
// geometry, for a pixel without a ray, or for a point the clip planes
// remove. Opacity only: every mask's segments with their gradient
// modulation and the fragments in front of the point, up to the
// termination. With geometry, info's colour is its coverage and its depth
// the caller's depth image in depthFormat, not yet linear.
template <class Texture>
__host__ __device__ float pointOpacity(const Texture *textures, int layerCount, const CudaImageRenderInfo &info,
                                       const RAY_CAST_FRAME_DATA_CUDA &frame, const CUDA_DEVICE_CONTEXT &dc,
                                       float3 point, float near, float far, int projectionKind, int depthFormat)
{
    if (!(point.x >= 0.0f && point.y >= 0.0f && point.x < float(info.deviceWidth)
          && point.y < float(info.deviceHeight)))
        return 2.0f;
    const int x = int(point.x), y = int(point.y);
    if (info.depth && info.colour) {
        const int64_t p = framePixel(info, x, y);
        if (info.colour[p] != 0) {
            const auto *depth = reinterpret_cast<const uint32_t *>(info.depth);
            const float d = framekernels::depthValue(depth, p, depthFormat);
            if (point.z > framekernels::linearDepth(d, near, far, projectionKind))
                return 1.0f;
        }
    }
    CudaImageRenderInfo unbounded = info;
    unbounded.depth = nullptr;
    const PixelRay ray = pixelRay(unbounded, frame, dc, x, y, true);
    if (!ray.viewed)
        return 1.0f;
    const float tp = point.z / ray.dz;
    if (tp < ray.planeEntry || tp > ray.planeExit)
        return 1.0f;

    // Fragments count only in front of the point: before step pointStep.
    Fragments fragments = pixelFragments(info, x, y);
    float opacity = 0.0f;
    const float termination = dc.terminationOpacity;
    const float toSteps = ray.cast ? ray.k / ray.dz : 1.0f / ray.dz;
    const float pointStep = tp * (ray.cast ? ray.k : 1.0f);
    if (!ray.cast) {
        fragmentOpacityTo(opacity, fragments, largest, toSteps, pointStep, termination);
        return opacity;
    }
    if (fragmentOpacityTo(opacity, fragments, ray.s0, toSteps, pointStep, termination))
        return opacity;

    const float end = (tp < ray.exit ? tp : ray.exit) * ray.k;
    LayerRay layers[maxLayers];
    layerRays(ray, dc, layerCount, layers);
    uint32_t active[maxLayers];
    LayerWalk previous[maxLayers];
    for (int l = 0; l < layerCount; ++l) {
        active[l] = ~layers[l].context->hiddenSet;
        previous[l] = sampleLayer(textures[l], layers[l], active[l], ray.s0, ray.k);
    }
    const Shading unlit = {0, vec(0.0f, 0.0f, 0.0f), vec(0.0f, 0.0f, 0.0f), 0.0f};
    float s = ray.s0;
    while (s < end) {
        const bool atFragment = fragments.remain() && fragments.depth() * toSteps < end;
        const float limit = atFragment ? fragments.depth() * toSteps : end;
        while (s < limit) {
            const float h = stepLength(s, limit);
            for (int l = layerCount - 1; l >= 0; --l) {
                const LayerRay &lr = layers[l];
                const CudaLayerContext &c = *lr.context;
                const LayerWalk now = sampleLayer(textures[l], lr, active[l], s + h, ray.k);
                const Vec startTc = textureCoordinate(lr, s, ray.k);
                for (int m = (c.maskCount < 32 ? c.maskCount : 32) - 1; m >= 0; --m) {
                    const uint32_t bit = 1u << m;
                    float alpha;
                    Vec colour;
                    if (!(previous[l].present & bit) || !(now.present & bit)
                        || !segmentColour(textures[l], dc, lr, c.tablesA, m, previous[l].value, now.value, h,
                                          startTc, false, false, startTc, unlit, &alpha, &colour))
                        continue;
                    opacity += (1.0f - opacity) * alpha;
                    if (opacity > termination)
                        return opacity;
                }
                previous[l] = now;
            }
            s += h;
        }
        if (atFragment) {
            s = limit;
            if (fragmentOpacityTo(opacity, fragments, limit, toSteps, pointStep, termination))
                return opacity;
        }
    }
    fragmentOpacityTo(opacity, fragments, largest, toSteps, pointStep, termination);
    return opacity;
}

} // namespace raycast
