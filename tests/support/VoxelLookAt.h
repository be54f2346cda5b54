#pragma once

// A view of a volume's voxel coordinates from an eye towards a target point,
// looking along +z in eye space as the engine's projections expect: rows of
// a 4 x 4 row-major matrix.

#include <cmath>

inline void voxelLookAt(const double eye[3], const double target[3], const double up[3], double m[16])
{
    double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    auto normalise = [](double v[3]) {
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int a = 0; a < 3; ++a)
            v[a] /= length;
    };
    normalise(f);
    double r[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    normalise(r);
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const double *axes[3] = {r, u, f};
    for (int row = 0; row < 3; ++row) {
        for (int a = 0; a < 3; ++a)
            m[4 * row + a] = axes[row][a];
        m[4 * row + 3] = -(axes[row][0] * eye[0] + axes[row][1] * eye[1] + axes[row][2] * eye[2]);
    }
    m[12] = m[13] = m[14] = 0.0;
    m[15] = 1.0;
}
