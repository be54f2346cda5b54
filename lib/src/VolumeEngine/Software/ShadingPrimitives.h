#pragma once

// Gradients, light and pre-integrated colour of the software ray casters.
// Each is written once here and inlined where a kernel needs it, so that
// every caller computes the same bits in the same order of operations.

#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Software/SamplingPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// R[i] = 1/i for i in -65535..65535 and R[0] = 1, filled once per process;
// returns R centred on index 0.
const float *zqInitReciprocalTable();

inline float zqDot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// 1/|v| for a squared length, 0 for a zero vector. A correctly rounded root,
// so frames are the same on every processor.
inline float zqReciprocalLength(float squared) { return squared > 0.0f ? 1.0f / std::sqrt(squared) : 0.0f; }

// The trilinear form of the central-difference gradients at the eight
// corners of the cell at voxel (a, b, c), in the tables' axis order: terms
// t0..t7 of four lanes, the last lane 0.
inline void zqCellGradients(const uint8_t *data, const ZqAxisTables &t, int32_t a, int32_t b, int32_t c,
                            float terms[8][4])
{
    int32_t G[8][3];
    for (int corner = 0; corner < 8; ++corner) {
        const int32_t x = a + (corner & 1), y = b + ((corner >> 1) & 1), z = c + (corner >> 2);
        G[corner][0] = zqStoredAt(data, t, x + 1, y, z) - zqStoredAt(data, t, x - 1, y, z);
        G[corner][1] = zqStoredAt(data, t, x, y + 1, z) - zqStoredAt(data, t, x, y - 1, z);
        G[corner][2] = zqStoredAt(data, t, x, y, z + 1) - zqStoredAt(data, t, x, y, z - 1);
    }
    // Corner index bits: 1 = +a, 2 = +b, 4 = +c.
    for (int i = 0; i < 3; ++i) {
        const int32_t g000 = G[0][i], g100 = G[1][i], g010 = G[2][i], g110 = G[3][i];
        const int32_t g001 = G[4][i], g101 = G[5][i], g011 = G[6][i], g111 = G[7][i];
        terms[0][i] = float(g000);
        terms[1][i] = float(g100 - g000);
        terms[2][i] = float(g010 - g000);
        terms[3][i] = float(g110 - g010 - g100 + g000);
        terms[4][i] = float(g001 - g000);
        terms[5][i] = float(g101 - g001 - g100 + g000);
        terms[6][i] = float(g011 - g001 - g010 + g000);
        terms[7][i] = float(g111 - g011 - g101 + g001 - g110 + g010 + g100 - g000);
    }
    for (int k = 0; k < 8; ++k)
        terms[k][3] = 0.0f;
}

// The gradient of the cell terms at fractions fa, fb, fc in [0, 1].
inline void zqGradientAt(const float terms[8][4], float fa, float fb, float fc, float g[3])
{
    for (int i = 0; i < 3; ++i)
        g[i] = (fa * terms[3][i] + terms[2][i]) * fb + fa * terms[1][i] + terms[0][i]
               + ((fa * terms[7][i] + terms[6][i]) * fb + fa * terms[5][i] + terms[4][i]) * fc;
}

// The light vector at a sample (voxel index plus fraction per axis): the
// directional vector itself, else the unit vector from the light position
// to the sample (0 at the light).
inline void zqLightDirection(int32_t lightKind, const float light[3], const int32_t voxel[3], const float fraction[3],
                             float out[3])
{
    if (lightKind == ZQ_LIGHT_DIRECTIONAL) {
        for (int i = 0; i < 3; ++i)
            out[i] = light[i];
        return;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = (float(voxel[i]) + fraction[i]) - light[i];
    const float rho = zqReciprocalLength(zqDot3(out, out));
    for (int i = 0; i < 3; ++i)
        out[i] *= rho;
}

// Diffuse factor d (the normal turned toward the viewer) and the reflected
// light's dot r with the view, for view V, light L and gradient g.
inline void zqDiffuseSpecular(const float V[3], const float L[3], const float g[3], float *d, float *r)
{
    const float rho = zqReciprocalLength(zqDot3(g, g));
    const float n[3] = {g[0] * rho, g[1] * rho, g[2] * rho};
    const float q = zqDot3(n, L);
    *d = std::max(zqDot3(n, V) > 0.0f ? q : -q, 0.0f);
    const float reflected[3] = {2.0f * q * n[0] - L[0], 2.0f * q * n[1] - L[1], 2.0f * q * n[2] - L[2]};
    *r = zqDot3(reflected, V);
}

// A light at the eye: |n.V| and 2(n.V)^2 - 1.
inline void zqEyeLightTerms(const float V[3], const float g[3], float *d, float *r)
{
    const float rho = zqReciprocalLength(zqDot3(g, g));
    const float n[3] = {g[0] * rho, g[1] * rho, g[2] * rho};
    const float e = zqDot3(n, V);
    *d = std::fabs(e);
    *r = 2.0f * e * e - 1.0f;
}

// Group j of integrated colour row v minus that of row p, times factor,
// all four lanes. Rows are indexed by stored value, -1 included.
inline void zqColorSetDifference(const float *colors, int32_t j, int32_t p, int32_t v, float factor, float out[4])
{
    const float *hi = colors + size_t(v + 1) * zqColorRowFloats + 4 * j;
    const float *lo = colors + size_t(p + 1) * zqColorRowFloats + 4 * j;
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = (hi[lane] - lo[lane]) * factor;
}

// The lit colour of the step from p to v: the unlit set, plus d times the
// diffuse set, plus the highlight r^shininess (above the cutoff) times the
// specular set, times the reciprocal.
inline void zqPreintegratedColor(const float *colors, int32_t p, int32_t v, float reciprocal, float d, float r,
                                 float cutoff, float shininess, float out[4])
{
    const float e = r > cutoff ? std::exp(std::log(r) * shininess) : 0.0f;
    const float *hi = colors + size_t(v + 1) * zqColorRowFloats;
    const float *lo = colors + size_t(p + 1) * zqColorRowFloats;
    for (int lane = 0; lane < 4; ++lane)
        out[lane] = ((hi[lane] - lo[lane]) + d * (hi[4 + lane] - lo[4 + lane]) + e * (hi[8 + lane] - lo[8 + lane]))
                    * reciprocal;
}
