/*
 * Three doubles with component-wise arithmetic, dot and cross products and Euclidean length; a
 * default one is the origin, and nothing here normalizes.
 */
#pragma once

#include <cmath>

namespace Tessal {

// A point or direction in patient or voxel space.
struct Vector3d
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vector3d() = default;
    constexpr Vector3d(double x, double y, double z) : x(x), y(y), z(z) {}

    Vector3d operator+(const Vector3d &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vector3d operator-(const Vector3d &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vector3d operator*(double s) const { return {x * s, y * s, z * s}; }
    // Division by zero follows IEEE rules and gives infinities or NaN, which isFinite reports.
    Vector3d operator/(double s) const { return {x / s, y / s, z / s}; }

    double dot(const Vector3d &o) const { return x * o.x + y * o.y + z * o.z; }
    // Right-handed: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1).
    Vector3d cross(const Vector3d &o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    double length() const { return std::sqrt(dot(*this)); }
    bool isZero() const { return x == 0.0 && y == 0.0 && z == 0.0; }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

} // namespace Tessal
