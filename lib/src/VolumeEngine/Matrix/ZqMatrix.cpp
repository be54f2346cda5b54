/*
 * Small dense helpers on row-major double arrays: identity, translation and axis-rotation
 * builders, 4x4 and 3x3 products, a vector transform, cofactor determinants, and in-place
 * inversion by Gauss-Jordan elimination with scaled partial pivoting. Also voxel counts for
 * resampling and brick padding, packing of integers into 64-bit keys, copying a curve point
 * record, and empty hooks. No function keeps state between calls.
 */
#include "VolumeEngine/Matrix/ZqMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The smallest row magnitude and scaled pivot that zqInvertMatrix accepts; anything smaller gives
// ZQ_BAD_MATRIX.
constexpr double singularLimit = 1e-11;

bool spacingsAgree(double a, double b)
{
    // The tolerance is relative to the larger value: 0.5 and 0.5000004 differ by 4e-7, which is
    // within 5e-7, so they agree.
    return std::fabs(a - b) <= std::max(a, b) * 1e-6;
}

// floor(value) + 1 as a count; 0 for what is not a count at all.
int64_t countFrom(double value)
{
    // For example, 166.67 gives 167. NaN fails the test below and gives 0, as does any value below
    // 0. Counts of 9.2e18 or more clamp to the int64 maximum rather than overflow the cast.
    const double count = std::floor(value) + 1.0;
    if (!(count >= 0.0))
        return 0;
    if (count >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(count);
}

} // namespace

void zqIdentity4(double out[16])
{
    std::fill(out, out + 16, 0.0);
    out[0] = out[5] = out[10] = out[15] = 1.0;
}

void zqIdentity3(double out[9])
{
    std::fill(out, out + 9, 0.0);
    out[0] = out[4] = out[8] = 1.0;
}

void zqTranslationMatrix4(double out[16], double x, double y, double z)
{
    zqIdentity4(out);
    // The offsets go in column 3 of rows 0 to 2, which moves a column vector with w = 1 when
    // zqTransformVector4 applies the matrix.
    out[3] = x;
    out[7] = y;
    out[11] = z;
}

ZqResult zqRotationMatrix4(double out[16], int32_t axis, double angle)
{
    // A non-finite angle returns before out is touched.
    if (!std::isfinite(angle))
        return ZQ_BAD_VALUE;
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    zqIdentity4(out);
    // For ZQ_AXIS_X, a column vector maps to y' = c·y + s·z and z' = -s·y + c·z. An unknown axis
    // leaves out as the identity and returns ZQ_BAD_VALUE.
    switch (axis) {
    case ZQ_AXIS_X:
        out[5] = c;
        out[6] = s;
        out[9] = -s;
        out[10] = c;
        return ZQ_OK;
    case ZQ_AXIS_Y:
        out[0] = c;
        out[2] = -s;
        out[8] = s;
        out[10] = c;
        return ZQ_OK;
    case ZQ_AXIS_Z:
        out[0] = c;
        out[1] = s;
        out[4] = -s;
        out[5] = c;
        return ZQ_OK;
    default:
        return ZQ_BAD_VALUE;
    }
}

void zqMultiplyMatrix4(double out[16], const double a[16], const double b[16])
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Each entry is written as soon as it is computed, so out must not share storage with
            // a or b.
            out[4 * r + c] = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c]
                + a[4 * r + 3] * b[12 + c];
        }
    }
}

void zqMultiplyMatrix3(double out[9], const double a[9], const double b[9])
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    }
}

void zqTransformVector4(double out[4], const double m[16], const double v[4])
{
    for (int r = 0; r < 4; ++r)
        out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3] * v[3];
}

double zqDeterminant3Values(double m00, double m01, double m02, double m10, double m11, double m12, double m20,
                            double m21, double m22)
{
    return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
}

double zqDeterminant4Values(double m00, double m01, double m02, double m03, double m10, double m11, double m12,
                            double m13, double m20, double m21, double m22, double m23, double m30, double m31,
                            double m32, double m33)
{
    // The six 2 x 2 minors of the last two rows, by their column pair.
    const double s01 = m20 * m31 - m21 * m30;
    const double s02 = m20 * m32 - m22 * m30;
    const double s03 = m20 * m33 - m23 * m30;
    const double s12 = m21 * m32 - m22 * m31;
    const double s13 = m21 * m33 - m23 * m31;
    const double s23 = m22 * m33 - m23 * m32;
    // c0 to c3 are the minors of rows 1 to 3 with column 0 to 3 removed, built from the s minors.
    // The result expands along row 0 with alternating signs.
    const double c0 = m11 * s23 - m12 * s13 + m13 * s12;
    const double c1 = m10 * s23 - m12 * s03 + m13 * s02;
    const double c2 = m10 * s13 - m11 * s03 + m13 * s01;
    const double c3 = m10 * s12 - m11 * s02 + m12 * s01;
    return m00 * c0 - m01 * c1 + m02 * c2 - m03 * c3;
}

double zqDeterminant4(const double m[16])
{
    return zqDeterminant4Values(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12],
                                m[13], m[14], m[15]);
}

double zqDeterminant3(const double m[9])
{
    return zqDeterminant3Values(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

int32_t zqIsMatrixInvertible4(const double m[16])
{
    const double d = zqDeterminant4(m);
    // The test is exactly against zero, so a determinant that is tiny but nonzero still counts as
    // invertible here, unlike in zqInvertMatrix.
    return std::isfinite(d) && d != 0.0 ? 1 : 0;
}

int32_t zqIsMatrixInvertible3(const double m[9])
{
    const double d = zqDeterminant3(m);
    return std::isfinite(d) && d != 0.0 ? 1 : 0;
}

ZqResult zqInvertMatrix(double *m, int32_t n)
{
    // n <= 0 returns ZQ_OK and changes nothing. The work arrays hold 4x4, and a 3x3 uses their
    // first nine entries through r * n + c.
    if (n <= 0)
        return ZQ_OK;
    if (n > 4)
        return ZQ_BAD_VALUE;
    double inverse[16] = {};
    double scale[4] = {};
    int32_t pivotOf[4] = {};
    bool used[4] = {};
    for (int32_t r = 0; r < n; ++r) {
        inverse[r * n + r] = 1.0;
        double largest = 0.0;
        for (int32_t c = 0; c < n; ++c)
            largest = std::max(largest, std::fabs(m[r * n + c]));
        // Also catches a NaN row.
        if (!(largest >= singularLimit))
            return ZQ_BAD_MATRIX;
        // Weighting by the reciprocal of each row's largest entry makes the pivot choice compare
        // entries relative to their own row.
        scale[r] = 1.0 / largest;
    }
    // For each column k, the unused row with the largest scaled entry becomes the pivot. It is
    // normalised and column k is removed from every other row, with the same steps applied to
    // inverse. Rows are never swapped; pivotOf records the pivot row of each column. On
    // ZQ_BAD_MATRIX from this loop, m is already partly reduced.
    for (int32_t k = 0; k < n; ++k) {
        int32_t pivot = -1;
        double best = -1.0;
        for (int32_t r = 0; r < n; ++r) {
            if (used[r])
                continue;
            const double weight = std::fabs(m[r * n + k]) * scale[r];
            if (weight > best) {
                best = weight;
                pivot = r;
            }
        }
        if (pivot < 0 || !(best >= singularLimit))
            return ZQ_BAD_MATRIX;
        used[pivot] = true;
        pivotOf[k] = pivot;

        const double divisor = m[pivot * n + k];
        for (int32_t c = k + 1; c < n; ++c)
            m[pivot * n + c] /= divisor;
        for (int32_t c = 0; c < n; ++c)
            inverse[pivot * n + c] /= divisor;
        // Set to exactly 1 rather than divided, so rounding cannot leave it slightly off.
        m[pivot * n + k] = 1.0;
        for (int32_t r = 0; r < n; ++r) {
            if (r == pivot)
                continue;
            const double factor = m[r * n + k];
            if (factor == 0.0)
                continue;
            // Starting at k is enough because the pivot row's columns before k are already zero.
            for (int32_t c = k; c < n; ++c)
                m[r * n + c] -= factor * m[pivot * n + c];
            for (int32_t c = 0; c < n; ++c)
                inverse[r * n + c] -= factor * inverse[pivot * n + c];
        }
    }
    // The inverse's row pivotOf[k] is the result's row k. For example, if row 2 pivoted column 0,
    // it becomes row 0.
    for (int32_t k = 0; k < n; ++k)
        std::memcpy(m + k * n, inverse + pivotOf[k] * n, sizeof(double) * static_cast<size_t>(n));
    return ZQ_OK;
}

ZqResult zqInvertMatrix4(double m[16])
{
    return zqInvertMatrix(m, 4);
}

ZqResult zqInvertMatrix3(double m[9])
{
    return zqInvertMatrix(m, 3);
}

double zqVectorLength3(double x, double y, double z)
{
    return std::sqrt(x * x + y * y + z * z);
}

int64_t zqResampledVoxelCount(int64_t n, double a, double b)
{
    if (spacingsAgree(a, b))
        return n;
    // For example, n = 100, a = 0.5 and b = 0.3 give 166.67, so the result is 167.
    return countFrom(double(n) * a / b);
}

int64_t zqResampledVoxelCountVariable(int64_t n, const double *gaps, double x)
{
    // gaps must hold n - 1 entries. Counts of 0 or 1 come back unchanged, and negative counts give
    // 0.
    if (n <= 1)
        return std::max<int64_t>(n, 0);
    double sum = 0.0;
    bool allAgree = true;
    for (int64_t i = 0; i < n - 1; ++i) {
        sum += gaps[i];
        allAgree = allAgree && spacingsAgree(gaps[i], x);
    }
    if (allAgree)
        return n;
    // For example, n = 3 with gaps 1.0 and 2.0 and x = 1.0 gives a mean of 1.5, then 4.5, so the
    // result is 5.
    const double meanGap = sum / double(n - 1);
    return countFrom(double(n) * meanGap / x);
}

int64_t zqPaddedVoxelCount(int64_t x, int64_t y, int64_t z, int64_t bx, int64_t by, int64_t bz, int64_t e)
{
    const auto bricks = [](int64_t size, int64_t brick) { return (size + brick - 1) / brick; };
    // Each size is rounded up to whole bricks. For example, x = 100 with bx = 32 gives 4 bricks,
    // padded to 128 along x.
    return e * bx * by * bz * bricks(x, bx) * bricks(y, by) * bricks(z, bz);
}

uint64_t zqPackKey16(uint16_t first, uint16_t second, uint16_t third, uint16_t fourth)
{
    // first goes in the top 16 bits and fourth in the lowest.
    return uint64_t(first) << 48 | uint64_t(second) << 32 | uint64_t(third) << 16 | uint64_t(fourth);
}

uint64_t zqPackInt32Pair(int32_t first, int32_t second)
{
    // The casts through uint32_t keep a negative value's two's-complement bits inside its own
    // half, so -1 fills only its 32 bits.
    return uint64_t(uint32_t(first)) | uint64_t(uint32_t(second)) << 32;
}

void zqCopyCurvePointRecord(ZqCurvePointRecord *record, const float point[9], float value, int32_t first,
                            int32_t second)
{
    std::copy(point, point + 9, record->point);
    record->value = value;
    record->first = first;
    record->second = second;
}

int32_t zqReturnOne()
{
    return 1;
}

// Empty; calls to this and to zqLeaveHook do nothing.
void zqEnterHook() {}

void zqLeaveHook() {}
