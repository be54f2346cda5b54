#pragma once

#include <QVector>

#include <cstdint>

namespace Tessal::Imaging {

// An interpolation filter chosen by kind: 1 triangle (bilinear), 2 to 4 cubic
// (B-spline, Mitchell, Catmull-Rom), 5 to 7 Lanczos of order kind - 3.
// Constructing one makes sure the kind's phase table exists: 1024 phases of
// 2R Q15 weights, phase p for the sub-sample position p / 1024.
class ResizeFilter
{
public:
    explicit ResizeFilter(int kind);

    int kind() const { return m_kind; }
    float value(float x) const { return kernelValue(m_kind, x); }

    static float kernelValue(int kind, float x);
    static int family(int kind);
    static int radius(int kind);
    static int lanczosOrder(int kind) { return kind - 3; }
    static int lanczosKind(int order) { return order + 3; }
    static QVector<int> kinds() { return {1, 2, 3, 4, 5, 6, 7}; }

    // The kind's table, at an address that never moves; null until a filter
    // of the kind has been constructed.
    static const std::int32_t *phaseTable(int kind);

private:
    static void buildTriangleTable();
    static void buildCubicTable(int kind);
    static void buildLanczosTable(int kind);

    int m_kind;
};

float triangleKernel(float x);
float cubicKernel(float x, float b, float c);
float lanczosKernel(float x, int a);
// The same formulas in double precision, for weights that are summed and
// normalised in double (the volume engine's resampling tables).
double triangleKernel(double x);
double cubicKernel(double x, double b, double c);
double lanczosKernel(double x, int a);
// v with the given fraction bits: truncation of v * 2^(bits + 1) + 1 in
// single precision, shifted right by one (rounding half up for v >= 0).
std::int32_t toFixed(float v, int bits);
// Truncation toward zero, saturated to the int range, 0 for NaN: a plain
// cast of an out-of-range value is undefined.
int saturatingInt(double v);

} // namespace Tessal::Imaging
